#pragma once
// The window host: one window holding the assistance page, joined to the controller by
// the nonce-guarded script bridge in one direction and the render hook in the other.
#include <functional>
#include <memory>
#include <string>

#include "app/webview.h"
#include "session/controller.h"

namespace tervan::app {

using webViewFactory = std::function<std::unique_ptr<webView>()>;

// Serves the page in a new window until it is closed; on the calling thread, which must
// be the process's first. True when it took charge of the user interface: always on
// Windows (a window that cannot be made has been reported), false on Linux without a
// display. The controller's Render is left pointing at the host, which then drops views.
bool runUI(session::Controller& c);
bool runUI(session::Controller& c, const webViewFactory& newView);

// The page's question about system permissions: there are none to ask for here.
std::string permStatus();

}  // namespace tervan::app
