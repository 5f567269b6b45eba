// The floor of the Windows start-up figure: a static mingw-w64 program built with the
// same toolchain as the client, that prints the client's first prompt and waits on
// standard input.
#include <iostream>
#include <string>

int main() {
  std::cout << "Nome e cognome: " << std::flush;
  std::string line;
  std::getline(std::cin, line);
  return 0;
}
