// SPDX-License-Identifier: Apache-2.0
// Fuzzes the Markdown renderer: no crash, no hang, and the output holds no control character
// and no escape sequence other than the renderer's own SGR sequences.
//   Built by scripts/bootstrap fuzz; run with scripts/fuzz markdown SECONDS.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "terminal/markdown.h"
#include "terminal/text_width.h"

namespace {

void check(const std::string& out, bool plain)
{
    size_t position = 0;
    while (position < out.size())
    {
        unsigned char byte = static_cast<unsigned char>(out[position]);
        if (byte == 0x1b && !plain && out.compare(position, 2, "\x1b[") == 0)
        {
            size_t end = out.find_first_not_of("0123456789;", position + 2);
            if (end == std::string::npos || out[end] != 'm')
                std::abort();
            position = end + 1;
            continue;
        }
        if (byte < 0x20 && byte != '\n')
            std::abort();
        size_t start = position;
        char32_t codePoint = nextCodePoint(out, &position);
        // The renderer writes only valid UTF-8: a replacement character must be the real one.
        if (codePoint == kReplacementCharacter && out.compare(start, 3, "\xef\xbf\xbd") != 0)
            std::abort();
        if (codePoint >= 0x7F && codePoint < 0xA0)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte picks the width, so narrow and wide layouts are both explored.
    int width = data[0] % 100;
    std::string_view markdown(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string out;
    if (markdownToTerminal(markdown, width, &out))
        check(out, false);
    if (markdownToPlainText(markdown, width, &out))
        check(out, true);
    return 0;
}
