#pragma once
// The window's web-view profile (WebView2's user data folder). It lives beside the
// client's other state in local application data, under one name whatever the exe is
// called: roaming application data is often redirected to a file server, where the
// runtime's files must not be, and a folder named after the exe gave every copy a
// browser saved ("quillo-tervan (1).exe") a profile of its own. Windows build only.
#include <string>

#include "base/error.h"

namespace tervan::app {

// The profile folder, in the state directory (made if need be; the folder itself is
// left to the runtime).
Result<std::string> profileFolder();
// Removes a profile folder, but only one the runtime made (it holds "EBWebView"): a
// folder of the user's that happens to bear such a name is never touched.
Error removeProfile(const std::string& dir);

}  // namespace tervan::app
