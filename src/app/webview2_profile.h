#pragma once
// The window's web-view profile (WebView2's user data folder), passed explicitly:
// WebView2's own default would be beside the exe (Downloads). Windows build only.
#include <string>

#include "base/error.h"

namespace tervan::app {

// A folder named like the executable file in roaming application data. An exe that
// lies in roaming application data itself would have that very name: the folder then
// gets a suffix.
Result<std::string> profileFolder();
// Removes a profile folder, but only one the runtime made (it holds "EBWebView"): a
// folder of the user's that happens to bear the exe's name is never touched.
Error removeProfile(const std::string& dir);

}  // namespace tervan::app
