// The recogniser's progress line: drawn on standard error when it is a
// terminal, rewritten in place, taken off before anything else is printed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/text_input.h"
#include "drivers/recognise.h"
#include "platform/platform.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double PROGRESS_DELAY = 2.0;     // seconds of work before the line shows
constexpr double PROGRESS_INTERVAL = 0.2;  // seconds between redraws

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// HMM_PROGRESS_DELAY, whole seconds, when set: a short run (a test) can see
// the line too.
double ProgressDelay() {
  const char* text = std::getenv("HMM_PROGRESS_DELAY");
  int seconds = 0;
  return text != nullptr && ParseInt(text, &seconds) && seconds >= 0 ? seconds : PROGRESS_DELAY;
}

}  // namespace

std::string FormatProgress(int done, int total, double seconds) {
  char text[120];
  const double rate = seconds > 0.0 ? done / seconds : 0.0;
  if (rate > 0.0 && done < total) {
    const long left = static_cast<long>((total - done) / rate + 0.5);
    std::snprintf(text, sizeof text, "%d of %d recordings, %.1f a second, %ld:%02ld left", done, total, rate, left / 60,
                  left % 60);
  } else {
    std::snprintf(text, sizeof text, "%d of %d recordings, %.1f a second", done, total, rate);
  }
  return text;
}

void StartProgress(Progress* p) {
  p->terminal = _isatty(_fileno(stderr)) != 0;
  p->start = Clock::now();
  p->delay = ProgressDelay();
}

void ClearProgress(Progress* p) {
  if (p->shown == 0) return;
  std::fprintf(stderr, "\r%*s\r", static_cast<int>(p->shown), "");
  std::fflush(stderr);
  p->shown = 0;
}

void ShowProgress(Progress* p, int done, int total) {
  if (!p->terminal) return;
  const double seconds = SecondsSince(p->start);
  if (seconds < p->delay || (p->drawnAt >= 0.0 && seconds - p->drawnAt < PROGRESS_INTERVAL)) return;
  const std::string line = FormatProgress(done, total, seconds);
  std::fprintf(stderr, "\r%s%*s", line.c_str(), p->shown > line.size() ? static_cast<int>(p->shown - line.size()) : 0, "");
  std::fflush(stderr);
  p->shown = std::max(p->shown, line.size());
  p->drawnAt = seconds;
}
