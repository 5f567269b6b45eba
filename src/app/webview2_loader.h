#pragma once
// The pinned WebView2 loader (WebView2Loader.dll) that travels inside the exe. It is
// written to the private state directory, checked against its SHA-256 while nobody
// else may write it, and loaded from that full path, so that no DLL is ever taken
// from the exe's own folder. Windows build with the WebView2 SDK only.
#include "app/webview2.h"

namespace tervan::app {

// The loader's entry points, from a verified copy in the state directory; loaded once
// and kept for the life of the process. Copies that other builds left there go.
const runtimeLoader& loadLoader();

}  // namespace tervan::app
