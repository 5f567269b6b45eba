// The entry of a window test program. A program that ends half-way with exit code 0
// (an exit somewhere in the code under test, say) would otherwise pass: CTest takes the
// line printed here after the last test, and only when every test passed, as the proof
// that the program got to its end. A run of this program started by one of its own tests
// (with TERVAN_WINDOW_TEST_CHILD set) never prints it, so that its line cannot stand in
// for the parent's.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  if (rc == 0 && !std::getenv("TERVAN_WINDOW_TEST_CHILD")) {
    std::printf("window tests: all ran to their end\n");
    std::fflush(stdout);
  }
  return rc;
}
