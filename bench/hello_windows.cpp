// The floor of the Windows figures: a static mingw-w64 program built with the same
// toolchain as the client, that prints the client's first prompt and waits on standard
// input. Given a URL (http://host:port/path), it first makes one request there with
// WinHTTP, as the client does, so that its memory holds what the request costs.
#include <windows.h>
#include <winhttp.h>

#include <iostream>
#include <string>

namespace {

bool fetch(const std::wstring& url) {
  URL_COMPONENTS u{};
  u.dwStructSize = sizeof u;
  u.dwHostNameLength = u.dwUrlPathLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), 0, 0, &u)) return false;
  std::wstring host(u.lpszHostName, u.dwHostNameLength), path(u.lpszUrlPath, u.dwUrlPathLength);
  HINTERNET s = WinHttpOpen(L"hello", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
  HINTERNET c = s ? WinHttpConnect(s, host.c_str(), u.nPort, 0) : nullptr;
  HINTERNET r = c ? WinHttpOpenRequest(c, L"GET", path.empty() ? L"/" : path.c_str(), nullptr, nullptr, nullptr, 0)
                  : nullptr;
  bool ok = r && WinHttpSendRequest(r, nullptr, 0, nullptr, 0, 0, 0) && WinHttpReceiveResponse(r, nullptr);
  char buf[4096];
  DWORD n = 0;
  while (ok && WinHttpReadData(r, buf, sizeof buf, &n) && n > 0) {
  }
  for (HINTERNET h : {r, c, s})
    if (h) WinHttpCloseHandle(h);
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
