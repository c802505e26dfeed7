// The POSIX stand-ins for the runtime calls of the system's home platform.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>

#include "common/tasks.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(FILE* stream) {
  std::string text;
  for (int c = std::getc(stream); c != EOF; c = std::getc(stream)) text += static_cast<char>(c);
  return text;
}

TEST(PlatformOpenSystemFile, MapsBackslashesToDirectorySeparators) {
  TempDir dir;
  const std::string content = "line one\r\nline two\n";
  WriteFile(dir.File("folder/sub/tone"), content);
  const std::string spellings[] = {
      dir.Path() + "\\folder\\sub\\tone",
      dir.Path() + "/folder\\sub/tone",
      dir.Path() + "/folder/sub/tone",
  };
  const char* modes[] = {"rt", "rb", "r"};
  for (const std::string& path : spellings) {
    for (const char* mode : modes) {
      SCOPED_TRACE(path + " mode " + mode);
      FILE* stream = OpenSystemFile(path.c_str(), mode);
      ASSERT_NE(stream, nullptr);
      // No text translation on POSIX: the bytes come back as written.
      EXPECT_EQ(ReadAll(stream), content);
      std::fclose(stream);
    }
  }
}

TEST(PlatformOpenSystemFile, RefusesMissingFilesAndDirectories) {
  TempDir dir;
  fs::create_directories(dir.File("folder"));
  const std::string paths[] = {
      dir.Path() + "\\folder",
      dir.Path() + "\\folder\\",
      dir.Path(),
  };
  for (const std::string& path : paths) {
    for (const char* mode : {"rt", "rb"}) {
      SCOPED_TRACE(path + " mode " + mode);
      errno = 0;
      EXPECT_EQ(OpenSystemFile(path.c_str(), mode), nullptr);
      EXPECT_EQ(errno, EISDIR);
    }
  }
  EXPECT_EQ(OpenSystemFile((dir.Path() + "\\folder\\missing").c_str(), "rt"), nullptr);
}

// Pipes, devices and sockets are refused at once, a pipe without a writer
// included (a plain open would wait for one); links to regular files are read.
TEST(PlatformOpenSystemFile, OpensRegularFilesOnly) {
  TempDir dir;
  WriteFile(dir.File("regular"), "abc");
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir.File("zero"));
  fs::create_symlink(dir.File("regular"), dir.File("link"));
  // A socket bound to a name in the directory (its path must fit sun_path).
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  const std::string socketPath = dir.File("sock");
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  const struct {
    const char* name;
    bool opens, special;
  } cases[] = {
      {"regular", true, false}, {"link", true, false},  {"fifo", false, true},
      {"zero", false, true},    {"sock", false, true},  {"missing", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Path() + "\\" + c.name;
    FILE* stream = OpenSystemFile(path.c_str(), "rb");
    EXPECT_EQ(stream != nullptr, c.opens);
    if (stream != nullptr) {
      EXPECT_EQ(ReadAll(stream), "abc");
      std::fclose(stream);
    }
    EXPECT_EQ(IsSpecialFile(path.c_str()), c.special);
  }
  EXPECT_FALSE(IsSpecialFile(dir.Path().c_str()));
  close(sock);
}

TEST(PlatformOpenSystemFile, OpensForReadingOnly) {
  TempDir dir;
  WriteFile(dir.File("a"), "abc");
  for (const char* mode : {"w", "wb", "a", "r+", "rb+"}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(OpenSystemFile(dir.File("a").c_str(), mode), nullptr);
  }
  EXPECT_EQ(ReadFile(dir.File("a")), "abc");
}

TEST(PlatformPathBase, ABackslashInTheNameIsRefused) {
  EXPECT_TRUE(IsUsableAsPathBase("/tmp/wd"));
  EXPECT_TRUE(IsUsableAsPathBase(""));
  EXPECT_FALSE(IsUsableAsPathBase("/tmp/a\\b"));
  EXPECT_FALSE(IsUsableAsPathBase("\\"));
}

