// newWindow on Windows, run under Wine, which has no WebView2 runtime: the user is told
// (MessageBoxW returns at once without a display) and no window is made, without
// hanging. The loader it used is the verified copy in the state directory; a DLL
// planted beside the exe is never taken.
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/webview.h"
#include "sys/program/env.h"
#include "sys/win/wide.h"

namespace tervan::app {
namespace {

[[maybe_unused]] std::wstring lower(std::wstring s) {
  for (auto& c : s) c = static_cast<wchar_t>(towlower(c));
  return s;
}

// Full paths of this process's modules whose file name starts with `prefix`.
[[maybe_unused]] std::vector<std::wstring> modulesNamed(const std::wstring& prefix) {
  std::vector<std::wstring> out;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, GetCurrentProcessId());
  if (snap == INVALID_HANDLE_VALUE) return out;
  MODULEENTRY32W m{};
  m.dwSize = sizeof m;
  for (BOOL ok = Module32FirstW(snap, &m); ok; ok = Module32NextW(snap, &m))
    if (lower(m.szModule).starts_with(lower(prefix))) out.push_back(m.szExePath);
  CloseHandle(snap);
  return out;
}

TEST(Window, WithoutTheWebView2RuntimeNewWindowTellsTheUserAndMakesNone) {
#if !defined(TERVAN_WEBVIEW2)
  GTEST_SKIP() << "WebView2 SDK not restored: this build has no window host";
#else
  wchar_t exe[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, exe, MAX_PATH), 0u);
  std::wstring planted = std::wstring(exe).substr(0, std::wstring(exe).find_last_of(L'\\') + 1) + L"WebView2Loader.dll";
  { std::ofstream(std::filesystem::path(planted), std::ios::binary) << "MZ planted"; }

  EXPECT_EQ(newWindow(), nullptr);
  EXPECT_TRUE(kNoWindowTold);

  DeleteFileW(planted.c_str());
  std::wstring state = lower(sys::Widen(sys::Getenv("LOCALAPPDATA")) + L"\\it.quillo.tervan\\webview2\\");
  auto loaders = modulesNamed(L"WebView2Loader");
  ASSERT_EQ(loaders.size(), 1u) << "the loader was not loaded";
  EXPECT_TRUE(lower(loaders[0]).starts_with(state)) << sys::Narrow(loaders[0]);
#endif
}

}  // namespace
}  // namespace tervan::app
