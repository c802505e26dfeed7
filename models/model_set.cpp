// The pooled model set of our own programs and its scoring.
#include "models/model_set.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "common/kernel_choice.h"
#include "common/poison.h"
#include "common/tasks.h"
#include "models/kernels.h"

namespace {

// A hash of the bytes of a state's parameters, eight at a time (a state of
// many mixtures is hashed as it is added, so the cost is the load's); equal
// bytes give equal hashes, which is all the search for a same state needs.
uint64_t HashBytes(uint64_t hash, const void* data, size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  const auto mix = [&hash](uint64_t word) {
    // For a given hash, the xor, the product with an odd number and the xor with its own shift can
    // each be undone modulo 2^64, so two different words cannot meet in one result within a single
    // step.
    hash = (hash ^ word) * 0x9E3779B97F4A7C15u;
    hash ^= hash >> 29;
  };
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, sizeof word);
    mix(word);
  }
  uint64_t tail = 0;
  if (i < size) std::memcpy(&tail, p + i, size - i);  // an empty vector's data may be null
  // At most 7 bytes are left for the tail, which on x86-64 fill the low 56 bits, so the low byte
  // of the size fits above them. Without it the 3 bytes 1 2 3 and the 4 bytes 1 2 3 0 would mix
  // the same word.
  mix(tail ^ (static_cast<uint64_t>(size) << 56));
  return hash;
}

// True when state s of the set holds exactly these mixtures, bit for bit.
bool SameState(const ModelSet& set, int s, int count, const float* mean, const float* invVar, const float* variance,
               const float* gconst, const float* weight) {
  if (set.mixCount[static_cast<size_t>(s)] != count) return false;
  if (count == 0) return true;  // nothing to compare, and the pools may still be empty
  // firstMix counts mixtures, not floats: the vector pools are entered at first * VEC_SIZE, the
  // scalar pools at first itself.
  const size_t first = set.firstMix[static_cast<size_t>(s)];
  const size_t values = static_cast<size_t>(count) * VEC_SIZE * sizeof(float);
  const size_t scalars = static_cast<size_t>(count) * sizeof(float);
  // Bytes are compared, not numbers: 0.0 and -0.0 make two states, while NaNs of the same bits
  // match, which a comparison of floats would never allow.
  return std::memcmp(set.mean.data() + first * VEC_SIZE, mean, values) == 0 &&
         std::memcmp(set.invVar.data() + first * VEC_SIZE, invVar, values) == 0 &&
         std::memcmp(set.variance.data() + first * VEC_SIZE, variance, values) == 0 &&
         std::memcmp(set.gconst.data() + first, gconst, scalars) == 0 &&
         std::memcmp(set.weight.data() + first, weight, scalars) == 0;
}

// The state of these mixtures: one already in the set, or a new one.
int FindOrAddState(ModelSet* set, const StateDefinition& state) {
  // A count of 0 or less becomes an empty state. It still gets an index, so that its slot refers
  // to something, and later empty states find the same one.
  const int count = state.numMixes > 0 ? state.numMixes : 0;
  // The state's values as the pools hold them, in memory kept from one state
  // to the next.
  static thread_local std::vector<float> mean, invVar, variance, gconst, weight;
  // clear() keeps the capacity, so after the largest state has been met these vectors need no new
  // memory. Being thread_local, they are not shared by threads that build different sets.
  for (std::vector<float>* v : {&mean, &invVar, &variance, &gconst, &weight}) v->clear();
  for (int i = 0; i < count; ++i) {
    const GaussianParams& g = state.mix[static_cast<size_t>(i)];
    mean.insert(mean.end(), g.mean, g.mean + VEC_SIZE);
    variance.insert(variance.end(), g.var, g.var + VEC_SIZE);
    // The reciprocal as the store's reader makes it.
    for (int k = 0; k < VEC_SIZE; ++k) invVar.push_back(InverseVariance(g.var[k]));
    gconst.push_back(g.gconst);
    weight.push_back(state.weight[static_cast<size_t>(i)]);
  }
  // The count goes in first, then the values in a fixed order. invVar is left out because it
  // follows from the variance; SameState compares it all the same.
  uint64_t hash = HashBytes(0xcbf29ce484222325u, &count, sizeof count);
  hash = HashBytes(hash, mean.data(), mean.size() * sizeof(float));
  hash = HashBytes(hash, variance.data(), variance.size() * sizeof(float));
  hash = HashBytes(hash, gconst.data(), gconst.size() * sizeof(float));
  hash = HashBytes(hash, weight.data(), weight.size() * sizeof(float));
  // Different states may share a hash, so a hit is only a candidate until SameState has compared
  // its contents; the multimap keeps all states of one hash.
  const auto [from, to] = set->statesByContent.equal_range(hash);
  for (auto it = from; it != to; ++it)
    if (SameState(*set, it->second, count, mean.data(), invVar.data(), variance.data(), gconst.data(), weight.data()))
      return it->second;
  // The new index is the state count before the push: StateCountOf is the size of mixCount, which
  // the next line changes.
  const int s = StateCountOf(*set);
  set->mixCount.push_back(count);
  // gconst holds one value a mixture, so its size is the number of mixtures stored so far. It must
  // be read before this state's constants are appended: states of 2, 3 and 1 mixtures start at 0,
  // 2 and 5.
  set->firstMix.push_back(set->gconst.size());
  set->mean.insert(set->mean.end(), mean.begin(), mean.end());
  set->variance.insert(set->variance.end(), variance.begin(), variance.end());
  set->invVar.insert(set->invVar.end(), invVar.begin(), invVar.end());
  set->gconst.insert(set->gconst.end(), gconst.begin(), gconst.end());
  set->weight.insert(set->weight.end(), weight.begin(), weight.end());
  set->statesByContent.emplace(hash, s);
  return s;
}

