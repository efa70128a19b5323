// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/win32/WinText.h"

std::wstring Widen(const std::string& text)
{
    if (text.empty())
        return {};
    // This first call has no output buffer, so it returns the UTF-16 length; on failure n is 0 and
    // the result stays empty.
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::string Narrow(const wchar_t* text, size_t length)
{
    if (length == 0)
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), n, nullptr, nullptr);
    return out;
}

std::string Narrow(const std::wstring& text)
{
    return Narrow(text.data(), text.size());
}

std::wstring WidePath(const std::string& path)
{
    std::wstring wide = Widen(path);
    for (wchar_t& c : wide)
        if (c == L'/')
            c = L'\\';
    if (wide.compare(0, 4, L"\\\\?\\") == 0 || wide.compare(0, 4, L"\\\\.\\") == 0)
        return wide;
    // MAX_PATH less room for a file name the system appends (as CreateDirectory does).
    if (wide.size() < MAX_PATH - 12)
        return wide;
    // The limit here is MAX_PATH less 12, which is 248: a 247-character path passes as it is,
    // while one of 248 or more goes through PrefixedFullPath.
    return PrefixedFullPath(wide);
}

std::wstring PrefixedFullPath(const std::wstring& wide)
{
    // The prefix turns off the system's own path clean-up, so "." and ".."
    // are resolved first.
    wchar_t small[1];
    // A one-character buffer is too small, so the call returns the size needed, terminating NUL
    // included.
    const DWORD n = GetFullPathNameW(wide.c_str(), 1, small, nullptr);
    if (n == 0)
        return wide;
    std::wstring full(n, L'\0');
    const DWORD got = GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
    // On success, got is the length without the NUL, so got >= n means the result no longer fits,
    // and the path is returned unchanged.
    if (got == 0 || got >= n)
        return wide;
    full.resize(got);
    // A share "\\server\share\x" becomes "\\?\UNC\server\share\x", with its two leading
    // backslashes dropped.
    if (full.compare(0, 2, L"\\\\") == 0)
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

std::string SystemMessage(DWORD error)
{
    wchar_t* buffer = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // n counts the characters written without a terminator, and the system buffer is freed with
    // LocalFree.
    std::string text = n ? Narrow(buffer, n) : std::string();
    if (buffer)
        LocalFree(buffer);
    // The trailing line break, spaces and final full stop are trimmed; a code the system has no
    // text for is named by its number instead.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    if (text.empty())
        text = "system error " + std::to_string(error);
    return text;
}
