// The batch test: every recording of the test list in the current directory.
#include "drivers/drivers.h"

int main(int, char**) {
  RunBatchTest();
  return 0;
}
