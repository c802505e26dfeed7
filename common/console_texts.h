// The console texts of the harness's own routines, letter for letter as the
// harness has always printed them (typos and odd spacing included): people
// and scripts compare the console with earlier runs, so none is ever mended.
// Every routine prints its texts from here; our own programs' messages are
// written where they are printed.
#pragma once

// Start-up and the batch test.
inline constexpr char MODEL_DIR_LINE[] = "%s \n";                                    // the model directory
inline constexpr char MODELS_LOADED_LINE[] = "Model[total=%3d] Loading OK...\n";
inline constexpr char LEXICON_ENTRY_LINE[] = "[%d] %s %d\n";                         // word number, name, model count
inline constexpr char TEST_ENTRY_LINE[] = "[%3d] %s\n";                              // entry number, entry
inline constexpr char FRAME_COUNT_LINE[] = "Total Frame Num (Total feature vector Num)=%d\n";
inline constexpr char LIKELIHOODS_DONE_LINE[] = "State Observation Calculation OK\n";
inline constexpr char RESULT_LINE[] = "Currect Word No=%d(/%d)";                     // correct (always 0), entries
inline constexpr char CONTINUE_PROMPT[] = "Will continue the test (y or Y):";

// Failures. The open failures take the file's path (OpenInputOrEnd).
inline constexpr char LIST_OPEN_FAILURE[] = " %s file open error\n";                // test list, lexicon
inline constexpr char MODEL_LIST_OPEN_FAILURE[] = "Open file models:%s error!\n";
inline constexpr char DEFINITION_OPEN_FAILURE[] = "Open HMM %s error!\n";
inline constexpr char RECORDING_OPEN_FAILURE[] = "Open WaveFile: %s Error!!\n";
inline constexpr char UNKNOWN_TOKEN_LINE[] = "Model:%s Idiot %s \n";                // model name, token in upper case
inline constexpr char STORE_ALLOCATION_FAILURE[] = "HMM Memory allocation error !\n";
inline constexpr char VECTOR_ALLOCATION_FAILURE[] = "CreateVector: Cannot create vector with %d elements";
inline constexpr char LOW_BIN_ALLOCATION_FAILURE[] = "CreateLoBin: Cannot create lowBin array";

// Recording and playback.
inline constexpr char CAPS_LINE[] = "waveInGetDevCaps NO_ERROR\n";
inline constexpr char INPUT_OPEN_FAILURE[] = "\nFail to open waveform input device\n";
inline constexpr char INPUT_OPEN_LINE[] = "WaveOpen Ok x=%d\n";                       // always 0
inline constexpr char INPUT_OPENED_LINE[] = " waveInOpen OK\n";
inline constexpr char RECORD_PROMPT[] = "\nPress enter to start record\n";
inline constexpr char SHORT_BUFFER_LINE[] = "Less!!\n";
inline constexpr char RESET_FAILURE[] = " ERROR\n";
inline constexpr char CLOSE_FAILURE[] = " ERROR=%d\n";
inline constexpr char RECORD_DONE_LINE[] = "Record Done!!\n";
inline constexpr char OUTPUT_OPEN_FAILURE[] = "\nFail to open waveform output device\n";
