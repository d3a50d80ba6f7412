// SPDX-License-Identifier: Apache-2.0
// Text helpers shared by every layer: white space, ASCII case, line ends, escape sequences.
#include "util/text.h"

void trimWhitespace(std::string& s)
{
    // Both ends are measured before anything is erased. The tail must go first, because erasing
    // the front would shift the bytes and make `end` wrong: for "  a " the scans give end 3 and
    // begin 2, and "a" is left.
    size_t end = s.size();
    while (end > 0 && isWhitespaceByte(s[end - 1]))
        --end;
    size_t begin = 0;
    // For text of nothing but white space `end` is already 0, so this loop does not run and the
    // string ends up empty.
    while (begin < end && isWhitespaceByte(s[begin]))
        ++begin;
    s.erase(end);
    s.erase(0, begin);
}

void toLowerAscii(std::string& s)
{
    for (char& c : s)
    {
        // A plain range test does not depend on the locale, and the bytes of multi-byte UTF-8
        // characters pass through unchanged.
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
}

void removeLineEnd(std::string& line)
{
    if (line.empty() || line.back() != '\n')
        return;
    // The carriage return counts only once a line feed has gone: "a\r\n" gives "a", "a\n\n" gives
    // "a\n".
    line.pop_back();
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
}

void removeByteOrderMark(std::string& text)
{
    if (text.starts_with("\xef\xbb\xbf"))
        text.erase(0, 3);
}

size_t escapeSequenceEnd(std::string_view text, size_t escape)
{
    if (escape + 1 >= text.size())
        return text.size();
    if (text[escape + 1] != '[')
        return escape + 2;
    size_t end = escape + 2;
    // In ESC "[31mX" with the escape at 0, the scan starts at 2, stops at "m" (index 4), and the
    // result is 5.
    while (end < text.size() &&
           !(static_cast<unsigned char>(text[end]) >= 64 && static_cast<unsigned char>(text[end]) <= 126))
        ++end;
    return end < text.size() ? end + 1 : end;
}

bool isHiddenFormatCharacter(char32_t c)
{
    return c == 0x061C || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

void appendCodePointName(std::string& out, char32_t codePoint)
{
    static const char kHexDigits[] = "0123456789ABCDEF";
    out += "<U+";
    // The shift picks the first digit: 12 gives four digits (<U+202E>), 20 gives six (<U+01F600>).
    int shift = codePoint > 0xFFFF ? 20 : 12;
    for (; shift >= 0; shift -= 4)
        out += kHexDigits[(codePoint >> shift) & 0xF];
    out += '>';
}

namespace {

// The hidden format character whose UTF-8 form starts at `i` (lead bytes 0xD8, 0xE2 and 0xEF
// only), and its length in bytes; 0 when there is none.
size_t hiddenFormatCharacterAt(std::string_view text, size_t i, char32_t* codePoint)
{
    const auto byte = static_cast<unsigned char>(text[i]);
    const size_t length = byte == 0xd8 ? 2 : (byte == 0xe2 || byte == 0xef) ? 3 : 0;
    // A character cut off by the end of the text is reported as none, so the caller keeps its
    // bytes.
    if (length == 0 || i + length > text.size())
        return 0;
    // The lead byte gives the top bits and each further byte six more: E2 80 AE goes from 0x2 to
    // 0x80 to 0x202E.
    char32_t value = byte & (length == 2 ? 0x1f : 0x0f);
    for (size_t k = 1; k < length; ++k)
    {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xc0) != 0x80)
            return 0;
        value = (value << 6) | (next & 0x3f);
    }
    if (!isHiddenFormatCharacter(value))
        return 0;
    *codePoint = value;
    // `codePoint` is written only on success; callers must not read it when the result is 0.
    return length;
}

// The choice governs tabs too: Keep and Escape leave a tab as it is, Replace turns it into "?".
enum class LineFeeds
{
    Keep,
    Replace,
    Escape,
};

std::string sanitize(std::string_view text, LineFeeds lineFeeds)
{
    std::string clean;
    clean.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
    {
        auto byte = static_cast<unsigned char>(text[i]);
        // This has to come before the control test below, which would otherwise let the line feed
        // through unescaped.
        if (byte == '\n' && lineFeeds == LineFeeds::Escape)
        {
            clean += "\\n";
            continue;
        }
        if (byte < 0x20 || byte == 0x7f)
        {
            clean += (lineFeeds != LineFeeds::Replace && (byte == '\t' || byte == '\n')) ? text[i] : '?';
            continue;
        }
        char32_t hidden;
        if (const size_t length = hiddenFormatCharacterAt(text, i, &hidden))
        {
            appendCodePointName(clean, hidden);
            // The loop's own ++i steps over the character's last byte.
            i += length - 1;
            continue;
        }
        // A C1 control would start an escape sequence on terminals that read 8-bit controls.
        if (byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(text[i + 1]) <= 0x9f)
        {
            clean += '?';
            ++i;
            continue;
        }
        clean += text[i];
    }
    return clean;
}

} // namespace

std::string sanitizeForTerminal(std::string_view text, bool keepLineBreaks)
{
    return sanitize(text, keepLineBreaks ? LineFeeds::Keep : LineFeeds::Replace);
}

std::string sanitizeForMessage(std::string_view text)
{
    return sanitize(text, LineFeeds::Escape);
}

std::string escapeLineFeeds(std::string_view text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text)
    {
        // A backslash already in the text is not doubled, so the result cannot be turned back
        // unambiguously.
        if (c == '\n')
            escaped += "\\n";
        else
            escaped += c;
    }
    return escaped;
}

void appendUtf8(std::string& out, char32_t codePoint)
{
    if (codePoint < 0x80)
    {
        out += static_cast<char>(codePoint);
    }
    else if (codePoint < 0x800)
    {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
    else if (codePoint < 0x10000)
    {
        // U+20AC, for instance, splits into 0x2, 0x02 and 0x2C, which gives E2 82 AC.
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
    else
    {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}
