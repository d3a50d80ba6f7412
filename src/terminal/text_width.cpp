// SPDX-License-Identifier: Apache-2.0
// Terminal column widths of UTF-8 text, from the Unicode tables of utf8proc.
#include "terminal/text_width.h"

#include <utf8proc.h>

char32_t nextCodePoint(std::string_view utf8, size_t* position)
{
    size_t at = *position;
    unsigned char first = static_cast<unsigned char>(utf8[at]);
    if (first < 0x80)
    {
        *position = at + 1;
        return first;
    }
    utf8proc_int32_t codePoint = 0;
    utf8proc_ssize_t length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(utf8.data() + at),
                                               static_cast<utf8proc_ssize_t>(utf8.size() - at), &codePoint);
    if (length <= 0)
    {
        *position = at + 1;
        return kReplacementCharacter;
    }
    *position = at + static_cast<size_t>(length);
    return static_cast<char32_t>(codePoint);
}

int codePointWidth(char32_t codePoint)
{
    if (codePoint >= 0x20 && codePoint < 0x7F)
        return 1;
    if (codePoint > 0x10FFFF)
        return 1;
    return utf8proc_charwidth(static_cast<utf8proc_int32_t>(codePoint));
}

size_t displayWidth(std::string_view utf8)
{
    size_t width = 0;
    size_t position = 0;
    while (position < utf8.size())
    {
        unsigned char byte = static_cast<unsigned char>(utf8[position]);
        if (byte >= 0x20 && byte < 0x7F)
        {
            ++width;
            ++position;
            continue;
        }
        width += static_cast<size_t>(codePointWidth(nextCodePoint(utf8, &position)));
    }
    return width;
}
