// The test programs' main: GoogleTest with the plug-in file to load taken
// from QB_PLUGIN, or the one this build made.
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
