// The floor of the start-up and memory figures: a program built with the same
// toolchain and linked with the same libraries as the client (libstdc++, libcurl), that
// prints the client's first prompt and waits on standard input. Given a URL, it first
// makes one request there with the system's trust store, as the client's first
// Console call does (a refused certificate still loads the store and runs TLS).
#include <curl/curl.h>

#include <iostream>
#include <string>

int main(int argc, char** argv) {
  if (argc > 1) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURL* c = curl_easy_init();
    curl_easy_setopt(c, CURLOPT_URL, argv[1]);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t n, void*) { return size * n; });
    curl_easy_perform(c);
    curl_easy_cleanup(c);
  }
  std::cout << "Nome e cognome: " << std::flush;
  std::string line;
  std::getline(std::cin, line);
  return 0;
}
