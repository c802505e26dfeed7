// The field-size set, made from a seed.
#include "field_set.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include "drivers/working_dir.h"

namespace {

constexpr int SIL = 0;  // phone 0 is silence

// A mixing hash of a triphone's contexts and position, for its cluster.
uint32_t ClusterHash(int l, int p, int r, int q, uint32_t seed) {
  uint64_t h = seed * 0x9e3779b97f4a7c15u;
  for (const int v : {l, p, r, q}) {
    h ^= static_cast<uint64_t>(v) + 0x632be59bd9b4e019u + (h << 6) + (h >> 2);
    h *= 0xff51afd7ed558ccdu;
  }
  return static_cast<uint32_t>(h >> 33);
}

// One state's mixtures around centre: means spread about it, variances a few
// tenths, weights near even; the constant as the format defines it.
StateDefinition MakeState(const std::vector<double>& centre, int mixes, std::mt19937& random) {
  std::normal_distribution<double> gauss(0.0, 1.0);
  std::uniform_real_distribution<double> variance(0.15, 0.5), weight(0.5, 1.5);
  StateDefinition s;
  s.numMixes = mixes;
  s.mix.resize(static_cast<size_t>(mixes));
  std::vector<double> w(static_cast<size_t>(mixes));
  double total = 0.0;
  for (double& v : w) total += v = weight(random);
  for (int i = 0; i < mixes; ++i) {
    GaussianParams& g = s.mix[static_cast<size_t>(i)];
    for (int d = 0; d < VEC_SIZE; ++d) {
      g.mean[d] = static_cast<float>(centre[static_cast<size_t>(d)] + 0.3 * gauss(random));
      g.var[d] = static_cast<float>(variance(random));
    }
    g.gconst = ComputeGconst(g.var);
    s.weight.push_back(static_cast<float>(w[static_cast<size_t>(i)] / total));
  }
  return s;
}

std::vector<double> Around(const std::vector<double>& centre, double spread, std::mt19937& random) {
  std::normal_distribution<double> gauss(0.0, spread);
  std::vector<double> v = centre;
  for (double& x : v) x += gauss(random);
  return v;
}

}  // namespace

