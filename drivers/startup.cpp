// The start-up of both routines, and the analysis of one utterance that both
// run on what they have put in SampleBuffer.
#include <filesystem>
#include <system_error>

#include "common/console_texts.h"
#include "common/console.h"
#include "common/kernel_choice.h"
#include "common/tasks.h"
#include "common/workdir.h"
#include "drivers/drivers.h"
#include "frontend/frontend.h"
#include "models/models.h"
#include "platform/platform.h"

void StartUpTest() {
  // The vector kernel and the task threads: HMM_KERNEL, HMM_CHECK_KERNELS
  // and HMM_THREADS, checked before anything is read.
  ChooseKernelAtStartUp();
  StartTaskThreads();
  if (_getcwd(WorkingDir, WORKING_DIR_LIMIT) == nullptr) {
    // Every path is built on the working directory; with it empty they would
    // name files under the root directory instead.
    ConsolePrint("The working directory cannot be read or is longer than %d characters\n", WORKING_DIR_LIMIT - 1);
    EndProcess(1);
  }
  if (!IsUsableAsPathBase(WorkingDir)) {
    // Its backslash would be read as a separator and lead into another
    // directory's files.
    ConsolePrint("The working directory %s has a backslash in its name, which its paths would take for a separator\n",
                 WorkingDir);
    EndProcess(1);
  }
  AllocModelStore(MODEL_CAPACITY);
  InitFrontEnd();
  char modelDir[MODEL_DIR_SIZE];
  BuildPath(modelDir, sizeof modelDir, "%s\\%s", WorkingDir, MODEL_DIR);
  ConsolePrint(MODEL_DIR_LINE, modelDir);
  LoadModelList(modelDir);
  ConsolePrint(MODELS_LOADED_LINE, ModelCount);
  LoadLexicon();
}

int AnalyseUtterance(int sampleCount, const PreparedRecord* prepared) {
  int frames = ExtractFeatures(SampleBuffer, sampleCount);
  ConsolePrint(FRAME_COUNT_LINE, frames);
  if (frames > 0) ScoreUtterance(frames, prepared);
  ConsolePrint(LIKELIHOODS_DONE_LINE);
  return frames;
}

void StartUpOwnProgram() {
  AllowEveryOpenFile();
  ChooseKernelAtStartUp();
  StartTaskThreads();
  InitFrontEnd();
}

bool ReadCurrentDirectory(std::string* directory) {
  std::error_code error;
  const std::filesystem::path here = std::filesystem::current_path(error);
  if (error) {
    ConsoleFailure("the working directory cannot be read (%s)", error.message().c_str());
    return false;
  }
  *directory = here.string();
  if (!IsUsableAsPathBase(directory->c_str())) {
    // Its backslash would be read as a separator and lead into another
    // directory's files.
    ConsoleFailure("the working directory %s has a backslash in its name, which its paths would take for a separator",
                   directory->c_str());
    return false;
  }
  return true;
}

void PrintConsoleLines(const std::vector<ConsoleLine>& lines, bool quiet) {
  for (const ConsoleLine& line : lines) {
    if (line.warning) ConsoleWarning("%s", line.text.c_str());
    else if (!(quiet && line.inherited)) ConsolePrint("%s", line.text.c_str());
  }
}
