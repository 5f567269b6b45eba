/*
 * Hands the arguments after the program name to run().
 */
#include <string>
#include <vector>

#include "app/main.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return tervan::app::run(argc > 0 ? argv[0] : "quillo-tervan", args);
}
