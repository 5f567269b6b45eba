/*
 * Implements the same test helpers with Win32 and Winsock, including what is needed to start a
 * Linux program under Wine. Functions that may be the first to use Winsock initialise it through a
 * shared once-only step; the others work on sockets those functions made. Winsock's own failure
 * values are turned into kNoSocket, false or a non-positive count, so the code above them needs no
 * platform cases.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <mutex>

#include "support.h"
#include "sys/win/wide.h"

namespace tervan::testing {

// Under Wine, CreateProcess runs a Linux program as it is (its standard streams are
// not ours, hence the Console's --url-file).
Error StartProgram(const std::string& program, const std::vector<std::string>& args) {
  // Each part is put in quotes so that a space in a path or argument does not split it.
  // CreateProcessW may write to the command line, hence the modifiable buffer from data().
  std::wstring cmd = L"\"" + sys::Widen(HostPath(program)) + L"\"";
  for (const auto& a : args) cmd += L" \"" + sys::Widen(a) + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return Error::New("cannot start " + program + ": error " + std::to_string(GetLastError()));
  // Closing the handles does not end the program; it only gives up this process's hold on it.
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return {};
}

// Wine shows the Unix root as drive Z:, so "/tmp/a" becomes "Z:\tmp\a". Paths that are empty or do
// not begin with a slash pass through unchanged.
std::string HostPath(const std::string& unixPath) {
  if (unixPath.empty() || unixPath[0] != '/') return unixPath;
  std::string p = "Z:" + unixPath;
  for (char& c : p)
    if (c == '/') c = '\\';
  return p;
}

bool UnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  // Wine's ntdll exports this function and that of Windows does not, so its presence is the
  // answer.
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

void SleepMs(int ms) { Sleep(static_cast<DWORD>(ms)); }

namespace {
// Winsock calls fail until WSAStartup has run. call_once makes this work from several threads at
// once, and later calls cost almost nothing.
void startup() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA d;
    WSAStartup(MAKEWORD(2, 2), &d);
  });
}
sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<u_short>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}
}  // namespace

std::string MachineName() {
  // gethostname belongs to Winsock here, so it needs the start-up too.
  startup();
  char host[256] = {};
  return gethostname(host, sizeof host - 1) == 0 ? host : "";
}

Socket Listen(int& port) {
  startup();
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = loopback(0);
  int len = sizeof a;
  if (s == INVALID_SOCKET || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 16) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (s != INVALID_SOCKET) closesocket(s);
    return kNoSocket;
  }
  port = ntohs(a.sin_port);
  return static_cast<Socket>(s);
}

Socket Accept(Socket s) {
  SOCKET c = accept(static_cast<SOCKET>(s), nullptr, nullptr);
  return c == INVALID_SOCKET ? kNoSocket : static_cast<Socket>(c);
}

Socket Connect(int port) {
  startup();
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = loopback(port);
  if (s != INVALID_SOCKET && connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return static_cast<Socket>(s);
  if (s != INVALID_SOCKET) closesocket(s);
  return kNoSocket;
}

int Read(Socket s, char* buf, int n) { return recv(static_cast<SOCKET>(s), buf, n, 0); }

int Readable(Socket a, Socket b, int ms) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(static_cast<SOCKET>(a), &set);
  if (b != kNoSocket) FD_SET(static_cast<SOCKET>(b), &set);
  // select takes seconds and microseconds apart: 50 ms becomes 0 s and 50000 µs. Its first
  // argument is ignored by Winsock. A closed connection counts as readable, and Read then reports
  // the end.
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  if (select(0, &set, nullptr, nullptr, &tv) <= 0) return 0;
  return (FD_ISSET(static_cast<SOCKET>(a), &set) ? 1 : 0) | (b != kNoSocket && FD_ISSET(static_cast<SOCKET>(b), &set) ? 2 : 0);
}

bool WriteAll(Socket s, std::string_view data) {
  while (!data.empty()) {
    int n = send(static_cast<SOCKET>(s), data.data(), static_cast<int>(data.size()), 0);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void Close(Socket s) { closesocket(static_cast<SOCKET>(s)); }

}  // namespace tervan::testing
