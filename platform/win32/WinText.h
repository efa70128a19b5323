// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Text at the Win32 boundary: the platform interfaces take and give UTF-8;
// the system's wide-character calls take UTF-16. Every Win32 call of the
// platform layer goes through these, so a folder named in Greek or Chinese
// letters works whatever the ANSI code page is. Only for files of win32/.
#include <string>

#include <windows.h>

// UTF-8 to UTF-16 and back; invalid sequences become U+FFFD.
std::wstring Widen(const std::string& text);
std::string Narrow(const std::wstring& text);
std::string Narrow(const wchar_t* text, size_t length);

// A file-system path for the wide calls: "/" turned into "\", and an
// absolute path longer than the classic MAX_PATH limit given the "\\?\"
// prefix (or "\\?\UNC\" for a share), which lifts the limit. Relative paths
// and device names ("\\.\E:") are left as they are.
std::wstring WidePath(const std::string& path);

// The absolute form of a wide path with the "\\?\" prefix (or "\\?\UNC\"),
// "." and ".." resolved; the path as it was when the system cannot tell.
std::wstring PrefixedFullPath(const std::wstring& wide);

// The system's message for an error code, without the line break at its end.
std::string SystemMessage(DWORD error);
