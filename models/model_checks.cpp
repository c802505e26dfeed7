// Checks of a model's values against what a trainer writes.
#include "models/model_checks.h"

#include <cmath>
#include <cstdio>

namespace {

// A double as the messages show it: nine significant digits at most.
std::string Shown(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}

// Null stands for an index past the end, so source records shorter than the model are allowed:
// callers then fall back to a coarser place or to the path alone. The pointer is into v and lasts
// only while v is unchanged.
template <typename T>
const T* At(const std::vector<T>& v, size_t i) {
  return i < v.size() ? &v[i] : nullptr;
}

// "FILE line N: " or "FILE: ".
std::string Where(const SourcePlace* place, const std::string& path) {
  const std::string& file = place != nullptr && !place->file.empty() ? place->file : path;
  // A line of 0 or below means the line is not known; the file alone is named.
  if (place == nullptr || place->line <= 0) return file + ": ";
  return file + " line " + std::to_string(place->line) + ": ";
}

bool SumsToOne(double sum) { return std::fabs(sum - 1.0) <= PROBABILITY_SUM_TOLERANCE; }  // false for NaN

std::string Tolerance() { return "not 1 (within " + Shown(PROBABILITY_SUM_TOLERANCE) + ")"; }

}  // namespace

// Findings are collected in model order, states first and then transition rows, and none stops the
// walk. Only a differing <GCONST> is added with refused false. Each state's weight and mix must
// hold at least numMixes entries, since they are indexed unchecked.
std::vector<ModelCheck> CheckModelValues(const HmmDefinition& hmm, const std::string& path,
                                         const DefinitionSource& source) {
  std::vector<ModelCheck> found;
  auto add = [&found, &path](bool refused, const SourcePlace* place, std::string detail) {
    ModelCheck& check = found.emplace_back();
    check.refused = refused;
    check.message = Where(place, path) + detail;
    if (place != nullptr) check.place = *place;
    // Moved last, because the message above is built from the same string.
    check.detail = std::move(detail);
  };
  const std::string model = "model \"" + hmm.name + "\"";
  // Visits the emitting slots only: with numStates 5, slots 1 to 3, reported as states 2 to 4.
  for (int q = 1; q <= hmm.numStates - 2; ++q) {
    const size_t slot = static_cast<size_t>(q);
    if (slot >= hmm.state.size()) break;
    const StateDefinition& state = hmm.state[slot];
    const std::string stateName = model + " state " + std::to_string(q + 1);
    const SourcePlace* statePlace = At(source.state, slot);
    const std::vector<MixtureSource>* mixtures = At(source.mixture, slot);
    double sum = 0.0;
    for (int i = 0; i < state.numMixes; ++i) {
      const size_t m = static_cast<size_t>(i);
      const MixtureSource* from = mixtures != nullptr ? At(*mixtures, m) : nullptr;
      // The mixture number recorded from the source is preferred, so the message matches the text;
      // without one, the position counted from 1 serves.
      const int number = from != nullptr && from->number > 0 ? from->number : i + 1;
      const std::string mixtureName = stateName + " mixture " + std::to_string(number);
      const float weight = state.weight[m];
      if (weight < 0.0f)
        add(true, from != nullptr ? &from->mixture : statePlace, mixtureName + ": weight " +
                      ShortestFloatText(weight) + " is negative: a mixture weight is a probability");
      // A NaN weight passes the sign test above but makes the sum NaN, which the sum check then
      // reports.
      sum += static_cast<double>(weight);
      const GaussianParams& g = state.mix[m];
      bool scores = true;
      for (int k = 0; k < VEC_SIZE && scores; ++k) {
        // The reciprocal as the scoring forms it: in double, rounded to float.
        const float inverse = InverseVariance(g.var[k]);
        // Written so that NaN fails too. A positive variance can also fail: 1e-39 has the
        // reciprocal 1e39, beyond the float range, so it becomes infinite.
        if (g.var[k] > 0.0f && std::isfinite(inverse)) continue;
        add(true, from != nullptr ? &from->variance : statePlace, mixtureName + " <VARIANCE> value " +
                      std::to_string(k + 1) + " is " + ShortestFloatText(g.var[k]) +
                      (g.var[k] > 0.0f ? ": its inverse is not a finite float, so the mixture could never score"
                                       : ": a variance must be above 0"));
        scores = false;
      }
      if (!scores) continue;  // no constant to compare with
      const double computed = static_cast<double>(ComputeGconst(g.var));
      const double off = std::fabs(static_cast<double>(g.gconst) - computed);
      // The negated comparison also reports a NaN difference, which "off > GCONST_TOLERANCE" would
      // let through.
      if (!(off <= GCONST_TOLERANCE))
        add(false, from != nullptr ? &from->gconst : statePlace, mixtureName + ": <GCONST> " +
                       ShortestFloatText(g.gconst) + " differs from 39 ln 2pi + the sum of ln variance, " +
                       Shown(computed) + ", by " + Shown(off) + " (more than " + Shown(GCONST_TOLERANCE) + ")");
    }
    if (state.numMixes > 0 && !SumsToOne(sum))
      add(true, statePlace, stateName + ": its mixture weights sum to " + Shown(sum) + ", " + Tolerance());
  }
  // Without this return, the all-zero rows of an EmptyDefinition would each be refused for summing
  // to 0.
  if (!source.transitions) return found;
  // The last row, the exit state's, is left out: with numStates 5, rows 0 to 3 are checked.
  for (int i = 0; i + 1 < hmm.numStates && static_cast<size_t>(i) < hmm.trans.size(); ++i) {
    const std::vector<float>& row = hmm.trans[static_cast<size_t>(i)];
    const std::string rowName = model + " <TRANSP> row " + std::to_string(i + 1) +
                                (i == 0 ? " (the entry state)" : " (state " + std::to_string(i + 1) + ")");
    const SourcePlace* place = At(source.row, static_cast<size_t>(i));
    double sum = 0.0;
    bool negative = false;
    for (size_t j = 0; j < row.size(); ++j) {
      // The sign needs its own test, as 1.25 and -0.25 still sum to 1. Only the row's first
      // negative value is reported, but all are summed.
      if (row[j] < 0.0f && !negative) {
        add(true, place, rowName + ": value " + std::to_string(j + 1) + " is " +
                      ShortestFloatText(row[j]) + ": a transition probability is not negative");
        negative = true;
      }
      sum += static_cast<double>(row[j]);
    }
    if (!SumsToOne(sum)) add(true, place, rowName + " sums to " + Shown(sum) + ", " + Tolerance());
  }
  return found;
}
