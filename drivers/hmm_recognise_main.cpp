// The recogniser: the word of every recording of the test list in the current
// directory, or of each live utterance (hmm_recognise --help).
#include "drivers/recognise.h"

int main(int argc, char** argv) { return RunRecogniser(argc, argv); }
