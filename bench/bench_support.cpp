#include "bench_support.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "common/kernel_choice.h"
#include "common/workdir.h"
#include "frontend/frontend.h"
#include "models/models.h"
#include "training/model_builder.h"

namespace fs = std::filesystem;

double NowSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void FillUtterance(int seed) {
  std::mt19937 random(static_cast<unsigned>(seed) + 1);
  std::normal_distribution<double> noise(0.0, 200.0);
  const double pitch = 110.0 + 15.0 * (seed % 7);
  double phase = 0.0;
  for (int i = 0; i < BENCH_SAMPLES; ++i) {
    const double t = static_cast<double>(i) / SAMPLE_RATE;
    const double f0 = pitch * (1.0 + 0.15 * std::sin(2 * M_PI * (0.7 + 0.1 * seed) * t));
    phase += 2 * M_PI * f0 / SAMPLE_RATE;
    // Harmonics shaped by two moving formants; the level follows a syllable rhythm.
    const double f1 = 500.0 + 300.0 * std::sin(2 * M_PI * 1.3 * t + seed);
    const double f2 = 1500.0 + 600.0 * std::sin(2 * M_PI * 0.9 * t + 2.0 * seed);
    double s = 0.0;
    for (int h = 1; h * f0 < 7000.0; ++h) {
      const double f = h * f0;
      const double shape = 1.0 / (1.0 + std::pow((f - f1) / 150.0, 2)) + 0.5 / (1.0 + std::pow((f - f2) / 250.0, 2));
      s += shape * std::sin(h * phase);
    }
    const double level = 0.55 + 0.45 * std::sin(2 * M_PI * 2.5 * t + seed);
    SampleBuffer[i] = static_cast<int16_t>(std::lround(std::clamp(3000.0 * level * s + noise(random), -32768.0, 32767.0)));
  }
}

static void PrepareFullStore() {
  AllocModelStore(MODEL_CAPACITY);
  ModelCount = FULL_MODELS;
  for (int j = 0; j < FULL_MODELS; ++j) {
    HmmModel& m = ModelStore[j];
    std::snprintf(m.name, sizeof m.name, "m%03d", j);
    m.numStates = FULL_STATES;
    m.modelIndex = static_cast<int16_t>(j);
    for (int q = 1; q <= FULL_STATES - 2; ++q) m.numMixes[q] = FULL_MIXES;
  }
}

void FillRandomStore() {
  PrepareFullStore();
  std::mt19937 random(2);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  for (int j = 0; j < FULL_MODELS; ++j) {
    HmmModel& m = ModelStore[j];
    for (int q = 1; q <= FULL_STATES - 2; ++q) {
      for (int i = 0; i < FULL_MIXES; ++i) {
        for (int d = 0; d < VEC_SIZE; ++d) {
          m.mean[q][i][d] = 2.0f * unit(random);
          m.invVar[q][i][d] = 1.0f / (0.2f + std::fabs(unit(random)));
        }
        m.gconst[q][i] = -20.0f;
        m.weight[q][i] = 1.0f / FULL_MIXES;
      }
    }
  }
}

// The feature rows of the first few benchmark utterances, pooled.
static const std::vector<FeatureRow>& PooledFeatures() {
  static std::vector<FeatureRow> rows;
  if (!rows.empty()) return rows;
  InitFrontEnd();
  for (int u = 0; u < 4; ++u) {
    FillUtterance(u);
    const int frames = ExtractFeatures(SampleBuffer, BENCH_SAMPLES);
    for (int t = 0; t < frames; ++t) {
      FeatureRow row;
      std::copy(FeatureMatrix[t], FeatureMatrix[t] + VEC_SIZE, row.begin());
      rows.push_back(row);
    }
  }
  return rows;
}

