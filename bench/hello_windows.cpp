// The floor of the Windows figures: a static mingw-w64 program built with the same
// toolchain as the client, that prints the client's first prompt and waits on standard
// input. Given a URL (http://host:port/path), it first makes one request there with
// WinHTTP, as the client does, so that its memory holds what the request costs. WinHTTP
// is loaded at run time, as the client loads it: imported, it would load at every start
// and make the start-up floor slower than the client.
#include <windows.h>
#include <winhttp.h>

#include <iostream>
#include <string>

namespace {

template <typename F>
F from(HMODULE lib, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(lib, name)));
}

bool fetch(const std::wstring& url) {
  HMODULE lib = LoadLibraryExW(L"winhttp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!lib) return false;
  auto crack = from<decltype(&WinHttpCrackUrl)>(lib, "WinHttpCrackUrl");
  auto open = from<decltype(&WinHttpOpen)>(lib, "WinHttpOpen");
  auto connect = from<decltype(&WinHttpConnect)>(lib, "WinHttpConnect");
  auto request = from<decltype(&WinHttpOpenRequest)>(lib, "WinHttpOpenRequest");
  auto send = from<decltype(&WinHttpSendRequest)>(lib, "WinHttpSendRequest");
  auto receive = from<decltype(&WinHttpReceiveResponse)>(lib, "WinHttpReceiveResponse");
  auto read = from<decltype(&WinHttpReadData)>(lib, "WinHttpReadData");
  auto close = from<decltype(&WinHttpCloseHandle)>(lib, "WinHttpCloseHandle");
  if (!crack || !open || !connect || !request || !send || !receive || !read || !close) return false;
  URL_COMPONENTS u{};
  u.dwStructSize = sizeof u;
  u.dwHostNameLength = u.dwUrlPathLength = static_cast<DWORD>(-1);
  if (!crack(url.c_str(), 0, 0, &u)) return false;
  std::wstring host(u.lpszHostName, u.dwHostNameLength), path(u.lpszUrlPath, u.dwUrlPathLength);
  HINTERNET s = open(L"hello", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
  HINTERNET c = s ? connect(s, host.c_str(), u.nPort, 0) : nullptr;
  HINTERNET r = c ? request(c, L"GET", path.empty() ? L"/" : path.c_str(), nullptr, nullptr, nullptr, 0) : nullptr;
  bool ok = r && send(r, nullptr, 0, nullptr, 0, 0, 0) && receive(r, nullptr);
  char buf[4096];
  DWORD n = 0;
  while (ok && read(r, buf, sizeof buf, &n) && n > 0) {
  }
  for (HINTERNET h : {r, c, s})
    if (h) close(h);
  return ok;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc > 1 && !fetch(argv[1])) return 1;
  std::cout << "Nome e cognome: " << std::flush;
  std::string line;
  std::getline(std::cin, line);
  return 0;
}
