// The recogniser's progress line: drawn on standard error when it is a
// terminal, rewritten in place, taken off before anything else is printed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

std::string FormatProgress(int done, int total, double seconds, int columns) {
  char text[120], shorter[80];
  const double rate = seconds > 0.0 ? done / seconds : 0.0;
  if (rate > 0.0 && done < total) {
    const long left = static_cast<long>((total - done) / rate + 0.5);
    std::snprintf(text, sizeof text, "%d of %d recordings, %.1f a second, %ld:%02ld left", done, total, rate, left / 60,
                  left % 60);
    std::snprintf(shorter, sizeof shorter, "%d/%d, %ld:%02ld left", done, total, left / 60, left % 60);
  } else {
    std::snprintf(text, sizeof text, "%d of %d recordings, %.1f a second", done, total, rate);
    std::snprintf(shorter, sizeof shorter, "%d/%d", done, total);
  }
  // A line as wide as the terminal would wrap, and the next \r would go back
  // to the start of its last row only: the line is kept to columns - 1.
  if (columns <= 0 || static_cast<int>(std::strlen(text)) < columns) return text;
  std::string line = shorter;
  if (static_cast<int>(line.size()) >= columns) line.resize(columns > 1 ? columns - 1 : 0);
  return line;
}

void StartProgress(Progress* p) {
  p->terminal = _isatty(_fileno(stderr)) != 0;
  // Standard output on the same terminal: its lines must not run into the
  // progress line, which is taken off before each and drawn again after it.
  if (p->terminal && _isatty(_fileno(stdout)) != 0) {
    const FileIdentity out = IdentifyStream(stdout), err = IdentifyStream(stderr);
    p->sharesTerminal = !out.exists || !err.exists || (out.device == err.device && out.file == err.file);
  }
  p->start = Clock::now();
  p->delay = ProgressDelay();
}

void ClearProgress(Progress* p) {
  if (p->shown == 0) return;
  std::fprintf(stderr, "\r%*s\r", static_cast<int>(p->shown), "");
  std::fflush(stderr);
  p->shown = 0;
}

void ClearProgressForOutput(Progress* p) {
  if (p->sharesTerminal) ClearProgress(p);
}

void ShowProgress(Progress* p, int done, int total) {
  if (!p->terminal) return;
  const double seconds = SecondsSince(p->start);
  // A line taken off the screen is drawn again at once; one on it is
  // redrawn at most every PROGRESS_INTERVAL.
  if (seconds < p->delay || (p->shown > 0 && seconds - p->drawnAt < PROGRESS_INTERVAL)) return;
  const int columns = TerminalColumns(_fileno(stderr));
  const std::string line = FormatProgress(done, total, seconds, columns);
  // What is left of a longer line before is blanked, within the width.
  size_t blank = p->shown > line.size() ? p->shown - line.size() : 0;
  if (columns > 0 && line.size() + blank >= static_cast<size_t>(columns)) blank = columns - 1 - line.size();
  std::fprintf(stderr, "\r%s%*s", line.c_str(), static_cast<int>(blank), "");
  std::fflush(stderr);
  p->shown = line.size() + blank;
  p->drawnAt = seconds;
}
