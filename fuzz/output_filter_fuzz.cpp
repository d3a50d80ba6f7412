// SPDX-License-Identifier: Apache-2.0
// Fuzzes the filter of the server's output: at a terminal the escape character only starts
// whole SGR sequences and NUL never passes, in plain output the escape character never
// passes, no C1 control passes in either form,
// and a stream cut into pieces (before ASCII bytes) gives what the whole text gives.
//   Built by scripts/bootstrap fuzz; run with scripts/fuzz output_filter SECONDS.
// Input: a byte whose lowest bit chooses the form (1: terminal), a byte that seeds the cuts,
// then the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "terminal/output_filter.h"

namespace {

void check(std::string_view out, std::string_view text, OutputFilter::Mode mode)
{
    if (out.size() > text.size())
        std::abort();
    for (size_t i = 0; i < out.size(); ++i)
    {
        const auto byte = static_cast<unsigned char>(out[i]);
        if (byte == 0xc2 && i + 1 < out.size() && static_cast<unsigned char>(out[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(out[i + 1]) <= 0x9f)
            std::abort();
        if (byte == 0 && mode == OutputFilter::Mode::Terminal)
            std::abort();
        if (byte != 0x1b)
            continue;
        if (mode == OutputFilter::Mode::Plain || i + 1 >= out.size() || out[i + 1] != '[')
            std::abort();
        size_t end = i + 2;
        while (end < out.size() && ((out[end] >= '0' && out[end] <= '9') || out[end] == ';' || out[end] == ':'))
            ++end;
        if (end >= out.size() || out[end] != 'm')
            std::abort();
        i = end;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const auto mode = (data[0] & 1) ? OutputFilter::Mode::Terminal : OutputFilter::Mode::Plain;
    uint32_t seed = data[1];
    const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);

    std::string scratch;
    OutputFilter whole(mode);
    const std::string all(whole.filter(text, scratch));
    check(all, text, mode);

    OutputFilter streamed(mode);
    std::string joined;
    size_t start = 0;
    for (size_t i = 1; i < text.size(); ++i)
    {
        seed = seed * 1103515245u + 12345u;
        if ((seed >> 16) % 3 == 0 && static_cast<unsigned char>(text[i]) < 0x80)
        {
            joined += streamed.filter(text.substr(start, i - start), scratch);
            start = i;
        }
    }
    joined += streamed.filter(text.substr(start), scratch);
    if (joined != all)
        std::abort();
    return 0;
}
