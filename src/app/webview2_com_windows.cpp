#if defined(TERVAN_WEBVIEW2)
#include "app/webview2_com.h"

#include <objbase.h>

#include <algorithm>

#include "sys/files/fs.h"

namespace tervan::app::com {

HRESULT lastError(HRESULT otherwise) {
  DWORD e = GetLastError();
  return e ? HRESULT_FROM_WIN32(e) : otherwise;
}

HRESULT failureOf(const Error& err, HRESULT otherwise) {
  uint32_t code = sys::SystemCode(err);
  return code ? HRESULT_FROM_WIN32(code) : otherwise;
}

std::wstring taken(LPWSTR s) {
  std::wstring out = s ? s : L"";
  CoTaskMemFree(s);
  return out;
}

HRESULT pumpUntil(const bool& done, std::chrono::steady_clock::time_point deadline) {
  using namespace std::chrono;
  MSG m;
  while (!done) {
    auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count() + 1;
    if (left <= 1) return kTimedOut;
    DWORD wait = static_cast<DWORD>(std::min<long long>(left, 60'000));
    if (MsgWaitForMultipleObjectsEx(0, nullptr, wait, QS_ALLINPUT, MWMO_INPUTAVAILABLE) == WAIT_TIMEOUT) continue;
    while (!done && PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (m.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(m.wParam));  // leave the quit for the real loop
        return E_ABORT;
      }
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
  }
  return S_OK;
}

}  // namespace tervan::app::com
#endif
