// SPDX-License-Identifier: Apache-2.0
// UTF-8 to UTF-16 and back for the system's calls: characters outside the first plane as
// surrogate pairs, and damaged text as U+FFFD rather than dropped or cut short.
#include "util/wide_text.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(WideText, ConvertsBothWaysAndReplacesWhatIsDamaged)
{
    const struct
    {
        std::string utf8;
        std::wstring wide;
        std::string back; // utf8 after the round trip
    } cases[] = {
        {"", L"", ""},
        {"C:\\Users\\J\u00fcrg\\orvshell", L"C:\\Users\\J\u00fcrg\\orvshell", "C:\\Users\\J\u00fcrg\\orvshell"},
        {"\xf0\x9f\x93\xa1 x", L"\xd83d\xdce1 x", "\xf0\x9f\x93\xa1 x"},
        {std::string("a\0b", 3), std::wstring(L"a\0b", 3), std::string("a\0b", 3)},
        {"a\xff"
         "b",
         L"a\xfffd"
         "b",
         "a\xef\xbf\xbd"
         "b"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(wideFromUtf8(c.utf8), c.wide) << c.utf8;
        EXPECT_EQ(utf8FromWide(c.wide), c.back) << c.utf8;
    }
    // A lone surrogate has no UTF-8 form.
    EXPECT_EQ(utf8FromWide(std::wstring(L"x\xd83d"
                                        L"y")),
              "x\xef\xbf\xbdy");
}

} // namespace
