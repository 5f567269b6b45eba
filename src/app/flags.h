#pragma once
// The command line: four boolean flags, parsed as the usual single/double-dash
// flag syntax with the exact complaints and usage listing users of it expect.
#include <string>
#include <vector>

namespace tervan::app {

struct Flags {
  bool reap = false;
  bool version = false;
  bool cli = false;
  bool probe = false;
};

struct ParsedFlags {
  Flags flags;
  int exit_code = -1;  // -1: go on; 0: help was asked; 2: malformed command line
  std::string output;  // what to write to standard error when exit_code >= 0
};

// args are the arguments after the program name; program is the program path.
ParsedFlags ParseFlags(const std::string& program, const std::vector<std::string>& args);

}  // namespace tervan::app
