// The live test program: records, plays back and analyses utterances from
// the wave devices until the user declines to go on.
#include "drivers/drivers.h"

int main() {
  RunLiveTest();
  return 0;
}
