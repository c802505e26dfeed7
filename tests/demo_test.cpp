// The demo working directory shipped in demo/: complete and within the
// reader's limits. (What its models recognise is the recogniser's test: its
// result files on the demo are committed.)
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/workdir.h"
#include "models/models.h"
#include "support/test_support.h"

namespace {

const std::string kDemo = HMM_DEMO_DIR;

struct DemoLexiconWord {
  std::string name;
  std::vector<int> models;
};

std::vector<std::string> ReadDemoModelList() {
  std::istringstream in(ReadFile(kDemo + "/" + MODEL_LIST_FILE));
  int count = 0;
  in >> count;
  std::vector<std::string> names(std::max(count, 0));
  for (std::string& name : names) in >> name;
  return names;
}

std::vector<DemoLexiconWord> ReadDemoLexicon() {
  std::istringstream in(ReadFile(kDemo + "/" + LEXICON_FILE));
  std::vector<DemoLexiconWord> words;
  DemoLexiconWord word;
  int count;
  while (in >> word.name >> count) {
    word.models.assign(count, -1);
    for (int& m : word.models) in >> m;
    words.push_back(word);
  }
  return words;
}

// Lines of the test list without their CR LF ends; a line without CR is kept
// with a trailing '?' so that the check below sees it.
std::vector<std::string> ReadDemoTestList() {
  std::string text = ReadFile(kDemo + "/" + TEST_LIST_FILE);
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    else line += '?';
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// The demo's definitions in a store of our own, made the system's store for
// the lifetime of the object; the system's own store and count come back
// however the test ends.
struct DemoModelStore {
  DemoModelStore();
  ScopedRestore keepStore{ModelStore};
  ScopedRestore keepCount{ModelCount};
  std::unique_ptr<HmmModel[]> records;
  std::string output;  // what the reader printed while loading
};

std::vector<std::string> gNames;
HmmModel* gRecords = nullptr;
void LoadDemoDefinitions() {
  for (size_t j = 0; j < gNames.size(); ++j)
    LoadHmmDefinition(gNames[j].c_str(), (kDemo + "/" + MODEL_DIR + "/" + gNames[j]).c_str(), &gRecords[j]);
}

DemoModelStore::DemoModelStore() {
  gNames = ReadDemoModelList();
  records = std::make_unique<HmmModel[]>(gNames.size());
  gRecords = records.get();
  output = CaptureStdout(LoadDemoDefinitions);
  ModelStore = records.get();
  ModelCount = static_cast<int16_t>(gNames.size());
}

TEST(DemoWorkingDirectory, IsCompleteAndWithinTheReadersLimits) {
  std::vector<std::string> models = ReadDemoModelList();
  ASSERT_EQ(models.size(), 41u);
  ASSERT_LE(static_cast<int>(models.size()), MODEL_CAPACITY);
  EXPECT_EQ(models[0], "sil");
  for (const std::string& m : models) EXPECT_LT(m.size(), static_cast<size_t>(WORD_NAME_SIZE)) << m;

  std::vector<DemoLexiconWord> words = ReadDemoLexicon();
  ASSERT_EQ(words.size(), static_cast<size_t>(MAX_WORDS));
  std::set<std::string> wordNames;
  for (const DemoLexiconWord& w : words) {
    // Each word is spelled silence, its own model, silence.
    ASSERT_EQ(w.models.size(), 3u) << w.name;
    EXPECT_EQ(w.models[0], 0) << w.name;
    EXPECT_EQ(w.models[2], 0) << w.name;
    ASSERT_TRUE(w.models[1] > 0 && w.models[1] < static_cast<int>(models.size())) << w.name;
    EXPECT_EQ(models[w.models[1]], w.name);
    wordNames.insert(w.name);
  }
  EXPECT_EQ(wordNames.size(), words.size()) << "every word once";

  std::vector<std::string> entries = ReadDemoTestList();
  std::set<std::string> listed, testedWords;
  for (const std::string& e : entries) {
    ASSERT_EQ(e.rfind("\\wav\\", 0), 0u) << "entry " << e << " (every line ends in CR LF)";
    std::string file = e.substr(5);
    listed.insert(file);
    testedWords.insert(file.substr(0, file.rfind('_')));
  }
  EXPECT_EQ(testedWords, wordNames) << "one test recording per word";
  std::set<std::string> present;
  for (const auto& f : std::filesystem::directory_iterator(kDemo + "/wav")) {
    present.insert(f.path().filename().string());
    auto bytes = std::filesystem::file_size(f.path());
    EXPECT_EQ(bytes % 2, 0u) << f.path();
    EXPECT_LE(bytes, 2u * MAX_SAMPLES) << f.path();
    EXPECT_GE(bytes, 2u * 16000u) << f.path() << " is shorter than a second";
  }
  EXPECT_EQ(listed, present);
  EXPECT_EQ(entries.size(), present.size());

  DemoModelStore store;
  EXPECT_EQ(store.output, "") << "the reader knows every token of the demo's definitions";
  for (size_t j = 0; j < models.size(); ++j) {
    const HmmModel& m = store.records[j];
    EXPECT_EQ(m.numStates, 5) << models[j];
    for (int q = 1; q <= 3; ++q) EXPECT_TRUE(m.numMixes[q] >= 1 && m.numMixes[q] <= 4) << models[j];
  }
}

}  // namespace
