#pragma once
// The one seam through which the Windows window reaches a WebView2 runtime. newWindow
// passes the entry points of the pinned loader carried in the exe; only the tests of the
// Windows build pass others (a stand-in runtime compiled into the test program).
#include <windows.h>

#include <WebView2.h>

#include <chrono>
#include <memory>

#include "app/webview.h"

namespace tervan::app {

using createEnvironmentFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                      ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

using availableVersionFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

// The loader's entry points: CreateCoreWebView2EnvironmentWithOptions and
// GetAvailableCoreWebView2BrowserVersionString. Without `create`, `failure` says why the
// loader could not be had.
struct runtimeLoader {
  createEnvironmentFn create = nullptr;
  availableVersionFn version = nullptr;
  HRESULT failure = S_OK;
};

// The window on the runtime that the loader starts, or none: the user has then been told
// through fatal that the runtime is missing, or, when it is there, with the code of the
// step that failed.
// Each step of making the web view (the environment, the controller, every bridge
// script) must complete within `limit`; past it the user is told, as for any failure.
std::unique_ptr<webView> newWindowOn(const runtimeLoader& loader,
                                     std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace tervan::app