// A transition's natural logarithm as the set keeps it.
// A transition the file gives as 0 (or less) is no path: -inf, where the
// batch program's records floor it to TRANSITION_FLOOR.
float LogTransition(float p) {
  // The logarithm is taken in double and rounded once to float: 0.5 gives about -0.693147. A NaN
  // fails the comparison and becomes -inf as well.
  return p > 0.0f ? static_cast<float>(std::log(static_cast<double>(p))) : -std::numeric_limits<float>::infinity();
}

}  // namespace

// The counts are added to what the vectors already hold. transitions is the sum of N x N over the
// models and states counts emitting slots, so one model of 5 states asks for 25 and 3.
void ReserveModelSet(ModelSet* set, size_t models, size_t states, size_t mixtures, size_t transitions) {
  // One loop serves a vector with an entry a model and one with an entry a state, so both get room
  // for the larger number.
  for (auto* v : {&set->numStates, &set->mixCount}) v->reserve(v->size() + std::max(models, states));
  set->names.reserve(set->names.size() + models);
  set->hasTransitions.reserve(set->hasTransitions.size() + models);
  set->firstSlot.reserve(set->firstSlot.size() + models);
  set->firstTransition.reserve(set->firstTransition.size() + models);
  set->stateOfSlot.reserve(set->stateOfSlot.size() + states);
  set->firstMix.reserve(set->firstMix.size() + states);
  for (auto* v : {&set->mean, &set->variance, &set->invVar}) v->reserve(v->size() + mixtures * VEC_SIZE);
  for (auto* v : {&set->gconst, &set->weight}) v->reserve(v->size() + mixtures);
  for (auto* v : {&set->transProb, &set->logTrans}) v->reserve(v->size() + transitions);
}

// Appends one entry to every per-model vector, so that they stay equally long and m indexes them
// all. The definition must hold numStates states and, when hasTransitions is set, a full numStates
// x numStates matrix.
int AddModel(ModelSet* set, const HmmDefinition& definition, bool hasTransitions) {
  const int m = ModelCountOf(*set);
  const int n = definition.numStates > 0 ? definition.numStates : 0;
  set->names.push_back(definition.name);
  set->numStates.push_back(n);
  set->largestStates = std::max(set->largestStates, n);
  // Both offsets are taken before their pools grow. With N = 5 the model adds slots 1 to 3 to
  // stateOfSlot and 25 transitions, so the next model starts 3 and 25 further on; with N below 3
  // it adds no slot.
  set->firstSlot.push_back(set->stateOfSlot.size());
  for (int q = 1; q <= n - 2; ++q) set->stateOfSlot.push_back(FindOrAddState(set, definition.state[static_cast<size_t>(q)]));
  set->firstTransition.push_back(set->transProb.size());
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      // Without given transitions the matrix is still stored, as zeros whose logarithms are -inf,
      // so that firstTransition and the N x N layout hold for every model.
      const float p = hasTransitions ? definition.trans[static_cast<size_t>(i)][static_cast<size_t>(j)] : 0.0f;
      set->transProb.push_back(p);
      set->logTrans.push_back(LogTransition(p));
    }
  }
  set->hasTransitions.push_back(hasTransitions ? 1 : 0);
  return m;
}

