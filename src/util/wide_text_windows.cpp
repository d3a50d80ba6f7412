// SPDX-License-Identifier: Apache-2.0
// UTF-8 to and from the UTF-16 of the Windows system calls.
#include "util/wide_text.h"

#include <climits>

#include <windows.h>

// Each direction calls the system twice: once with no output buffer, to learn the length, and once
// to fill a string of exactly that length. Empty input, input of more than INT_MAX units and a
// failed measuring call all give an empty string.
std::wstring wideFromUtf8(std::string_view text)
{
    if (text.empty() || text.size() > INT_MAX)
        return {};
    // An explicit size, where -1 would mean NUL-terminated, keeps embedded NULs and leaves no
    // terminator in the result.
    const int size = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
    return wide;
}

std::string utf8FromWide(std::wstring_view text)
{
    if (text.empty() || text.size() > INT_MAX)
        return {};
    const int size = static_cast<int>(text.size());
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<size_t>(length > 0 ? length : 0), '\0');
    if (length > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), length, nullptr, nullptr);
    return narrow;
}
