// Text helpers: what server text looks like once it is harmless for a terminal.
#include "util/text.h"

#include <gtest/gtest.h>

namespace {

struct SanitizeCase
{
    std::string input;
    std::string expected;
};

class Sanitize : public testing::TestWithParam<SanitizeCase> {};

TEST_P(Sanitize, ReplacesControls)
{
    EXPECT_EQ(sanitizeForTerminal(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, Sanitize, testing::Values(
    SanitizeCase{"", ""},
    SanitizeCase{"plain text", "plain text"},
    SanitizeCase{"tab\tline\n", "tab\tline\n"},
    SanitizeCase{"\x1b[2Jcleared", "?[2Jcleared"},
    SanitizeCase{"bell\x07 cr\r bs\b del\x7f", "bell? cr? bs? del?"},
    SanitizeCase{std::string("nul\0x", 5), "nul?x"},
    // UTF-8 and other bytes above 127 stay as they are, valid or not
    SanitizeCase{"Z\xc3\xbcrich \xff\xfe \xc2\x9b", "Z\xc3\xbcrich \xff\xfe \xc2\x9b"}));

} // namespace
