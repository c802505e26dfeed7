#include "support/exhaustive_viterbi.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

double ExhaustiveViterbi(const ModelSet& set, std::span<const int> spelling, const float* cells, size_t stride, int frames) {
  constexpr double NONE = -std::numeric_limits<double>::infinity();
  const size_t times = static_cast<size_t>(frames > 0 ? frames : 0) + 1;
  // entry[t]: the best score of a path that enters the model after t frames.
  std::vector<double> entry(times, NONE);
  entry[0] = 0.0;
  for (int m : spelling) {
    const int n = set.numStates[static_cast<size_t>(m)];
    const float* a = LogTransitionsOf(set, m);  // n x n, [from][to]
    const auto arc = [&](int from, int to) { return static_cast<double>(a[from * n + to]); };
    std::vector<double> delta(static_cast<size_t>(n), NONE), next(static_cast<size_t>(n), NONE);
    std::vector<double> leave(times, NONE);
    leave[0] = entry[0] + arc(0, n - 1);
    for (size_t t = 1; t < times; ++t) {
      for (int j = 1; j <= n - 2; ++j) {
        double best = entry[t - 1] + arc(0, j);
        for (int i = 1; i <= n - 2; ++i) best = std::max(best, delta[static_cast<size_t>(i)] + arc(i, j));
        const float cell = cells[(t - 1) * stride + static_cast<size_t>(StateOfSlot(set, m, j))];
        next[static_cast<size_t>(j)] = std::isfinite(cell) ? best + static_cast<double>(cell) : NONE;
      }
      std::swap(delta, next);
      double out = entry[t] + arc(0, n - 1);
      for (int i = 1; i <= n - 2; ++i) out = std::max(out, delta[static_cast<size_t>(i)] + arc(i, n - 1));
      leave[t] = out;
    }
    entry = std::move(leave);
  }
  return entry[times - 1];
}