FieldPlan MakeFieldPlan(const FieldShape& shape) {
  FieldPlan plan;
  plan.shape = shape;
  std::mt19937 random(shape.seed);
  const int phones = shape.phones + 1;  // silence too
  // Centres a few tenths apart in every dimension (phones 0.3, the positions
  // of a phone 0.2, the clusters of a position 0.12, standard deviations),
  // less than a mixture's own spread (0.3 about its state's centre, and a
  // deviation of 0.4 to 0.7): neighbouring states overlap frame by frame,
  // and a word is told from its neighbours over its frames together.
  const std::vector<double> origin(VEC_SIZE, 0.0);
  std::vector<std::array<int, 3>> firstTied(static_cast<size_t>(phones));
  for (int p = 0; p < phones; ++p) {
    const std::vector<double> phone = Around(origin, 0.3, random);
    const int clusters = p == SIL ? 1 : shape.tied;
    for (int q = 0; q < 3; ++q) {
      const std::vector<double> position = Around(phone, 0.2, random);
      firstTied[static_cast<size_t>(p)][static_cast<size_t>(q)] = static_cast<int>(plan.states.size());
      for (int c = 0; c < clusters; ++c) plan.states.push_back(MakeState(Around(position, 0.12, random), shape.mixes, random));
    }
  }
  std::uniform_real_distribution<float> loop(0.5f, 0.85f);
  std::vector<std::array<float, 3>> phoneLoop(static_cast<size_t>(phones));
  for (auto& l : phoneLoop)
    for (float& v : l) v = loop(random);

  static const char* const PHONE_NAMES[] = {
      "aa", "ae", "ah", "ao", "aw", "ay", "b",  "ch", "d",  "dh", "eh", "er", "ey", "f",  "g",  "hh", "ih", "iy", "jh", "k",
      "l",  "m",  "n",  "ng", "ow", "oy", "p",  "r",  "s",  "sh", "t",  "th", "uh", "uw", "v",  "w",  "y",  "z",  "zh"};
  const auto phoneName = [](int p) -> std::string {
    if (p == SIL) return "sil";
    if (p <= 39) return PHONE_NAMES[p - 1];
    std::string name = "x";
    name += std::to_string(p);
    return name;
  };
  std::map<std::array<int, 3>, int> modelOf;
  const auto addModel = [&](int l, int p, int r) {
    const std::array<int, 3> key = {l, p, r};
    const auto found = modelOf.find(key);
    if (found != modelOf.end()) return found->second;
    const int m = static_cast<int>(plan.names.size());
    modelOf.emplace(key, m);
    std::array<int, 3> states;
    for (int q = 0; q < 3; ++q)
      states[static_cast<size_t>(q)] = firstTied[static_cast<size_t>(p)][static_cast<size_t>(q)] +
                                       (p == SIL ? 0 : static_cast<int>(ClusterHash(l, p, r, q, shape.seed) % static_cast<uint32_t>(shape.tied)));
    plan.modelStates.push_back(states);
    plan.selfLoop.push_back(phoneLoop[static_cast<size_t>(p)]);
    // Appended piece by piece: GCC 12 at -O3 warns wrongly of overlapping
    // copies in a chain of string additions (GCC bug 105651).
    std::string name = phoneName(l);
    name += '-';
    name += phoneName(p);
    name += '+';
    name += phoneName(r);
    plan.names.push_back(p == SIL ? "sil" : name);
    return m;
  };
  addModel(SIL, SIL, SIL);

  // Words of distinct spellings, then triphones no word uses up to the size.
  std::uniform_int_distribution<int> length(shape.minPhones, shape.maxPhones), phone(1, shape.phones), context(0, shape.phones);
  // Half the words are another word with one phone changed, as a lexicon
  // holds words that differ by one sound.
  std::set<std::vector<int>> spelled;
  std::vector<std::vector<int>> words;
  while (static_cast<int>(words.size()) < shape.words) {
    std::vector<int> ph;
    if (!words.empty() && random() % 2 == 0) {
      ph = words[random() % words.size()];
      ph[random() % ph.size()] = phone(random);
    } else {
      ph.resize(static_cast<size_t>(length(random)));
      for (int& p : ph) p = phone(random);
    }
    if (!spelled.insert(ph).second) continue;
    words.push_back(ph);
    std::vector<int> models = {0};
    for (size_t i = 0; i < ph.size(); ++i)
      models.push_back(addModel(i == 0 ? SIL : ph[i - 1], ph[i], i + 1 == ph.size() ? SIL : ph[i + 1]));
    models.push_back(0);
    char name[16];
    std::snprintf(name, sizeof name, "w%04d", WordCountOf(plan.lexicon));
    AddWord(&plan.lexicon, name, models);
  }
  const size_t possible = 1 + static_cast<size_t>(shape.phones) * static_cast<size_t>(phones) * static_cast<size_t>(phones);
  const size_t wanted = std::min(static_cast<size_t>(shape.models), possible);
  while (plan.names.size() < wanted) addModel(context(random), phone(random), context(random));
  return plan;
}

HmmDefinition FieldDefinition(const FieldPlan& plan, int m) {
  HmmDefinition hmm;
  hmm.name = plan.names[static_cast<size_t>(m)];
  hmm.numStates = 5;
  hmm.state.resize(5);
  hmm.trans.assign(5, std::vector<float>(5, 0.0f));
  hmm.trans[0][1] = 1.0f;
  for (int q = 1; q <= 3; ++q) {
    hmm.state[static_cast<size_t>(q)] = plan.states[static_cast<size_t>(plan.modelStates[static_cast<size_t>(m)][static_cast<size_t>(q - 1)])];
    const float self = plan.selfLoop[static_cast<size_t>(m)][static_cast<size_t>(q - 1)];
    hmm.trans[static_cast<size_t>(q)][static_cast<size_t>(q)] = self;
    hmm.trans[static_cast<size_t>(q)][static_cast<size_t>(q + 1)] = 1.0f - self;
  }
  return hmm;
}

void MakeFieldContext(const FieldPlan& plan, RecognitionContext* context) {
  *context = RecognitionContext{};
  for (int m = 0; m < static_cast<int>(plan.names.size()); ++m) AddModel(&context->models, FieldDefinition(plan, m), true);
  context->lexicon = plan.lexicon;
  PrepareContext(context);
}