// One trained-looking model: Gaussians near pooled frames, variances a share
// of the features' variance, left-to-right transitions.
static void MakeRealisticModel(int j, std::mt19937& random, HmmDefinition* hmm) {
  const std::vector<FeatureRow>& rows = PooledFeatures();
  double mean[VEC_SIZE] = {}, var[VEC_SIZE] = {};
  for (const FeatureRow& r : rows)
    for (int d = 0; d < VEC_SIZE; ++d) mean[d] += r[d] / rows.size();
  for (const FeatureRow& r : rows)
    for (int d = 0; d < VEC_SIZE; ++d) var[d] += (r[d] - mean[d]) * (r[d] - mean[d]) / rows.size();
  std::uniform_real_distribution<double> share(0.05, 0.4);
  std::normal_distribution<double> gauss(0.0, 1.0);
  char name[16];
  std::snprintf(name, sizeof name, "m%03d", j);
  *hmm = EmptyDefinition(name, FULL_STATES);
  for (int q = 1; q <= FULL_STATES - 2; ++q) {
    StateDefinition& s = hmm->state[q];
    s.numMixes = FULL_MIXES;
    ReserveMixture(&s, FULL_MIXES - 1);
    const FeatureRow& centre = rows[random() % rows.size()];
    for (int i = 0; i < FULL_MIXES; ++i) {
      s.weight[i] = 1.0f / FULL_MIXES;
      const FeatureRow& near = rows[random() % rows.size()];
      for (int d = 0; d < VEC_SIZE; ++d) {
        const double v = var[d] * share(random) + 1e-4;
        s.mix[i].var[d] = static_cast<float>(v);
        s.mix[i].mean[d] = static_cast<float>(0.5 * (centre[d] + near[d]) + 0.3 * std::sqrt(v) * gauss(random));
      }
      s.mix[i].gconst = ComputeGconst(s.mix[i].var);
    }
  }
  for (int q = 0; q < FULL_STATES - 1; ++q) {
    hmm->trans[q][q] = q == 0 ? 0.0f : 0.6f;
    hmm->trans[q][q + 1] = q == 0 ? 1.0f : 0.4f;
  }
}

void FillRealisticStore() {
  PrepareFullStore();
  std::mt19937 random(3);
  for (int j = 0; j < FULL_MODELS; ++j) {
    HmmDefinition hmm;
    MakeRealisticModel(j, random, &hmm);
    HmmModel& m = ModelStore[j];
    for (int q = 1; q <= FULL_STATES - 2; ++q) {
      for (int i = 0; i < FULL_MIXES; ++i) {
        for (int d = 0; d < VEC_SIZE; ++d) {
          m.mean[q][i][d] = hmm.state[q].mix[i].mean[d];
          m.invVar[q][i][d] = InverseVariance(hmm.state[q].mix[i].var[d]);
        }
        m.gconst[q][i] = hmm.state[q].mix[i].gconst;
        m.weight[q][i] = hmm.state[q].weight[i];
      }
    }
  }
}

static void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

const std::string& FullSizeWorkingDir() {
  static std::string dir;
  if (!dir.empty()) return dir;
  if (const char* kept = std::getenv("HMM_BENCH_WORKDIR"); kept != nullptr && *kept != '\0') {
    // Written where asked and left there, for the programs to be run on it.
    dir = fs::absolute(kept).string();
  } else {
    char pattern[] = "/tmp/hmmbench.XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    dir = pattern;
    std::atexit([] { std::filesystem::remove_all(dir); });
  }
  fs::create_directories(fs::path(dir) / MODEL_DIR);
  fs::create_directories(fs::path(dir) / "wav");

  std::mt19937 random(3);
  std::string list = std::to_string(FULL_MODELS) + "\n";
  for (int j = 0; j < FULL_MODELS; ++j) {
    HmmDefinition hmm;
    MakeRealisticModel(j, random, &hmm);
    WriteHmmDefinition((fs::path(dir) / MODEL_DIR / hmm.name).string(), hmm);
    list += std::string(hmm.name) + "\n";
  }
  WriteText(fs::path(dir) / MODEL_LIST_FILE, list);

  std::string lexicon;
  for (int w = 0; w < MAX_WORDS; ++w)
    lexicon += "w" + std::to_string(w) + " 3 0 " + std::to_string(1 + w) + " 0\r\n";
  WriteText(fs::path(dir) / LEXICON_FILE, lexicon);

  std::string tests;
  for (int r = 0; r < BENCH_RECORDINGS; ++r) {
    FillUtterance(r);
    const std::string name = "r" + std::to_string(r) + ".raw";
    WriteText(fs::path(dir) / "wav" / name,
              std::string(reinterpret_cast<const char*>(SampleBuffer), BENCH_SAMPLES * BYTES_PER_SAMPLE));
    tests += "\\wav\\" + name + "\r\n";
  }
  WriteText(fs::path(dir) / TEST_LIST_FILE, tests);
  return dir;
}

long long UtteranceTerms(int frames) {
  return static_cast<long long>(frames) * FULL_MODELS * (FULL_STATES - 2) * FULL_MIXES * VEC_SIZE;
}

double TimeLimitLoop(long long terms) {
  double sink = 0.0;
  const double seconds = SecondsOf([&] { sink = RunLimitLoop(BestKernel(), terms); });
  benchmark::DoNotOptimize(sink);
  return seconds;
}

benchmark::internal::Benchmark* WithMin(benchmark::internal::Benchmark* b) {
  return b->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
}
