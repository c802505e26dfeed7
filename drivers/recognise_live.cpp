// hmm_recognise --live: the word of each utterance spoken to the wave input
// device, until the user declines to go on.
#include "audio/audio.h"
#include "common/console_texts.h"
#include "common/console.h"
#include "drivers/drivers.h"
#include "drivers/recognise.h"
#include "frontend/frontend.h"
#include "models/models.h"

int RecogniseLive(const RecogniserOptions& options) {
  for (;;) {
    const int bytes = RecordAndPlay();
    const int frames = ExtractFeatures(SampleBuffer, bytes / 2);
    ScoreUtterance(frames);
    WordDecision d;
    DecideUtterance(frames, &d);
    if (d.word < 0 && frames <= 0) {
      ConsolePrint("No word can finish (no frames)\n");
    } else if (d.word < 0) {
      ConsolePrint("No word can finish (%d frames)\n", frames);
    } else {
      ConsolePrint("Recognised: %s  (%.4f per frame, %d frames)\n", WordName[d.word], d.score, frames);
      if (d.runnerUp >= 0) {
        ConsolePrint("Runner-up: %s  (%.4f per frame, margin %.4f)\n", WordName[d.runnerUp], ScorePerFrame(d, d.runnerUp),
                     d.margin);
      } else {
        ConsolePrint("Runner-up: none\n");
      }
      for (int i = 0; i < options.nbest && i < d.distinctCount; ++i)
        ConsolePrint("      %2d. %-19s %.4f per frame\n", i + 1, WordName[d.distinct[i]], ScorePerFrame(d, d.distinct[i]));
    }
    ConsolePrint(CONTINUE_PROMPT);
    const int answer = ReadConsoleAnswer();
    if (answer != 'y' && answer != 'Y') return 0;
  }
}
