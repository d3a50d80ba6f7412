// SPDX-License-Identifier: Apache-2.0
// Text helpers shared by every layer: white space, ASCII case, line ends, escape sequences.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Space, tab, carriage return and line feed: the only bytes the program trims or splits at.
constexpr bool isWhitespaceByte(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Removes white space at both ends.
void trimWhitespace(std::string& s);

// Maps only the ASCII letters A to Z to lower case.
void toLowerAscii(std::string& s);

// Removes one line end ("\n" or "\r\n") at the end of the text; a lone "\r" is text.
void removeLineEnd(std::string& line);

// Removes the UTF-8 byte-order mark that some editors put at the start of a file.
void removeByteOrderMark(std::string& text);

// The end (one past the last byte) of the terminal escape sequence that starts with the escape
// character at `escape`: a control sequence (ESC "[" ... up to its final byte, 64 to 126;
// bytes of 128 and above never end it) or a two-byte escape. An unterminated sequence ends
// with the text.
size_t escapeSequenceEnd(std::string_view text, size_t escape);

// Appends the UTF-8 form of a code point (up to U+10FFFF).
void appendUtf8(std::string& out, char32_t codePoint);

// Bidirectional formatting and zero-width characters (U+061C, U+200B to U+200F, U+202A to
// U+202E, U+2060 to U+2064, U+2066 to U+2069, U+FEFF): a terminal shows nothing of them, and
// the bidirectional ones reorder what follows ("bidi" U+202E "txt.exe" reads "bidiexe.txt").
bool isHiddenFormatCharacter(char32_t codePoint);

// Appends the code point's name as shown in place of a hidden character: "<U+202E>".
void appendCodePointName(std::string& out, char32_t codePoint);

// Server text made harmless for a terminal: C0 control characters (except tab and line feed
// when `keepLineBreaks` is set), DEL, the escape character and the C1 controls (U+0080 to
// U+009F, as UTF-8) become "?", and hidden format characters are shown by name ("<U+202E>").
// Everything else, invalid UTF-8 included, is kept.
std::string sanitizeForTerminal(std::string_view text, bool keepLineBreaks = true);

// Server text inside one of the program's own messages: as sanitizeForTerminal, but a line feed
// is shown as "\n", so that the server cannot start a line of its choosing.
std::string sanitizeForMessage(std::string_view text);

// The text with each line feed written as "\n": server text taken into an error text that the
// program may extend with lines of its own.
std::string escapeLineFeeds(std::string_view text);
