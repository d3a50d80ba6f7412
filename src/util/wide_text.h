// SPDX-License-Identifier: Apache-2.0
// UTF-8 to and from the UTF-16 of the Windows system calls (used by the *_windows.cpp files).
#pragma once

#include <string>
#include <string_view>

// Malformed UTF-8 becomes U+FFFD.
std::wstring wideFromUtf8(std::string_view text);

// Unpaired surrogates become U+FFFD.
std::string utf8FromWide(std::wstring_view text);
