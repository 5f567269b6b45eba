// The Linux window's libraries, loaded only when a window opens: each is found by its
// versioned name with every function the window uses, and anything missing is named.
#include <gtest/gtest.h>

#include "app/webview.h"

namespace tervan::app {
namespace {

TEST(Window, TheLibrariesLoadByTheirVersionedNamesAndWhatIsMissingIsNamed) {
  WindowLibraries missing = kWindowLibraries, lacking = kWindowLibraries;
  missing.webkit = "libwebkit2gtk-4.1.so.999";
  lacking.jsc = "libc.so.6";  // loads, but has none of the functions asked of it
  struct Case {
    const char* what;
    const WindowLibraries& names;
    std::string want;  // empty: loads
  } cases[] = {
      {"installed", kWindowLibraries, ""},
      {"not installed", missing, "cannot load libwebkit2gtk-4.1.so.999"},
      {"without the functions", lacking, "libc.so.6 lacks jsc_value_is_string"},
  };
  for (const auto& tc : cases) {
    Error err = checkWindowLibraries(tc.names);
    EXPECT_EQ(err ? err.text() : "", tc.want) << tc.what;
  }
}

}  // namespace
}  // namespace tervan::app
