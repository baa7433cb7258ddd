#pragma once
// The Windows headers for the Win32 backend's own files, with the macros that
// would rename the framework's calls (SendMessage -> SendMessageW, ...) undone.
// Texts are UTF-8 inside the program and UTF-16 only here, at the boundary.
#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#undef SendMessage
#undef PostMessage
#undef MessageBox
#undef GetWindowText
#undef SetWindowText
#undef DrawText
#undef LoadString
#undef GetProfileString
#undef GetProfileInt
#undef WriteProfileString
#undef GetPrivateProfileString

#include <string>
#include <string_view>

namespace fw::win32 {

// Invalid UTF-8 becomes U+FFFD, as the Qt backend shows it.
std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

} // namespace fw::win32
