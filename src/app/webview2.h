#pragma once
// The one seam through which the Windows window reaches a WebView2 runtime. newWindow
// passes the entry point of the pinned loader carried in the exe; only the tests of the
// Windows build pass another (a stand-in runtime compiled into the test program).
#include <windows.h>

#include <WebView2.h>

#include <memory>

#include "app/webview.h"

namespace tervan::app {

using createEnvironmentFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                      ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

// The window on the runtime that `create` starts, or none (the user has then been told
// through fatal). None for a null `create` as well: that is the missing runtime.
std::unique_ptr<webView> newWindowOn(createEnvironmentFn create);

}  // namespace tervan::app
