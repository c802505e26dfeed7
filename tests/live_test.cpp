// The live test: WordScoreTable's layout, and the whole routine through ALSA's
// file PCM with scripted answers, in process and as the hmm_live program.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/audio.h"
#include "drivers/drivers.h"
#include "frontend/frontend.h"
#include "support/file_pcm.h"
#include "models/models.h"
#include "support/test_support.h"
#include "support/wave_test_device.h"

namespace {

// ---- WordScoreTable ----

constexpr float UNTOUCHED = 7.0f;

// Cells [word][position][from..to] that the layout sets to value.
struct CellRun {
  int word, position, from, to;
  float value;
};

struct Spelling {
  const char* name;
  std::vector<int> models;
};

struct LayoutCase {
  const char* name;
  std::vector<int> states;  // numStates of models 0, 1, ...; ModelCount is their number
  std::vector<Spelling> words;
  std::vector<CellRun> set;
  int problems;  // positions CheckLexiconModels reports
};

void PrintTo(const LayoutCase& c, std::ostream* out) { *out << c.name; }

const float Z = LOG_ZERO;

const LayoutCase LAYOUT_CASES[] = {
    {"five three five", {5, 3}, {{"w", {0, 1, 0}}},
     {{0, 0, 1, 4, Z}, {0, 0, 0, 0, 0.0f}, {0, 1, 0, 2, Z}, {0, 2, 0, 4, Z}}, 0},
    {"two words, second without models", {6}, {{"a", {0}}, {"sil", {}}},
     {{0, 0, 1, 5, Z}, {0, 0, 0, 0, 0.0f}, {1, 0, 0, 0, 0.0f}}, 0},
    {"no words", {5}, {}, {}, 0},
    {"indices outside the models", {4, 3}, {{"w", {0, 2, -1, 1, 151}}},
     {{0, 0, 1, 3, Z}, {0, 0, 0, 0, 0.0f}, {0, 3, 0, 2, Z}}, 3},
};

// The lexicon and the state counts the layout reads, put back after each case.
class WordScoreLayoutTest : public ::testing::TestWithParam<LayoutCase> {
 protected:
  static void SetUpTestSuite() {
    if (ModelStore == nullptr) AllocModelStore(MODEL_CAPACITY);
  }
  ScopedRestore keepCount_{ModelCount};
  ScopedRestore keepStore_{ModelStore, MODEL_CAPACITY * sizeof(HmmModel)};
  ScopedRestore keepWords_{NumWords};
  ScopedRestore keepNames_{WordName};
  ScopedRestore keepCounts_{WordModelCount};
  ScopedRestore keepIndices_{WordModelIndex};
};

INSTANTIATE_TEST_SUITE_P(Lexicons, WordScoreLayoutTest, ::testing::ValuesIn(LAYOUT_CASES), [](const auto& info) {
  std::string name;
  for (const char* p = info.param.name; *p != '\0'; ++p) name += std::isalnum(*p) ? *p : '_';
  return name;
});

int Problems = 0;
void CheckQuietly() { Problems = CheckLexiconModels(); }

TEST_P(WordScoreLayoutTest, SetsTheSpelledModelsSlotsAndNothingElse) {
  const LayoutCase& c = GetParam();
  ModelCount = static_cast<int16_t>(c.states.size());
  for (size_t m = 0; m < c.states.size(); ++m) ModelStore[m].numStates = static_cast<int16_t>(c.states[m]);
  NumWords = static_cast<int>(c.words.size());
  for (size_t w = 0; w < c.words.size(); ++w) {
    const Spelling& s = c.words[w];
    std::snprintf(WordName[w], WORD_NAME_SIZE, "%s", s.name);
    WordModelCount[w] = static_cast<int>(s.models.size());
    for (size_t p = 0; p < s.models.size(); ++p) WordModelIndex[w][p] = s.models[p];
  }
  static float expected[MAX_WORDS][MAX_WORD_MODELS][MAX_STATES];
  for (auto& word : expected)
    for (auto& position : word)
      for (float& cell : position) cell = UNTOUCHED;
  for (const CellRun& run : c.set)
    for (int s = run.from; s <= run.to; ++s) expected[run.word][run.position][s] = run.value;
  for (auto& word : WordScoreTable)
    for (auto& position : word)
      for (float& cell : position) cell = UNTOUCHED;

  InitWordScoreTable();
  for (int w = 0; w < MAX_WORDS; ++w)
    for (int p = 0; p < MAX_WORD_MODELS; ++p)
      for (int s = 0; s < MAX_STATES; ++s)
        ASSERT_EQ(FloatBits(WordScoreTable[w][p][s]), FloatBits(expected[w][p][s]))
            << "cell [" << w << "][" << p << "][" << s << "]";

  std::string report = CaptureStdout(CheckQuietly);
  EXPECT_EQ(Problems, c.problems);
  size_t lines = 0;
  for (char ch : report) lines += ch == '\n' ? 1 : 0;
  EXPECT_EQ(lines, static_cast<size_t>(c.problems)) << report;
}

TEST_F(WordScoreLayoutTest, ReportNamesTheWordThePositionAndTheModel) {
  ModelCount = 1;
  ModelStore[0].numStates = 5;
  NumWords = 1;
  std::snprintf(WordName[0], WORD_NAME_SIZE, "seven");
  WordModelCount[0] = 2;
  WordModelIndex[0][0] = 0;
  WordModelIndex[0][1] = 4;
  EXPECT_EQ(CaptureStdout(CheckQuietly), "CheckLexiconModels: word [0] seven position 1 names model 4, not loaded\n");
}

// ---- The whole routine through the file PCM ----

const std::string PASS =
    "waveInGetDevCaps NO_ERROR\n"
    "WaveOpen Ok x=0\n"
    " waveInOpen OK\n"
    "\nPress enter to start record\n"
    "Record Done!!\n"
    "Total Frame Num (Total feature vector Num)=299\n"
    "State Observation Calculation OK\n"
    "Will continue the test (y or Y):";

std::string StartUpLines(const std::string& dir) {
  return dir + "\\HMM_model \nModel[total=  2] Loading OK...\n[0] tone 1\n[1] sweep 1\n";
}

std::string Repeat(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

// RunLiveTest, then the rest of standard input read away: what one run leaves
// unread must not become the next run's answers.
void RunLiveTestToEnd() {
  RunLiveTest();
  while (std::getchar() != EOF) {
  }
}

class LiveRoutineTest : public ::testing::Test {
 protected:
  LiveRoutineTest() : sound_(PatternBytes(UTTERANCE_BYTES + 9000)), pcm_(sound_) {
    CopyTree(std::string(HMM_GOLDEN_DIR) + "/wd", wd_.Path());
  }
  std::string Utterance() const { return sound_.substr(0, UTTERANCE_BYTES); }

  TempDir wd_;
  std::string sound_;
  FilePcm pcm_;
};

TEST_F(LiveRoutineTest, TwoPassesRecordPlayAndAnalyseTheFilesUtterance) {
  std::string console;
  {
    ScopedWorkingDir inside(wd_.Path());
    std::memset(SampleBuffer, 0x55, sizeof SampleBuffer);
    console = CaptureStdout(RunLiveTestToEnd, "\ny\n\nn\n");
  }
  EXPECT_EQ(console, StartUpLines(wd_.Path()) + Repeat(PASS, 2));
  EXPECT_TRUE(std::memcmp(SampleBuffer, Utterance().data(), UTTERANCE_BYTES) == 0);
  EXPECT_TRUE(pcm_.Played() == Utterance());
  EXPECT_EQ(FrameCount, UTTERANCE_BYTES / 2 / FRAME_SHIFT - 1) << "the pass analysed its 3 s";
  // tone has 5 states, sweep 6; each word is one model.
  for (int s = 0; s < 6; ++s) {
    if (s < 5) {
      EXPECT_EQ(WordScoreTable[0][0][s], s == 0 ? 0.0f : LOG_ZERO) << s;
    }
    EXPECT_EQ(WordScoreTable[1][0][s], s == 0 ? 0.0f : LOG_ZERO) << s;
  }
}

struct AnswerCase {
  const char* input;
  int passes;
};

void PrintTo(const AnswerCase& c, std::ostream* out) { *out << ::testing::PrintToString(std::string(c.input)); }

// The answer's line is read whole, so each start prompt takes an Enter of its own.
const AnswerCase ANSWER_CASES[] = {
    {"\nY\n\nN\n", 2},           {"\ny\n\ny\n\nn\n", 3}, {"\nyes\n\nyes please\n\nq\n", 3},
    {"\n\n", 1},                 {"\n", 1},              {"\nn\n\ny\n", 1},
    {"\nx\n", 1},                {"", 1},
};

class LiveAnswerTest : public LiveRoutineTest, public ::testing::WithParamInterface<AnswerCase> {};

INSTANTIATE_TEST_SUITE_P(Answers, LiveAnswerTest, ::testing::ValuesIn(ANSWER_CASES));

TEST_P(LiveAnswerTest, OnlyYOrCapitalYStartsAnotherPass) {
  std::string console;
  {
    ScopedWorkingDir inside(wd_.Path());
    console = CaptureStdout(RunLiveTestToEnd, GetParam().input);
  }
  EXPECT_EQ(console, StartUpLines(wd_.Path()) + Repeat(PASS, GetParam().passes));
}

// A capture device that stops delivering: the pass says so at the wait limit
// and goes on with what SampleBuffer holds, with the console lines as ever.
TEST_F(LiveRoutineTest, StalledCaptureDeviceEndsThePassWithWhatItGave) {
  ScopedRestore keepLimit(DeviceWaitLimitMs);
  DeviceWaitLimitMs = 200;
  WaveTestDevice device;
  device.inData.assign(sound_.begin(), sound_.end());
  device.inStallAt = 10;
  SetWaveDeviceForTest(&device);
  std::string console;
  {
    ScopedWorkingDir inside(wd_.Path());
    std::memset(SampleBuffer, 0x55, sizeof SampleBuffer);
    console = CaptureStdout(RunLiveTestToEnd, "\nn\n");
  }
  SetWaveDeviceForTest(nullptr);
  std::string pass = PASS;
  pass.insert(pass.find("Record Done!!"),
              "RecordUtterance: the input device delivered 10 of 30 buffers in 200 ms; going on with what it gave\n");
  EXPECT_EQ(console, StartUpLines(wd_.Path()) + pass);
  constexpr int GOT = 10 * CAPTURE_BUFFER_BYTES;
  EXPECT_TRUE(std::memcmp(SampleBuffer, sound_.data(), GOT) == 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(SampleBuffer) + GOT, UTTERANCE_BYTES - GOT),
            std::string(UTTERANCE_BYTES - GOT, '\x55'));
  EXPECT_EQ(FrameCount, UTTERANCE_BYTES / 2 / FRAME_SHIFT - 1) << "the pass analysed 3 s all the same";
}

TEST_F(LiveRoutineTest, HmmLiveRunsTheLiveTestAsAUserWould) {
  CommandResult run = RunProgram(HMM_LIVE_EXE, {}, wd_.Path(), "\ny\n\nn\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, StartUpLines(wd_.Path()) + Repeat(PASS, 2));
  EXPECT_TRUE(pcm_.Played() == Utterance());
}

TEST_F(LiveRoutineTest, AlsaMessagesStayOffTheConsole) {
  setenv("HMM_ALSA_PCM", "no_such_pcm", 1);
  CommandResult run = RunProgram(HMM_LIVE_EXE, {}, wd_.Path(), "\nn\n", /*keepStderr=*/true);
  EXPECT_EQ(run.status, 0);
  // No device: nothing recorded or played, the earlier (zero) samples analysed.
  EXPECT_EQ(run.output, StartUpLines(wd_.Path()) +
                            "Total Frame Num (Total feature vector Num)=299\n"
                            "State Observation Calculation OK\n"
                            "Will continue the test (y or Y):");
}

TEST_F(LiveRoutineTest, BatchProgramNeverRunsTheLiveTest) {
  CommandResult run = RunProgram(HMM_BATCH_EXE, {}, wd_.Path(), "\ny\n\nn\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output.find("Press enter"), std::string::npos);
  EXPECT_EQ(run.output.find("waveIn"), std::string::npos);
  EXPECT_EQ(pcm_.Played(), "");
}

}  // namespace
