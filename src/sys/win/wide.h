#pragma once
// UTF-8 <-> UTF-16 at Win32 calls (Windows build only).
#include <string>
#include <string_view>

namespace tervan::sys {

std::wstring Widen(std::string_view s);
std::string Narrow(std::wstring_view s);

}  // namespace tervan::sys
