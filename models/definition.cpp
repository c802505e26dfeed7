// The text of definition files, as the reader reads them back.
#include "models/definition.h"

#include <charconv>
#include <cmath>
#include <cstdio>

float ComputeGconst(const float var[VEC_SIZE]) {
  constexpr double LOG_2PI = 1.8378770664093454836;  // ln(2 pi)
  double sum = VEC_SIZE * LOG_2PI;
  for (int k = 0; k < VEC_SIZE; ++k) sum += std::log(static_cast<double>(var[k]));
  return static_cast<float>(sum);
}

HmmDefinition EmptyDefinition(const std::string& name, int numStates, int mixtures) {
  HmmDefinition hmm;
  hmm.name = name;
  hmm.numStates = numStates;
  hmm.state.assign(static_cast<size_t>(numStates), StateDefinition{});
  if (mixtures > 0)
    for (StateDefinition& s : hmm.state) ReserveMixture(&s, mixtures - 1);
  hmm.trans.assign(static_cast<size_t>(numStates), std::vector<float>(static_cast<size_t>(numStates), 0.0f));
  return hmm;
}

void ReserveMixture(StateDefinition* state, int m) {
  const size_t needed = static_cast<size_t>(m) + 1;
  if (state->mix.size() < needed) state->mix.resize(needed, GaussianParams{});
  if (state->weight.size() < needed) state->weight.resize(needed, 0.0f);
}

std::string ShortestFloatText(float value) {
  // to_chars without a format gives the fewest digits that read back, correctly
  // rounded, to the same float, in plain or exponent form, whichever is shorter.
  char buffer[64];
  const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, r.ptr);
}

namespace {

// Appends value, then the separator: with nine significant digits, or the
// shortest text that reads back to it.
void AppendValue(std::string* text, float value, ValueText form, char separator) {
  if (form == ValueText::Shortest) {
    *text += ShortestFloatText(value);
    *text += separator;
    return;
  }
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.8e%c", static_cast<double>(value), separator);
  *text += buffer;
}

}  // namespace

std::string FormatHmmMacro(const HmmDefinition& hmm, ValueText form) {
  std::string text = "~h \"" + hmm.name + "\"\n<BEGINHMM>\n<NUMSTATES> " + std::to_string(hmm.numStates) + "\n";
  char line[128];
  for (int q = 1; q <= hmm.numStates - 2; ++q) {
    const StateDefinition& state = hmm.state[static_cast<size_t>(q)];
    // The mixture count and weight are written for single Gaussians too, so
    // that every weight the likelihood reads comes from the file.
    std::snprintf(line, sizeof line, "<STATE> %d\n<NUMMIXES> %d\n", q + 1, state.numMixes);
    text += line;
    for (int m = 0; m < state.numMixes; ++m) {
      std::snprintf(line, sizeof line, "<MIXTURE> %d ", m + 1);
      text += line;
      const GaussianParams& g = state.mix[static_cast<size_t>(m)];
      AppendValue(&text, state.weight[static_cast<size_t>(m)], form, '\n');
      text += "<MEAN> " + std::to_string(VEC_SIZE) + "\n";
      for (int k = 0; k < VEC_SIZE; ++k) AppendValue(&text, g.mean[k], form, k + 1 < VEC_SIZE ? ' ' : '\n');
      text += "<VARIANCE> " + std::to_string(VEC_SIZE) + "\n";
      for (int k = 0; k < VEC_SIZE; ++k) AppendValue(&text, g.var[k], form, k + 1 < VEC_SIZE ? ' ' : '\n');
      text += "<GCONST> ";
      AppendValue(&text, g.gconst, form, '\n');
    }
  }
  text += "<TRANSP> " + std::to_string(hmm.numStates) + "\n";
  for (int i = 0; i < hmm.numStates; ++i)
    for (int j = 0; j < hmm.numStates; ++j)
      AppendValue(&text, hmm.trans[static_cast<size_t>(i)][static_cast<size_t>(j)], form, j + 1 < hmm.numStates ? ' ' : '\n');
  text += "<ENDHMM>\n";
  return text;
}

std::string FormatHmmDefinition(const HmmDefinition& hmm, ValueText form) {
  // The vector size and the parameter kind are one token, as the reader expects.
  return "~o <STREAMINFO> 1 " + std::to_string(VEC_SIZE) + " <VECSIZE> " + std::to_string(VEC_SIZE) + "<NULLD><" +
         HARNESS_PARAMETER_KIND + "><DIAGC>\n" + FormatHmmMacro(hmm, form);
}