// Rebuilds the offsets by running sums over the counts and checks the sums against the pool sizes.
// On false the derived vectors may be half rebuilt. The prepared values are not made here:
// PrepareModelSet must still run before a vector kernel scores the set.
bool CompleteModelSet(ModelSet* set) {
  const size_t models = set->names.size();
  if (set->numStates.size() != models || set->hasTransitions.size() != models) return false;
  set->firstSlot.clear();
  set->firstTransition.clear();
  set->largestStates = 0;
  size_t slots = 0, transitions = 0;
  for (int n : set->numStates) {
    // The range is checked before the count enters a sum: at the limit of 32767, N x N is about
    // 1.07e9, which size_t holds easily.
    if (n < 0 || n > MAX_DEFINITION_STATES) return false;
    set->firstSlot.push_back(slots);
    set->firstTransition.push_back(transitions);
    // Models of 0, 1 or 2 states have no emitting slot. For N = 1 a plain n - 2 would be -1 and
    // wrap to a huge size_t.
    slots += static_cast<size_t>(n > 2 ? n - 2 : 0);
    transitions += static_cast<size_t>(n) * static_cast<size_t>(n);
    set->largestStates = std::max(set->largestStates, n);
  }
  if (set->stateOfSlot.size() != slots || set->transProb.size() != transitions) return false;
  set->logTrans.clear();
  for (float p : set->transProb) set->logTrans.push_back(LogTransition(p));
  set->firstMix.clear();
  size_t mixtures = 0;
  for (int count : set->mixCount) {
    if (count < 0 || count > MAX_DEFINITION_MIXES) return false;
    set->firstMix.push_back(mixtures);
    mixtures += static_cast<size_t>(count);
  }
  // StateOfSlot hands these numbers on as indices without checking them, so each must name an
  // existing state.
  for (int s : set->stateOfSlot)
    if (s < 0 || static_cast<size_t>(s) >= set->mixCount.size()) return false;
  if (set->mean.size() != mixtures * VEC_SIZE || set->variance.size() != mixtures * VEC_SIZE ||
      set->gconst.size() != mixtures || set->weight.size() != mixtures)
    return false;
  set->invVar.clear();
  for (float v : set->variance) set->invVar.push_back(InverseVariance(v));
  return true;
}

// The result points into the pools and owns nothing: it holds until a pool grows or is rebuilt, as
// AddModel and CompleteModelSet may do.
StateParameters SetStateParameters(const ModelSet& set, int s) {
  const size_t first = set.firstMix[static_cast<size_t>(s)];
  StateParameters p;
  p.count = set.mixCount[static_cast<size_t>(s)];
  p.mean = set.mean.data() + first * VEC_SIZE;
  p.invVar = set.invVar.data() + first * VEC_SIZE;
  p.gconst = set.gconst.data() + first;
  p.weight = set.weight.data() + first;
  return p;
}

void PrepareModelSet(ModelSet* set) {
  // The index serves AddModel alone. A model added after this would not find the earlier states,
  // and its own new states would have no prepared values.
  set->statesByContent.clear();
  const size_t mixtures = set->gconst.size();
  // The arrays get their full size before the loop takes pointers into them; growing them state by
  // state could move values already pointed at.
  set->preparedMean.assign(mixtures * VEC_SIZE, 0.0);
  set->preparedInvVar.assign(mixtures * VEC_SIZE, 0.0);
  set->preparedGconst.assign(mixtures, 0.0);
  set->preparedWeight.assign(mixtures, 0.0);
  set->preparedLogWeight.assign(mixtures, 0.0);
  set->fast.assign(set->mixCount.size(), 0);
  // Every kernel prepares the same doubles (each value converted exactly,
  // each weight's logarithm by the one lane arithmetic they share): the
  // narrowest, which every x86-64 processor runs, does it.
  const ScoringKernelFunctions* kernel = ScoringKernel(KernelKind::Sse2);
  for (int s = 0; s < StateCountOf(*set); ++s) {
    const size_t first = set->firstMix[static_cast<size_t>(s)];
    const PreparedDoubles out = {set->preparedMean.data() + first * VEC_SIZE, set->preparedInvVar.data() + first * VEC_SIZE,
                                 set->preparedGconst.data() + first, set->preparedWeight.data() + first,
                                 set->preparedLogWeight.data() + first};
    // prepareState fills the doubles through out and returns whether the state qualifies for the
    // fast combination, kept as 0 or 1 a state.
    set->fast[static_cast<size_t>(s)] = kernel->prepareState(SetStateParameters(*set, s), out) ? 1 : 0;
  }
}