TEST(PlatformWritableDirectory, AsksWithoutCreatingAnything) {
  TempDir dir;
  fs::create_directories(dir.File("open"));
  fs::create_directories(dir.File("closed"));
  WriteFile(dir.File("file"), "x");
  fs::permissions(dir.File("closed"), fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_TRUE(IsWritableDirectory(dir.File("open").c_str()));
  EXPECT_FALSE(IsWritableDirectory(dir.File("file").c_str()));
  EXPECT_FALSE(IsWritableDirectory(dir.File("missing").c_str()));
  // Root may write anywhere; the permission bits decide only for others.
  if (geteuid() != 0) {
    EXPECT_FALSE(IsWritableDirectory(dir.File("closed").c_str()));
  }
  EXPECT_TRUE(fs::is_empty(dir.File("open")));
  fs::permissions(dir.File("closed"), fs::perms::owner_all);
}

// Writes land below the base, making the folders on the way; a link, pipe or
// file of several names anywhere below the base is never written through, and
// what it points at is left as it was.
TEST(PlatformStartNewFileBelow, WritesOnlyRegularFilesReachedWithoutLinks) {
  TempDir base, outside;
  WriteFile(outside.File("victim"), "keep");
  WriteFile(base.File("old"), "old content");
  fs::create_directories(base.File("sub"));
  fs::create_symlink(outside.File("victim"), base.File("filelink"));
  fs::create_symlink(outside.Path(), base.File("dirlink"));
  fs::create_symlink(outside.File("none"), base.File("dangling"));
  fs::create_hard_link(outside.File("victim"), base.File("hardlink"));
  ASSERT_EQ(mkfifo(base.File("fifo").c_str(), 0600), 0);
  const struct {
    const char* relative;
    bool writes;
  } cases[] = {
      {"new", true},           {"old", true},           {"a/b/c/deep", true}, {"sub/x", true},
      {"filelink", false},     {"dirlink/victim", false}, {"dangling", false}, {"hardlink", false},
      {"fifo", false},         {"sub", false},          {"../escape", false}, {"a/../b", false},
      {"./x", false},          {"", false},             {"a/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relative);
    NewFile out;
    const WriteFault fault = StartNewFileBelow(base.Path().c_str(), c.relative, &out);
    EXPECT_EQ(fault == WriteFault::None, c.writes);
    if (fault == WriteFault::None) {
      std::fputs("written", out.stream);
      ASSERT_TRUE(CloseNewFile(&out));
      ASSERT_TRUE(PlaceNewFile(&out));
      EXPECT_EQ(ReadFile(base.File(c.relative)), "written");
    }
    EXPECT_EQ(out.stream, nullptr) << "nothing left open";
  }
  EXPECT_EQ(ReadFile(outside.File("victim")), "keep");
  EXPECT_FALSE(fs::exists(outside.File("none")));
  EXPECT_FALSE(fs::exists(base.Path() + "/../escape"));
}

// What is written as a stream: a path that is, or reaches through links, an
// entry of the process's own descriptor folder, or the file standard output
// or error is; nothing else.
TEST(PlatformStreams, ThePathsOfTheProcesssOwnDescriptors) {
  TempDir dir;
  WriteFile(dir.File("file"), "x");
  fs::create_symlink("/proc/self/fd/1", dir.File("fd1"));
  fs::create_symlink("fd1", dir.File("chain"));
  fs::create_symlink("/dev/stderr", dir.File("err"));
  fs::create_symlink(dir.File("file"), dir.File("to-file"));
  const std::string own = "/proc/" + std::to_string(getpid());
  const struct {
    std::string path;
    int descriptor;
  } cases[] = {
      {"/dev/stdout", 1},        {"/dev/stderr", 2},        {"/proc/self/fd/1", 1}, {"/dev/fd/2", 2},
      {own + "/fd/1", 1},        {"/proc/thread-self/fd/1", 1}, {"/dev/stdin", 0},   {dir.File("fd1"), 1},
      {dir.File("chain"), 1},    {dir.File("err"), 2},      {dir.File("file"), -1}, {dir.File("to-file"), -1},
      {dir.File("missing"), -1}, {dir.Path(), -1},          {"/proc/self/fd", -1},  {"/dev/null", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Standard output or error may be the test's own /dev/null.
    struct stat info, null;
    if (c.descriptor < 0 && stat(c.path.c_str(), &info) == 0 && stat("/dev/null", &null) == 0 &&
        info.st_rdev == null.st_rdev && S_ISCHR(info.st_mode))
      continue;
    EXPECT_EQ(StreamDescriptorOf(c.path.c_str()), c.descriptor);
  }
}

// A stream's bytes reach its descriptor when placed, not before; a
// descriptor open only for reading, or not open, is refused.
TEST(PlatformStreams, BytesReachTheDescriptorWhenPlaced) {
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
  TempDir dir;
  fs::create_symlink("/dev/fd/" + std::to_string(ends[1]), dir.File("link"));
  for (const std::string& path : {"/proc/self/fd/" + std::to_string(ends[1]), dir.File("link")}) {
    SCOPED_TRACE(path);
    NewFile out;
    ASSERT_EQ(StartNewFile(path.c_str(), &out), WriteFault::None);
    EXPECT_EQ(out.descriptor, ends[1]);
    std::fputs("the bytes", out.stream);
    ASSERT_TRUE(CloseNewFile(&out));
    char buffer[64];
    EXPECT_EQ(read(ends[0], buffer, sizeof buffer), -1) << "nothing before it is placed";
    ASSERT_TRUE(PlaceNewFile(&out));
    const ssize_t got = read(ends[0], buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, got > 0 ? static_cast<size_t>(got) : 0), "the bytes");
    EXPECT_TRUE(fs::is_symlink(dir.File("link")));
    // Given up: nothing reaches it.
    ASSERT_EQ(StartNewFile(path.c_str(), &out), WriteFault::None);
    std::fputs("never", out.stream);
    DiscardNewFile(&out);
    EXPECT_EQ(read(ends[0], buffer, sizeof buffer), -1);
  }
  NewFile refused;
  EXPECT_EQ(StartNewFile(("/dev/fd/" + std::to_string(ends[0])).c_str(), &refused), WriteFault::StreamClosed);
  EXPECT_EQ(refused.stream, nullptr);
  close(ends[0]);
  close(ends[1]);
  EXPECT_EQ(StartNewFile(("/dev/fd/" + std::to_string(ends[1])).c_str(), &refused), WriteFault::StreamClosed);
  // Below a base, the file standard output goes to is refused, not replaced.
  TempDir base;
  const int saved = dup(STDOUT_FILENO);
  ASSERT_GE(saved, 0);
  const int log = open(base.File("log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(log, 0);
  std::fflush(stdout);
  dup2(log, STDOUT_FILENO);
  NewFile below;
  const WriteFault fault = StartNewFileBelow(base.Path().c_str(), "log", &below);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  close(log);
  EXPECT_EQ(fault, WriteFault::OwnStream);
  EXPECT_EQ(below.stream, nullptr);
}

// The folders made on the way are removed again when the file is given up
// (or cannot be started): only those made, and only when empty.
TEST(PlatformMadeFolders, OnlyTheFoldersMadeAndOnlyWhenEmpty) {
  TempDir base;
  fs::create_directories(base.File("there"));
  NewFile first, second;
  ASSERT_EQ(StartNewFileBelow(base.Path().c_str(), "there/new/deeper/a", &first), WriteFault::None);
  ASSERT_EQ(first.madeFolders.size(), 2u);
  ASSERT_EQ(StartNewFileBelow(base.Path().c_str(), "there/new/b", &second), WriteFault::None);
  EXPECT_TRUE(second.madeFolders.empty()) << "made by the first";
  // The later one first, as a set is given up.
  DiscardNewFile(&second);
  DiscardNewFile(&first);
  EXPECT_TRUE(fs::is_empty(base.File("there")));
  // One that cannot be started leaves none of its folders.
  for (const std::string& relative : {std::string("made/here/../x"), "made/sub/" + std::string(300, 'n')}) {
    NewFile refused;
    EXPECT_EQ(StartNewFileBelow(base.Path().c_str(), relative.c_str(), &refused), WriteFault::Failed);
    EXPECT_FALSE(fs::exists(base.File("made")));
  }
  WriteFile(base.File("file"), "x");
  // A folder that is not empty stays; one placed into stays.
  std::vector<MadeFolder> made;
  ASSERT_TRUE(MakeFolders(base.File("run/a/b").c_str(), &made));
  ASSERT_TRUE(MakeFolders(base.File("run/a/c").c_str(), &made));
  EXPECT_EQ(made.size(), 4u);
  WriteFile(base.File("run/a/c/kept"), "x");
  RemoveMadeFolders(&made);
  EXPECT_TRUE(made.empty());
  EXPECT_TRUE(fs::exists(base.File("run/a/c/kept")));
  EXPECT_FALSE(fs::exists(base.File("run/a/b")));
  ASSERT_TRUE(MakeFolders(base.File("run/z").c_str(), &made));
  KeepMadeFolders(&made);
  EXPECT_TRUE(fs::is_directory(base.File("run/z")));
  EXPECT_FALSE(MakeFolders(base.File("file/sub").c_str(), &made));
  EXPECT_TRUE(made.empty());
}

// Run in a child: a stop signal removes the temporary file and the folders
// made, then ends the process by the signal; while held, it waits for the
// renames. The child's status, or -1.
int StatusOfChild(void (*work)(const std::string& base), const std::string& base) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    work(base);
    _exit(0);
  }
  int status = 0;
  return waitpid(child, &status, 0) == child ? status : -1;
}

TEST(PlatformStopSignals, RemoveWhatIsNotPlacedAndEndTheProcessByTheSignal) {
  // The handler is set at the first new file, for a signal at its default.
  {
    TempDir dir;
    NewFile first;
    ASSERT_EQ(StartNewFile(dir.File("x").c_str(), &first), WriteFault::None);
    DiscardNewFile(&first);
    struct sigaction action = {};
    ASSERT_EQ(sigaction(SIGTERM, nullptr, &action), 0);
    if (action.sa_handler == SIG_IGN) GTEST_SKIP() << "SIGTERM is ignored in this test run";
  }
  TempDir base;
  const int stopped = StatusOfChild(
      [](const std::string& b) {
        NewFile a, b2;
        if (StartNewFileBelow(b.c_str(), "made/deeper/a", &a) != WriteFault::None) _exit(2);
        if (StartNewFile((b + "/made/b").c_str(), &b2) != WriteFault::None) _exit(2);
        std::fputs("never", a.stream);
        raise(SIGTERM);
        _exit(3);
      },
      base.Path());
  EXPECT_TRUE(WIFSIGNALED(stopped) && WTERMSIG(stopped) == SIGTERM) << stopped;
  EXPECT_TRUE(fs::is_empty(base.Path())) << "no temporary file, no folder made";

  const int held = StatusOfChild(
      [](const std::string& b) {
        NewFile a, b2;
        if (StartNewFileBelow(b.c_str(), "held/a", &a) != WriteFault::None ||
            StartNewFileBelow(b.c_str(), "held/b", &b2) != WriteFault::None)
          _exit(2);
        std::fputs("a", a.stream);
        std::fputs("b", b2.stream);
        if (!CloseNewFile(&a) || !CloseNewFile(&b2)) _exit(2);
        HoldStopSignals();
        raise(SIGTERM);
        if (!PlaceNewFile(&a) || !PlaceNewFile(&b2)) _exit(2);
        ReleaseStopSignals();
        _exit(3);
      },
      base.Path());
  EXPECT_TRUE(WIFSIGNALED(held) && WTERMSIG(held) == SIGTERM) << held;
  EXPECT_EQ(ReadFile(base.File("held/a")) + ReadFile(base.File("held/b")), "ab") << "both renames done";
  for (const auto& entry : fs::recursive_directory_iterator(base.Path()))
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
}

TEST(PlatformOpenSystemFile, LengthOfTheOpenFile) {
  TempDir dir;
  WriteFile(dir.File("a.raw"), std::string(1235, '\x01'));
  WriteFile(dir.File("empty.raw"), "");
  FILE* stream = OpenSystemFile((dir.Path() + "\\a.raw").c_str(), "rb");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(_filelength(_fileno(stream)), 1235);
  std::fclose(stream);
  stream = OpenSystemFile((dir.Path() + "\\empty.raw").c_str(), "rb");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(_filelength(_fileno(stream)), 0);
  std::fclose(stream);
}

TEST(PlatformStrupr, UpperCasesAsciiLettersOnly) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"", ""},
      {"<mfcc_d_a_0>", "<MFCC_D_A_0>"},
      {"~o ~h \"tone\"", "~O ~H \"TONE\""},
      {"MiXeD09az{|}`@[", "MIXED09AZ{|}`@["},
      // Bytes outside ASCII (Latin-1 a-umlaut, sharp s, y-diaeresis; UTF-8 a-umlaut) stay as they are.
      {"\xe4\xdf\xff x \xc3\xa4", "\xe4\xdf\xff X \xc3\xa4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s", c.in);
    EXPECT_EQ(_strupr(buffer), buffer);
    EXPECT_STREQ(buffer, c.out);
  }
}

