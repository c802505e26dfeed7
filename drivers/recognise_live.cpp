// hmm_recognise --live: the word of each utterance spoken to the wave input
// device, until the user declines to go on.
#include "audio/audio.h"
#include "common/console_texts.h"
#include "common/console.h"
#include "drivers/recognise.h"
#include "drivers/utterance.h"

int RecogniseLive(const RecogniserOptions& options, const RecognitionContext& context) {
  UtteranceScratch scratch;
  const std::vector<std::string>& names = context.lexicon.names;
  for (;;) {
    // The wave devices record into the harness's sample buffer.
    const int bytes = RecordAndPlay();
    const int frames = ComputeFeatures(SampleBuffer, static_cast<size_t>(bytes / 2), 0, &scratch);
    std::string mismatch;
    DecisionOptions decision;
    decision.beam = options.beam;
    const Decision d = DecideFrames(context, context.lexicon, frames, decision, &scratch, &mismatch);
    if (!mismatch.empty()) {
      ConsoleFailure("%s", mismatch.c_str());
      return 1;
    }
    if (d.word < 0 && frames <= 0) {
      ConsolePrint("No word can finish (no frames)\n");
    } else if (d.word < 0) {
      ConsolePrint("No word can finish (%d frames)\n", frames);
    } else {
      ConsolePrint("Recognised: %s  (%.4f per frame, %d frames)\n", names[static_cast<size_t>(d.word)].c_str(), d.score,
                   frames);
      if (d.runnerUp >= 0) {
        ConsolePrint("Runner-up: %s  (%.4f per frame, margin %.4f)\n", names[static_cast<size_t>(d.runnerUp)].c_str(),
                     ScorePerFrame(d, d.runnerUp), d.margin);
      } else {
        ConsolePrint("Runner-up: none\n");
      }
      for (int i = 0; i < options.nbest && i < static_cast<int>(d.distinct.size()); ++i) {
        const int w = d.distinct[static_cast<size_t>(i)];
        ConsolePrint("      %2d. %-19s %.4f per frame\n", i + 1, names[static_cast<size_t>(w)].c_str(), ScorePerFrame(d, w));
      }
    }
    ConsolePrint(CONTINUE_PROMPT);
    const int answer = ReadConsoleAnswer();
    if (answer != 'y' && answer != 'Y') return 0;
  }
}
