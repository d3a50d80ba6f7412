// SPDX-License-Identifier: Apache-2.0
// Making server text safe for the terminal.
#include "util/text.h"

#include <gtest/gtest.h>

namespace {

struct SanitizeCase
{
    // A std::string rather than a C string, so that a case can hold a NUL byte by giving its
    // length.
    std::string input;
    std::string expected;
};

class SanitizeForTerminal : public testing::TestWithParam<SanitizeCase>
{
};

TEST_P(SanitizeForTerminal, ReplacesControlsOnly)
{
    // Leaves `keepLineBreaks` at its default, so tabs and line feeds are expected unchanged.
    EXPECT_EQ(sanitizeForTerminal(GetParam().input), GetParam().expected);
}

// Several cases sit just outside a range and must stay as they are: U+00A0 after the C1 controls,
// and U+200A, U+2010 and U+2065 beside the hidden characters. Cut-off sequences are kept too. The
// literal with "31m" is split because the digits would otherwise be read as part of the hex
// escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, SanitizeForTerminal,
    testing::Values(SanitizeCase{"plain text", "plain text"}, SanitizeCase{"tab\tand\nline", "tab\tand\nline"},
                    SanitizeCase{"\x1b[2J\x1b]0;title\x07", "?[2J?]0;title?"},
                    SanitizeCase{std::string("a\0b\rc\x7f", 6), "a?b?c?"}, SanitizeCase{"\x01\x1f ", "?? "},
                    SanitizeCase{"\xc2\x9b"
                                 "31m \xc2\x80\xc2\x9f",
                                 "?31m ??"}, // C1 CSI, first and last C1
                    SanitizeCase{"\xc2\xa0\xc2\x7f Z\xc3\xbcrich \xe2\x82\xac",
                                 "\xc2\xa0\xc2? Z\xc3\xbcrich \xe2\x82\xac"},
                    SanitizeCase{"end\xc2", "end\xc2"},
                    // bidirectional and zero-width characters by name
                    SanitizeCase{"bidi\xe2\x80\xaetxt.exe", "bidi<U+202E>txt.exe"},
                    SanitizeCase{"\xe2\x80\x8b\xe2\x80\x8f\xe2\x81\xa6\xe2\x81\xa9\xd8\x9c\xef\xbb\xbf",
                                 "<U+200B><U+200F><U+2066><U+2069><U+061C><U+FEFF>"},
                    SanitizeCase{"\xe2\x80\x8a\xe2\x80\x90\xe2\x81\xa5 \xe2\x82\xac\xe2\x80",
                                 "\xe2\x80\x8a\xe2\x80\x90\xe2\x81\xa5 \xe2\x82\xac\xe2\x80"}));

TEST(SanitizeForTerminal, OneLineFormAlsoReplacesTabAndLineFeed)
{
    EXPECT_EQ(sanitizeForTerminal("a\tb\nc\rd", false), "a?b?c?d");
}

TEST(SanitizeForTerminal, MessageFormShowsLineFeedsEscaped)
{
    // The two bytes C2 9B become a single "?", and the "\r" before the second line feed is
    // replaced separately.
    EXPECT_EQ(sanitizeForMessage("a\tb\nError: c\r\n\x1b[2J\xc2\x9b"), "a\tb\\nError: c?\\n?[2J?");
    // Here the carriage return and the escape character survive, unlike in the message form.
    EXPECT_EQ(escapeLineFeeds("a\nb\r\x1b"), "a\\nb\r\x1b");
}

} // namespace
