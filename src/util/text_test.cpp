// Text helpers: making server text harmless for the terminal.
#include "util/text.h"

#include <gtest/gtest.h>

namespace {

struct SanitizeCase
{
    std::string text;
    bool keepLineBreaks;
    std::string expected;
};

class SanitizeForTerminal : public testing::TestWithParam<SanitizeCase> {};

TEST_P(SanitizeForTerminal, ReplacesControlsOnly)
{
    EXPECT_EQ(sanitizeForTerminal(GetParam().text, GetParam().keepLineBreaks), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, SanitizeForTerminal, testing::Values(
    SanitizeCase{"plain text", true, "plain text"},
    SanitizeCase{"\x1b[31mred\x1b[0m", true, "?[31mred?[0m"},
    SanitizeCase{"a\tb\nc\rd", true, "a\tb\nc?d"},
    SanitizeCase{"a\tb\nc", false, "a?b?c"},
    SanitizeCase{std::string("nul\0x", 5), true, "nul?x"},
    SanitizeCase{"del\x7f", true, "del?"},
    SanitizeCase{"c1 \xc2\x9b" "2J", true, "c1 ?2J"},
    SanitizeCase{"\xc3\x84rger \xce\xa9 \xc2\xa0", true, "\xc3\x84rger \xce\xa9 \xc2\xa0"},
    SanitizeCase{"bad \xff\xc2", true, "bad \xff\xc2"}));

} // namespace
