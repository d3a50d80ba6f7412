// SPDX-License-Identifier: Apache-2.0
// JSON as text: string literals for output meant for other programs, and values taken from a
// message exactly as the server wrote them.
#include "util/json_text.h"

#include <cstdint>

#include "util/text.h"

namespace {

// The code point of the UTF-8 sequence at `at` and its length; 0 when it is not valid UTF-8
// (a stray, overlong or surrogate form, or one cut short).
size_t decodeUtf8(std::string_view text, size_t at, char32_t& codePoint)
{
    const auto lead = static_cast<unsigned char>(text[at]);
    size_t length = 0;
    char32_t value = 0;
    char32_t smallest = 0;
    // C0 and C1 could only start overlong forms of ASCII, and F5 upwards only values above 10FFFF,
    // so neither counts as a lead byte; nor does a stray continuation byte (80 to BF).
    if (lead >= 0xC2 && lead <= 0xDF)
    {
        length = 2;
        value = lead & 0x1F;
        smallest = 0x80;
    }
    else if (lead >= 0xE0 && lead <= 0xEF)
    {
        length = 3;
        value = lead & 0x0F;
        smallest = 0x800;
    }
    else if (lead >= 0xF0 && lead <= 0xF4)
    {
        length = 4;
        value = lead & 0x07;
        smallest = 0x10000;
    }
    else
        return 0;
    // Must come before the loop, which reads `length` bytes without looking at the end again.
    if (at + length > text.size())
        return 0;
    for (size_t i = 1; i < length; ++i)
    {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: C3 BC gives (3 << 6) | 3C = FC.
        value = (value << 6) | (next & 0x3F);
    }
    // The lead byte alone does not rule these out: E0 80 80 decodes to 0 (overlong), ED A0 80 to
    // D800 (a surrogate) and F4 90 80 80 to 110000.
    if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    codePoint = value;
    return length;
}

void appendUnicodeEscape(std::string& out, char32_t codePoint)
{
    static const char kHexDigits[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += kHexDigits[(codePoint >> shift) & 0xF];
}

// The end of the string literal whose opening quote is at `at`.
size_t stringEnd(std::string_view text, size_t at)
{
    for (size_t i = at + 1; i < text.size(); ++i)
    {
        // Skipping the byte after a backslash keeps an escaped quote from ending the literal, and
        // keeps the second backslash of a pair from escaping the quote after it.
        if (text[i] == '\\')
            ++i;
        else if (text[i] == '"')
            return i + 1;
    }
    return text.size();
}

size_t skipWhitespace(std::string_view text, size_t at)
{
    while (at < text.size() && isWhitespaceByte(text[at]))
        ++at;
    return at;
}

// The end of the value that starts at `at`: a string, a nested object or array (counted, not
// recursed into), or a literal or number up to the next delimiter.
size_t valueEnd(std::string_view text, size_t at)
{
    if (at >= text.size())
        return at;
    if (text[at] == '"')
        return stringEnd(text, at);
    if (text[at] == '{' || text[at] == '[')
    {
        // One count serves braces and brackets alike, as valid JSON pairs them correctly. The
        // opening one at `at` makes it 1 first, so the decrement cannot go below zero.
        size_t depth = 0;
        for (size_t i = at; i < text.size(); ++i)
        {
            const char c = text[i];
            // Brackets inside a string must not count. The result is one less than the string's
            // end because the loop's own increment follows.
            if (c == '"')
                i = stringEnd(text, i) - 1;
            else if (c == '{' || c == '[')
                ++depth;
            else if ((c == '}' || c == ']') && --depth == 0)
                return i + 1;
        }
        return text.size();
    }
    size_t i = at;
    while (i < text.size() && !isWhitespaceByte(text[i]) && text[i] != ',' && text[i] != '}' && text[i] != ']')
        ++i;
    return i;
}

} // namespace

void appendJsonOutputString(std::string& out, std::string_view text)
{
    out += '"';
    for (size_t i = 0; i < text.size();)
    {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80)
        {
            switch (byte)
            {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (byte < 0x20 || byte == 0x7F)
                    appendUnicodeEscape(out, byte);
                else
                    out += static_cast<char>(byte);
            }
            ++i;
            continue;
        }
        char32_t codePoint = 0;
        const size_t length = decodeUtf8(text, i, codePoint);
        // Only one byte is given up, so decoding starts afresh at the next: ED A0 80 becomes three
        // U+FFFD, and a valid character after a bad byte is kept.
        if (length == 0)
        {
            appendUnicodeEscape(out, 0xFFFD);
            ++i;
            continue;
        }
        // ASCII was dealt with above, so the first test catches just the C1 controls, 80 to 9F.
        if (codePoint <= 0x9F || isHiddenFormatCharacter(codePoint))
            appendUnicodeEscape(out, codePoint);
        else
            out.append(text.substr(i, length));
        i += length;
    }
    out += '"';
}

// Walks the members of the outermost object only; valueEnd steps over nested values whole, so a
// key inside one is never compared. The result is a view into `objectText` and lives no longer
// than that text's storage.
std::optional<std::string_view> jsonMemberText(std::string_view objectText, std::string_view key)
{
    size_t at = skipWhitespace(objectText, 0);
    if (at >= objectText.size() || objectText[at] != '{')
        return std::nullopt;
    std::optional<std::string_view> found;
    at = skipWhitespace(objectText, at + 1);
    while (at < objectText.size() && objectText[at] == '"')
    {
        const size_t keyEnd = stringEnd(objectText, at);
        // Drops both quotes: `keyEnd` is one past the closing one. The name is compared undecoded,
        // which is why a key written with escapes does not match.
        const std::string_view name = objectText.substr(at + 1, keyEnd - at - 2);
        at = skipWhitespace(objectText, keyEnd);
        if (at >= objectText.size() || objectText[at] != ':')
            return std::nullopt;
        at = skipWhitespace(objectText, at + 1);
        const size_t end = valueEnd(objectText, at);
        // No early exit here: a later member of the same name overwrites the earlier one, so
        // {"data":1,"data":null} gives null.
        if (name == key)
            found = objectText.substr(at, end - at);
        at = skipWhitespace(objectText, end);
        if (at < objectText.size() && objectText[at] == ',')
            at = skipWhitespace(objectText, at + 1);
    }
    return found;
}

// Strings are copied whole, white space included. Elsewhere it can go, because in valid JSON
// punctuation also separates the tokens; in invalid text such as "1 2" two numbers would run
// together.
std::string compactJsonText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();)
    {
        if (text[i] == '"')
        {
            const size_t end = stringEnd(text, i);
            out.append(text.substr(i, end - i));
            i = end;
        }
        else
        {
            if (!isWhitespaceByte(text[i]))
                out += text[i];
            ++i;
        }
    }
    return out;
}

// Returns a new reference that the caller must release, or null.
json_t* parseJsonText(std::string_view text)
{
    json_t* value = json_loadb(text.data(), text.size(), JSON_ALLOW_NUL, nullptr);
    // Only a second attempt, because the flag turns every integer of the message into a real, and
    // those beyond 2^53 may lose digits. Text that is not JSON fails both times.
    if (value == nullptr)
        value = json_loadb(text.data(), text.size(), JSON_ALLOW_NUL | JSON_DECODE_INT_AS_REAL, nullptr);
    return value;
}
