// SPDX-License-Identifier: Apache-2.0
// Terminal column widths of UTF-8 text, for wrapping answers and aligning tables and listings.
#pragma once

#include <cstddef>
#include <string_view>

// The replacement character shown for bytes that are not valid UTF-8.
constexpr char32_t kReplacementCharacter = 0xFFFD;

// Decodes the code point at `*position` and moves past it. A byte that does not start a valid
// UTF-8 sequence (overlong, surrogate, truncated, beyond U+10FFFF) gives kReplacementCharacter
// and moves one byte on, so every input is consumed in at most its length steps.
char32_t nextCodePoint(std::string_view utf8, size_t* position);

// Columns a code point takes on a terminal: 2 for East Asian wide and fullwidth characters and
// most emoji, 0 for combining marks and other zero-width ones (and control characters, which
// callers must not print), 1 otherwise.
int codePointWidth(char32_t codePoint);

// Columns that UTF-8 text takes; an invalid byte counts as one replacement character. Escape
// sequences are not recognised: pass visible text only.
size_t displayWidth(std::string_view utf8);