TEST(PlatformGetcwd, FillsOnlyWhenThePathFits) {
  TempDir dir;
  ScopedWorkingDir inDir(dir.Path());
  const std::string cwd = fs::current_path().string();
  const int needed = static_cast<int>(cwd.size()) + 1;  // terminator included

  char buffer[4096];
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(_getcwd(buffer, needed), buffer);
  EXPECT_EQ(std::string(buffer), cwd);

  for (int limit : {needed - 1, needed / 2, 1, 0}) {
    SCOPED_TRACE(limit);
    std::memset(buffer, '#', sizeof buffer);
    buffer[sizeof buffer - 1] = '\0';
    const std::string before = buffer;
    EXPECT_EQ(_getcwd(buffer, limit), nullptr);
    EXPECT_EQ(std::string(buffer), before);
  }
}

TEST(PlatformFloatClass, FiniteAndNan) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(_finite(0.0), 1);
  EXPECT_EQ(_finite(-1e308), 1);
  EXPECT_EQ(_finite(inf), 0);
  EXPECT_EQ(_finite(-inf), 0);
  EXPECT_EQ(_finite(nan), 0);
  EXPECT_EQ(_isnan(nan), 1);
  EXPECT_EQ(_isnan(inf), 0);
  EXPECT_EQ(_isnan(1.0), 0);
}

// The processors the process may use follow its affinity mask (as taskset
// sets it), whatever the machine has.
TEST(PlatformProcessors, CountTheAffinityMask) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  const int all = UsableProcessors();
  EXPECT_GE(all, 1);
  EXPECT_LE(all, CPU_COUNT(&saved));
  int first = 0;
  while (!CPU_ISSET(first, &saved)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const int restricted = UsableProcessors();
  ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(restricted, 1);
}

// A child forked while the task threads run has none of them: after
// ForgetTaskThreadsAfterFork its tasks run on itself, and it can start
// threads of its own.
TEST(PlatformFork, TheChildRunsItsTasksWithoutTheParentsThreads) {
  const ScopedTaskThreads use(4);
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    ForgetTaskThreadsAfterFork();
    static std::atomic<int> ran{0};
    RunTasks(50, [](int, void*) { ran.fetch_add(1); }, nullptr);
    if (ran.load() != 50 || TaskThreads() != 1) _exit(1);
    SetTaskThreads(3);
    RunTasks(50, [](int, void*) { ran.fetch_add(1); }, nullptr);
    _exit(ran.load() == 100 ? 0 : 2);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
