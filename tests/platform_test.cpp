// The POSIX stand-ins for the runtime calls of the system's home platform.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>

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

}  // namespace