uint64_t WriteFieldWorkingDir(const FieldPlan& plan, const std::string& dir) {
  namespace fs = std::filesystem;
  const fs::path root(dir);
  std::error_code error;
  fs::create_directories(root / MODEL_DIR, error);
  if (error) return 0;
  {
    std::ofstream list(root / MODEL_LIST_FILE, std::ios::binary);
    list << FormatModelList(plan.names);
    std::ofstream lexicon(root / LEXICON_FILE, std::ios::binary);
    for (int w = 0; w < WordCountOf(plan.lexicon); ++w) {
      const size_t begin = static_cast<size_t>(plan.lexicon.first[static_cast<size_t>(w)]);
      const size_t end = static_cast<size_t>(plan.lexicon.first[static_cast<size_t>(w) + 1]);
      lexicon << FormatLexiconEntry(plan.lexicon.names[static_cast<size_t>(w)],
                                    std::vector<int>(plan.lexicon.spelling.begin() + static_cast<std::ptrdiff_t>(begin),
                                                     plan.lexicon.spelling.begin() + static_cast<std::ptrdiff_t>(end)));
    }
    std::ofstream tests(root / TEST_LIST_FILE, std::ios::binary);
    if (!list || !lexicon || !tests) return 0;
  }
  uint64_t bytes = 0;
  for (int m = 0; m < static_cast<int>(plan.names.size()); ++m) {
    const fs::path path = root / MODEL_DIR / plan.names[static_cast<size_t>(m)];
    if (!WriteHmmDefinition(path.string(), FieldDefinition(plan, m))) return 0;
    bytes += fs::file_size(path, error);
  }
  return bytes;
}

std::vector<float> FieldUtterance(const FieldPlan& plan, int w, int frames, const FieldSpeaker& speaker, uint32_t seed) {
  std::mt19937 random(seed * 2654435761u + static_cast<uint32_t>(w));
  const Lexicon& lexicon = plan.lexicon;
  const int first = lexicon.first[static_cast<size_t>(w)], last = lexicon.first[static_cast<size_t>(w) + 1];
  // The word's tied states in path order, silence's apart.
  std::vector<int> states;
  for (int k = first + 1; k < last - 1; ++k)
    for (const int s : plan.modelStates[static_cast<size_t>(lexicon.spelling[static_cast<size_t>(k)])]) states.push_back(s);
  std::uniform_int_distribution<int> length(3, 12);
  std::vector<int> stay(states.size());
  int inner = 0;
  for (int& d : stay) inner += d = length(random);
  // At least a fifth of the utterance, and a frame a state, for silence.
  const int room = std::max(0, frames - std::max(6, frames / 5));
  if (inner > room) {
    const int before = inner;
    inner = 0;
    for (int& d : stay) inner += d = std::max(1, d * room / before);
  }
  const int silence = std::max(0, frames - inner);
  std::vector<int> path;  // a tied state per frame
  const auto silent = [&](int count) {
    for (int q = 0; q < 3; ++q) path.insert(path.end(), static_cast<size_t>(count / 3 + (q < count % 3 ? 1 : 0)), plan.modelStates[0][static_cast<size_t>(q)]);
  };
  silent(silence / 2);
  for (size_t i = 0; i < states.size(); ++i) path.insert(path.end(), static_cast<size_t>(stay[i]), states[i]);
  silent(silence - silence / 2);
  path.resize(static_cast<size_t>(frames > 0 ? frames : 0), plan.modelStates[0][2]);

  std::normal_distribution<double> gauss(0.0, 1.0);
  std::vector<double> shift(VEC_SIZE);
  for (double& v : shift) v = speaker.shift * gauss(random);
  std::vector<float> rows(path.size() * VEC_SIZE);
  for (size_t t = 0; t < path.size(); ++t) {
    const StateDefinition& s = plan.states[static_cast<size_t>(path[t])];
    std::discrete_distribution<int> pick(s.weight.begin(), s.weight.begin() + s.numMixes);
    const GaussianParams& g = s.mix[static_cast<size_t>(pick(random))];
    // The speaker moves the word's frames; the silence around it is the set's own.
    const bool speech = path[t] > 2;
    for (int d = 0; d < VEC_SIZE; ++d) {
      const double deviation = std::sqrt(static_cast<double>(g.var[d]));
      const double moved = speech ? shift[static_cast<size_t>(d)] : 0.0;
      rows[t * VEC_SIZE + static_cast<size_t>(d)] = static_cast<float>(g.mean[d] + deviation * (moved + speaker.spread * gauss(random)));
    }
  }
  return rows;
}
