#include <windows.h>

#include <mutex>
#include <thread>

#include "sys/program/signals.h"

#include "base/detached.h"

namespace tervan::sys {

namespace {

std::function<void()>* g_handler = nullptr;
std::once_flag g_once;

// Every end request funnels here; a second one waits for the first, which ends the process.
void EndRequested() {
  std::call_once(g_once, [] { (*g_handler)(); });
}

BOOL WINAPI OnConsoleEvent(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      startDetached(EndRequested);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      EndRequested();  // the process goes when this returns
      return TRUE;
    default:
      return FALSE;
  }
}

LRESULT CALLBACK SessionWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_QUERYENDSESSION:
      // Ask Windows to wait: the session must be ended and reported first.
      ShutdownBlockReasonCreate(hwnd, L"Chiusura della sessione di assistenza in corso");
      return TRUE;
    case WM_ENDSESSION:
      if (wp) EndRequested();
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

// A top-level window that is never shown: a program without a console hears log-off
// and shutdown only as messages to its top-level windows.
void SessionWindowThread() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = SessionWindowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"QuilloTervanSession";
  RegisterClassExW(&wc);
  HWND hwnd = CreateWindowExW(0, wc.lpszClassName, L"Quillo Tervan", WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                              nullptr, wc.hInstance, nullptr);
  if (!hwnd) return;
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

}  // namespace

void OnEndRequest(std::function<void()> handler) {
  g_handler = new std::function<void()>(std::move(handler));  // lives as long as the process
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  startDetached(SessionWindowThread);
}

}  // namespace tervan::sys
