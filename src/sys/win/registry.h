#pragma once
// Windows build only. Text values of the registry.
#include <windows.h>

#include <string>

namespace tervan::sys::win {

// The text of a value of type REG_SZ or REG_EXPAND_SZ of an open key, as stored, or
// with `expand` the variables of a REG_EXPAND_SZ value expanded from the environment;
// empty when the value is missing, of another type or cannot be expanded.
std::wstring RegistryText(HKEY key, const wchar_t* name, bool expand = false);

}  // namespace tervan::sys::win