// Needs PrepareModelSet to have run on the set as it stands, since s indexes fast and the prepared
// arrays. The view holds as long as those arrays and the pools stay in place.
PreparedState SetPreparedState(const ModelSet& set, int s) {
  const size_t first = set.firstMix[static_cast<size_t>(s)];
  PreparedState p;
  p.source = SetStateParameters(set, s);
  p.fast = set.fast[static_cast<size_t>(s)] != 0;
  p.mean = set.preparedMean.data() + first * VEC_SIZE;
  p.invVar = set.preparedInvVar.data() + first * VEC_SIZE;
  p.gconst = set.preparedGconst.data() + first;
  p.weight = set.preparedWeight.data() + first;
  p.logWeight = set.preparedLogWeight.data() + first;
  return p;
}

// ---- Scoring ----

namespace {

// The reference cell of one state and frame, as ComputeStateLogLik forms it.
float ReferenceCell(const StateParameters& p, const float* x, std::vector<double>* distance) {
  const int count = p.count > 0 ? p.count : 0;
  // The caller's vector is reused from cell to cell, so memory is requested only when a state has
  // more mixtures than those before it.
  distance->resize(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i)
    (*distance)[static_cast<size_t>(i)] = MixtureDistance(x, p.mean + static_cast<size_t>(i) * VEC_SIZE,
                                                          p.invVar + static_cast<size_t>(i) * VEC_SIZE);
  return static_cast<float>(CombineMixtureTerms(p.count, distance->data(), 1, p.gconst, p.weight));
}

// The tasks of one block of frames: groups of STATES_PER_TASK states (their
// cells of a frame fill whole cache lines of a row, so that no two threads
// write into one line) times ranges of frames.
constexpr int STATES_PER_TASK = 16;

// What all tasks of one call share. They read it and write only to cells; the pointers are
// borrowed, so set, columns and cells must outlive the run.
struct SetJob {
  const ModelSet* set;
  const ScoringKernelFunctions* kernel;
  const double* columns;
  const char* needed;
  int frames;
  int rangeFrames;  // frames per task, a multiple of MAX_KERNEL_BLOCK
  int groups;
  float* cells;
  size_t stride;
};

void ScoreStateGroupTask(int task, void* context) {
  const SetJob& job = *static_cast<const SetJob*>(context);
  // The task number holds two coordinates, the group running fastest. With 3 groups and 128 frames
  // a range, task 7 is group 7 % 3 = 1 (states 16 to 31) and range 7 / 3 = 2, from frame 256 up to
  // 384, cut to the frames and states there are.
  const int group = task % job.groups;
  const int first = (task / job.groups) * job.rangeFrames;
  const int last = std::min(first + job.rangeFrames, job.frames);
  const int lastState = std::min((group + 1) * STATES_PER_TASK, StateCountOf(*job.set));
  for (int s = group * STATES_PER_TASK; s < lastState; ++s) {
    if (job.needed != nullptr && job.needed[s] == 0) continue;
    // cells + s is the state's cell in row 0 and stride leads to the next frame, so tasks write to
    // disjoint cells and need no lock.
    job.kernel->scoreState(SetPreparedState(*job.set, s), job.columns, first, last, job.cells + s, job.stride);
  }
}

// A request of 0, a negative one, or one above the running threads gives all of them.
int JobThreads(int threads) { return threads > 0 && threads < TaskThreads() ? threads : TaskThreads(); }

}  // namespace

// Reads the float pools, not the prepared doubles, so it works without PrepareModelSet.
void ScoreSetStatesByReference(const ModelSet& set, const float (*features)[VEC_SIZE], int frames, const char* needed,
                               float* cells, size_t stride) {
  std::vector<double> distance;
  for (int t = 0; t < frames; ++t)
    for (int s = 0; s < StateCountOf(set); ++s)
      if (needed == nullptr || needed[s] != 0)
        cells[static_cast<size_t>(t) * stride + static_cast<size_t>(s)] =
            ReferenceCell(SetStateParameters(set, s), features[t], &distance);
}

