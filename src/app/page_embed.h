#pragma once
#include <string_view>

namespace tervan::app {

// The assistance page, built into the program from assistance_page.html; it holds the
// nonce placeholder "__TERVAN_NONCE__" once.
std::string_view assistancePage();

}  // namespace tervan::app
