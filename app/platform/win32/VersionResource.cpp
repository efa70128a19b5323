// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/platform/VersionResource.h"

#include <windows.h>

std::vector<char> GetFileVersionInfo(const std::string& programFile)
{
    DWORD ignored = 0;
    // GetFileVersionInfoSizeA gives 0 when the file has no version resource or cannot be read, so
    // an empty block means "no version info", and VerQueryValue then returns nullopt for it.
    const DWORD size = ::GetFileVersionInfoSizeA(programFile.c_str(), &ignored);
    if (size == 0)
        return {};
    std::vector<char> block(size);
    if (!::GetFileVersionInfoA(programFile.c_str(), 0, size, block.data()))
        return {};
    return block;
}

std::optional<std::string> VerQueryValue(const std::vector<char>& block, const std::string& path)
{
    if (block.empty())
        return std::nullopt;
    void* value = nullptr;
    UINT length = 0;
    if (!::VerQueryValueA(block.data(), path.c_str(), &value, &length) || !value)
        return std::nullopt;
    const char* text = static_cast<const char*>(value);
    // The length may count a terminating NUL, so strnlen stops at the first NUL within length and
    // the string carries no trailing zero.
    return length > 0 ? std::string(text, ::strnlen(text, length)) : std::string();
}

std::string ModuleFileName()
{
    // The buffer is one larger than the size passed and is zero-filled, so it stays terminated
    // even when the path is cut at MAX_PATH.
    char buffer[MAX_PATH + 1] = {};
    const DWORD n = ::GetModuleFileNameA(nullptr, buffer, MAX_PATH);
    return std::string(buffer, n);
}
