// The fixed names of a working directory. Every input of the system is found
// under the current working directory by one of these names; test-list
// entries name the recordings.
#pragma once

inline constexpr char MODEL_LIST_FILE[] = "rcdmodel";                 // model count, then model names
inline constexpr char MODEL_DIR[] = "HMM_model";                      // one definition file per model name
inline constexpr char LEXICON_FILE[] = "name_num40-200408-sil.txt";   // words spelled as model indices
inline constexpr char TEST_LIST_FILE[] = "testwavefilelist.txt";      // recordings of the batch test
