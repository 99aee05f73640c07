// The entry of every test program: the process set up as the launcher's
// own entry sets it up, then the cases.
#include <gtest/gtest.h>

#include "platform/process.h"

int main(int argc, char** argv) {
  platform::ignoreSigpipe();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