std::string ScoreSetStates(const ModelSet& set, const float (*features)[VEC_SIZE], int frames, const char* needed,
                           int threads, SetScoring* scoring, float* cells, size_t stride) {
  if (frames <= 0) return "";
  const int states = StateCountOf(set);
  if (POISONED) {
    // Only cells about to be scored get the pattern; the caller is promised that the others stay
    // untouched.
    for (int t = 0; t < frames; ++t)
      for (int s = 0; s < states; ++s)
        if (needed == nullptr || needed[s] != 0) PoisonFloats(cells + static_cast<size_t>(t) * stride + s, 1);
  }
  const KernelKind kind = ActiveKernel();
  // The reference is what check mode compares with, so this path has nothing to check and returns
  // at once.
  if (kind == KernelKind::Reference) {
    ScoreSetStatesByReference(set, features, frames, needed, cells, stride);
    return "";
  }
  const ScoringKernelFunctions* kernel = ScoringKernel(kind);
  // Rounded up to whole blocks: with 64 frames a block, 100 frames give 128, and the buffer gets
  // one block more, as FEATURE_COLUMN_VALUES has it.
  const int padded = (frames + MAX_KERNEL_BLOCK - 1) / MAX_KERNEL_BLOCK * MAX_KERNEL_BLOCK;
  const size_t values = static_cast<size_t>(padded + MAX_KERNEL_BLOCK) * VEC_SIZE;
  // The buffer grows and never shrinks. It is written in every call that reaches this point, so
  // calls running at the same time need a SetScoring each.
  if (scoring->featureColumns.size() < values) scoring->featureColumns.resize(values);
  FillFeatureColumns(features, frames, kernel->block, scoring->featureColumns.data());
  const int groups = (states + STATES_PER_TASK - 1) / STATES_PER_TASK;
  const int blocks = (frames + MAX_KERNEL_BLOCK - 1) / MAX_KERNEL_BLOCK;
  const int count = JobThreads(threads);
  // One range on one thread; on several, enough ranges for about four tasks
  // per thread.
  int ranges = 1;
  // With 8 threads and 3 groups this gives (32 + 2) / 3 = 11 ranges, so 33 tasks. The test on
  // groups avoids a division by zero for a set without states.
  if (count > 1 && groups > 0) ranges = (4 * count + groups - 1) / groups;
  // A range holds at least one block, so short input gets fewer ranges; frames is above 0 here, so
  // blocks and ranges are at least 1.
  if (ranges > blocks) ranges = blocks;
  const int rangeBlocks = (blocks + ranges - 1) / ranges;
  SetJob job = {&set, kernel, scoring->featureColumns.data(), needed, frames, rangeBlocks * MAX_KERNEL_BLOCK, groups, cells,
                stride};
  // The ranges are counted anew because rounding rangeBlocks up can leave fewer than planned: 10
  // blocks in 6 ranges give 2 blocks each, which fill only 5. With the planned 6, the last tasks
  // would start past the final frame.
  RunTasksOn(count, groups * ((blocks + rangeBlocks - 1) / rangeBlocks), ScoreStateGroupTask, &job);
  if (!KernelCheckMode()) return "";
  std::vector<double> distance;
  for (int t = 0; t < frames; ++t) {
    for (int s = 0; s < states; ++s) {
      if (needed != nullptr && needed[s] == 0) continue;
      const float expected = ReferenceCell(SetStateParameters(set, s), features[t], &distance);
      const float got = cells[static_cast<size_t>(t) * stride + static_cast<size_t>(s)];
      // Bits are compared because equality of floats would pass 0.0 for -0.0 and reject two
      // identical NaNs.
      if (std::bit_cast<uint32_t>(got) == std::bit_cast<uint32_t>(expected)) continue;
      char message[300];
      std::snprintf(message, sizeof message,
                    "HMM_CHECK_KERNELS: frame %d, state %d: the %s kernel gives %.9g (%08x), the reference %.9g (%08x)", t,
                    s, KernelName(kind), static_cast<double>(got), static_cast<unsigned>(std::bit_cast<uint32_t>(got)),
                    static_cast<double>(expected), static_cast<unsigned>(std::bit_cast<uint32_t>(expected)));
      // The array is copied into the returned string, so its end with this scope does no harm.
      return message;
    }
  }
  return "";
}

// Copies each state's cell to every slot that refers to it, so a shared state appears several
// times. Cells that scoring skipped through needed are copied as they stand. A width below the
// largest state count would let one model's slots run into the next.
void ExpandSetCells(const ModelSet& set, const float* cells, size_t stride, int frames, int width, float* out) {
  const int models = ModelCountOf(set);
  // NaN goes everywhere first, so the loops need to visit emitting slots only. With 10 models and
  // width 5, cell [2][3][1] is at (2 * 10 + 3) * 5 + 1 = 116.
  std::fill(out, out + static_cast<size_t>(frames > 0 ? frames : 0) * models * width,
            std::numeric_limits<float>::quiet_NaN());
  for (int t = 0; t < frames; ++t)
    for (int m = 0; m < models; ++m)
      for (int q = 1; q <= set.numStates[static_cast<size_t>(m)] - 2; ++q)
        out[(static_cast<size_t>(t) * models + m) * static_cast<size_t>(width) + q] =
            cells[static_cast<size_t>(t) * stride + static_cast<size_t>(StateOfSlot(set, m, q))];
}
