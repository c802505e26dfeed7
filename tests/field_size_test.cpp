// Our own programs on a working directory past every capacity of the batch
// program: more than 151 models, models of 8 states and states of 40
// mixtures, names over 19 bytes in UTF-8, more than 40 words and words of
// more than 8 models, a recording past 10 s. hmm_dump's features and cells
// equal the plain computation to the bit, and hmm_recognise's decisions an
// exhaustive Viterbi over those cells.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "drivers/parameter_files.h"
#include "frontend/frontend.h"
#include "models/definition.h"
#include "models/model_set.h"
#include "support/exhaustive_viterbi.h"
#include "support/kernel_settings.h"
#include "support/test_support.h"

namespace {

const std::string kDemo = HMM_DEMO_DIR;

constexpr int WORD_MODELS = 160;  // besides sil
constexpr int WORDS = 64;

// A fixed sequence of doubles in [0, 1): the same on every platform.
struct Sequence {
  uint64_t state;
  double Next() {
    state += 0x9E3779B97F4A7C15ull;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<double>((z ^ (z >> 31)) >> 11) * 0x1.0p-53;
  }
  int Below(int n) { return static_cast<int>(Next() * n); }
};

std::vector<int16_t> Samples(const std::string& raw) {
  std::vector<int16_t> samples(raw.size() / 2);
  std::memcpy(samples.data(), raw.data(), samples.size() * 2);
  return samples;
}

// A model of numStates states whose means lie near frames of real speech.
HmmDefinition MakeModel(const std::string& name, int numStates, int firstMixtures, const FeatureBuffers& speech,
                        Sequence* random) {
  HmmDefinition d = EmptyDefinition(name, numStates);
  for (int q = 1; q <= numStates - 2; ++q) {
    StateDefinition& state = d.state[static_cast<size_t>(q)];
    state.numMixes = q == 1 ? firstMixtures : 2;
    for (int i = 0; i < state.numMixes; ++i) {
      ReserveMixture(&state, i);
      state.weight[static_cast<size_t>(i)] = 1.0f / static_cast<float>(state.numMixes);
      GaussianParams& g = state.mix[static_cast<size_t>(i)];
      const float* row = speech.Features()[random->Below(speech.Frames())];
      for (int k = 0; k < VEC_SIZE; ++k) {
        g.mean[k] = row[k] + static_cast<float>(random->Next() - 0.5);
        g.var[k] = static_cast<float>(0.5 + 2.0 * random->Next());
      }
      g.gconst = ComputeGconst(g.var);
    }
    d.trans[static_cast<size_t>(q)][static_cast<size_t>(q)] = 0.75f;
    d.trans[static_cast<size_t>(q)][static_cast<size_t>(q + 1)] = 0.25f;
  }
  d.trans[0][1] = 1.0f;
  return d;
}

struct FieldSizeSet {
  std::vector<HmmDefinition> models;       // model list order: sil first
  std::vector<std::vector<int>> spellings;  // words' model indices
  std::vector<std::string> words;
};

FieldSizeSet MakeSet(const FeatureBuffers& speech) {
  Sequence random{20270104};
  FieldSizeSet set;
  set.models.push_back(MakeModel("sil", 5, 4, speech, &random));
  for (int m = 1; m <= WORD_MODELS; ++m) {
    char name[64];
    std::snprintf(name, sizeof name, "se\xc3\xb1" "al_de_prueba_n\xc3\xbamero_%03d", m);
    if (m % 10 == 0) {
      // A copy of the model before under another name, as a tied set has.
      HmmDefinition copy = set.models.back();
      copy.name = name;
      set.models.push_back(copy);
    } else {
      set.models.push_back(MakeModel(name, m % 2 == 0 ? 8 : 5, m % 3 == 0 ? 40 : 3, speech, &random));
    }
  }
  for (int w = 0; w < WORDS; ++w) {
    char name[64];
    std::snprintf(name, sizeof name, "palabra_n\xc3\xbamero_%04d_\xc3\xb1", w);
    set.words.push_back(name);
    std::vector<int> spelling = {0};
    const int length = w < 4 ? 10 : 1 + random.Below(5);  // the first four past 8 models
    for (int i = 0; i < length; ++i) spelling.push_back(1 + random.Below(WORD_MODELS));
    spelling.push_back(0);
    set.spellings.push_back(spelling);
  }
  return set;
}

void WriteWorkingDir(const FieldSizeSet& set, const std::string& wd, const std::vector<std::string>& entries) {
  std::string list = std::to_string(set.models.size()) + "\n";
  for (const HmmDefinition& d : set.models) {
    list += d.name + "\n";
    WriteFile(wd + "/HMM_model/" + d.name, FormatHmmDefinition(d));
  }
  WriteFile(wd + "/rcdmodel", list);
  std::string lexicon;
  for (size_t w = 0; w < set.words.size(); ++w) {
    lexicon += set.words[w] + " " + std::to_string(set.spellings[w].size());
    for (int m : set.spellings[w]) lexicon += " " + std::to_string(m);
    lexicon += "\n";
  }
  WriteFile(wd + "/name_num40-200408-sil.txt", lexicon);
  std::string tests;
  for (const std::string& e : entries) tests += "\\wav\\" + e + "\n";
  WriteFile(wd + "/testwavefilelist.txt", tests);
}

float LittleEndianFloat(const std::string& bytes, size_t at) {
  uint32_t bits = 0;
  for (int b = 3; b >= 0; --b) bits = (bits << 8) | static_cast<unsigned char>(bytes[at + static_cast<size_t>(b)]);
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

TEST(FieldSizeSet, ProgramsGiveThePlainCellsAndTheExhaustiveDecisions) {
  InitFrontEnd();
  const std::string alice = ReadFile(kDemo + "/wav/alice_1.raw");
  FeatureBuffers speech;
  ASSERT_GT(ExtractFeaturesInto(Samples(alice).data(), alice.size() / 2, speech, 1), 0);
  const FieldSizeSet generated = MakeSet(speech);

  // 11 s of the demo's speakers one after another, and a recording of one.
  std::string eleven;
  for (const char* word : {"anna", "zoe", "henry", "oliver", "sophia", "victor", "james", "emma"}) {
    eleven += ReadFile(kDemo + "/wav/" + std::string(word) + "_1.raw");
    if (eleven.size() >= 2 * 176000) break;
  }
  while (eleven.size() < 2 * 176000) eleven += alice;
  ASSERT_GT(eleven.size() / 2, static_cast<size_t>(MAX_SAMPLES));
  TempDir dir;
  const std::string wd = dir.File("wd");
  WriteFile(wd + "/wav/long.raw", eleven);
  WriteFile(wd + "/wav/alice.raw", alice);
  WriteWorkingDir(generated, wd, {"long.raw", "alice.raw"});

  std::filesystem::create_directories(dir.File("out"));
  const CommandResult dump = RunProgram(HMM_DUMP_EXE, {dir.File("out")}, wd, "", true);
  ASSERT_EQ(dump.status, 0) << dump.output;
  const CommandResult run = RunProgram(HMM_RECOGNISE_EXE, {"--results", dir.File("r.tsv")}, wd, "", true);
  ASSERT_EQ(run.status, 0) << run.output;
  const std::vector<std::vector<std::string>> table = [&] {
    std::vector<std::vector<std::string>> rows;
    std::string text = ReadFile(dir.File("r.tsv")), line;
    for (char c : text) {
      if (c != '\n') {
        line += c;
        continue;
      }
      std::vector<std::string>& fields = rows.emplace_back(1);
      for (char f : line) {
        if (f == '\t')
          fields.emplace_back();
        else
          fields.back().push_back(f);
      }
      line.clear();
    }
    return rows;
  }();
  ASSERT_EQ(table.size(), 3u);

  // The set as the plain computation holds it, built from the definitions
  // themselves, not read from the files.
  ModelSet set;
  for (const HmmDefinition& d : generated.models) AddModel(&set, d, true);
  PrepareModelSet(&set);
  ASSERT_LT(StateCountOf(set), 4 * WORD_MODELS) << "the copies' states are stored once";
  const int width = 8;  // the largest state count

  int entry = 0;
  for (const char* name : {"long.raw", "alice.raw"}) {
    SCOPED_TRACE(name);
    const std::string raw = ReadFile(wd + "/wav/" + name);
    FeatureBuffers features;
    const int frames = ExtractFeaturesInto(Samples(raw).data(), raw.size() / 2, features, 1);
    std::vector<float> written;
    const ParameterRead read = ReadParameterFile((dir.File("out/wav/") + name + ".mfc").c_str(), 1 << 20, &written);
    ASSERT_EQ(read.fault, ParameterFault::None) << read.problem;
    ASSERT_EQ(read.frames, frames);
    EXPECT_EQ(std::memcmp(written.data(), features.Features(), written.size() * sizeof(float)), 0) << "features";

    const size_t stride = static_cast<size_t>(StateCountOf(set));
    std::vector<float> cells(static_cast<size_t>(frames) * stride);
    ScoreSetStatesByReference(set, features.Features(), frames, nullptr, cells.data(), stride);
    // hmm_dump's cells: frames x models x width, NaN where no state emits.
    const std::string npy = ReadFile(dir.File("out/wav/") + name + ".npy");
    const size_t header = 10 + (static_cast<unsigned char>(npy[8]) | (static_cast<unsigned char>(npy[9]) << 8));
    const int models = static_cast<int>(generated.models.size());
    ASSERT_EQ(npy.size(), header + static_cast<size_t>(frames) * models * width * 4);
    long differences = 0;
    for (int t = 0; t < frames; ++t)
      for (int m = 0; m < models; ++m)
        for (int q = 0; q < width; ++q) {
          const float dumped = LittleEndianFloat(npy, header + ((static_cast<size_t>(t) * models + m) * width + q) * 4);
          const int n = set.numStates[static_cast<size_t>(m)];
          if (q < 1 || q > n - 2) {
            differences += !std::isnan(dumped);
            continue;
          }
          const float expected = cells[static_cast<size_t>(t) * stride + static_cast<size_t>(StateOfSlot(set, m, q))];
          differences += FloatBits(dumped) != FloatBits(expected);
        }
    EXPECT_EQ(differences, 0) << "cells of hmm_dump unlike the plain computation";

    // Every kernel and thread count scores the same bits.
    ScopedKernelAndThreads kept;
    SetTaskThreads(4);
    for (KernelKind kind : {KernelKind::Sse2, KernelKind::Avx2, KernelKind::Avx512}) {
      if (!KernelSupported(kind)) continue;
      UseKernel(kind);
      for (int threads : {1, 3}) {
        std::vector<float> scored(cells.size());
        SetScoring scoring;
        ScoreSetStates(set, features.Features(), frames, nullptr, threads, &scoring, scored.data(), stride);
        EXPECT_EQ(std::memcmp(scored.data(), cells.data(), cells.size() * sizeof(float)), 0)
            << KernelName(kind) << " on " << threads << " threads";
      }
    }

    // The decision: the best of the exhaustive scores, ties to the lower word.
    int best = -1;
    double bestScore = -INFINITY;
    for (size_t w = 0; w < generated.spellings.size(); ++w) {
      const double score = ExhaustiveViterbi(set, generated.spellings[w], cells.data(), stride, frames);
      if (score > bestScore) {
        best = static_cast<int>(w);
        bestScore = score;
      }
    }
    ASSERT_GE(best, 0);
    const std::vector<std::string>& row = table[static_cast<size_t>(++entry)];
    EXPECT_EQ(row[0], std::string("\\wav\\") + name);
    EXPECT_EQ(row[1], generated.words[static_cast<size_t>(best)]);
    EXPECT_EQ(std::strtod(row[2].c_str(), nullptr), bestScore / frames);
  }
}

}  // namespace

// States of no mixture are one state, also when they are the first the set
// holds and its pools are still empty.
TEST(FieldSizeSet, StatesOfNoMixtureAreStoredOnce) {
  ModelSet set;
  for (const char* name : {"empty_a", "empty_b"}) {
    HmmDefinition d = EmptyDefinition(name, 3);
    d.state[1].numMixes = 0;
    d.trans[0][1] = 1.0f;
    d.trans[1][2] = 1.0f;
    AddModel(&set, d, true);
  }
  PrepareModelSet(&set);
  EXPECT_EQ(StateCountOf(set), 1);
  EXPECT_EQ(StateOfSlot(set, 0, 1), StateOfSlot(set, 1, 1));
}
