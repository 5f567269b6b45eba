// Starts a Windows program under Wine with environment variables set inside Windows
// (Wine sets APPDATA, LOCALAPPDATA and LocalAppData itself from the prefix, whatever
// the Linux environment says), passing the standard handles through.
//   winlaunch.exe NAME=VALUE ... -- program args...
// Exits with the program's exit code.
//   winlaunch.exe --endsession
// Sends log-off (WM_QUERYENDSESSION, then WM_ENDSESSION) to the client's top-level
// window, as Windows does; exits 0 when the window took both.
//   winlaunch.exe --hold FILE MILLISECONDS
// Holds FILE open with no sharing, as a virus scanner can, prints "held" once it does,
// and lets go after the time given; exits 0, or 2 when the file cannot be opened.
#include <windows.h>
#include <shellapi.h>

#include <string>

namespace {

std::wstring Quote(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, L'\\');
  return out + L"\"";
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argc == 2 && std::wstring(argv[1]) == L"--endsession") {
    HWND hwnd = FindWindowW(L"QuilloTervanSession", nullptr);
    if (!hwnd) return 2;
    DWORD_PTR ok = 0;
    if (!SendMessageTimeoutW(hwnd, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_BLOCK, 10000, &ok) || !ok)
      return 3;
    // The client ends its session while handling this; the window may be gone after.
    SendMessageTimeoutW(hwnd, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_BLOCK, 60000, &ok);
    return 0;
  }
  if (argc == 4 && std::wstring(argv[1]) == L"--hold") {
    HANDLE h = CreateFileW(argv[2], GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 2;
    DWORD put = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "held\n", 5, &put, nullptr);
    Sleep(DWORD(_wtoi(argv[3])));
    CloseHandle(h);
    return 0;
  }
  int i = 1;
  for (; i < argc && std::wstring(argv[i]) != L"--"; ++i) {
    std::wstring kv = argv[i];
    size_t eq = kv.find(L'=');
    if (eq == std::wstring::npos) return 125;
    SetEnvironmentVariableW(kv.substr(0, eq).c_str(), kv.substr(eq + 1).c_str());
  }
  if (++i >= argc) return 125;
  std::wstring cmd;
  for (int j = i; j < argc; ++j) cmd += (j > i ? L" " : L"") + Quote(argv[j]);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return 126;
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  return static_cast<int>(code);
}
