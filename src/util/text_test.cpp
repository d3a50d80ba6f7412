// Text helpers: the sanitiser for server text shown at the terminal.
#include "util/text.h"

#include <gtest/gtest.h>

TEST(SanitizeForTerminal, ReplacesControlsButKeepsTabLineFeedAndUtf8)
{
    struct Case
    {
        std::string_view input;
        std::string expected;
    };
    const Case cases[] = {
        {"plain text", "plain text"},
        {"\x1b[31mred\x1b[0m", "?[31mred?[0m"},
        {"a\tb\nc", "a\tb\nc"},
        {"over\rwrite", "over?write"},
        {std::string_view("nul\0bel\x07" "del\x7f", 12), "nul?bel?del?"},
        {"Zürich Ωmega", "Zürich Ωmega"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sanitizeForTerminal(c.input), c.expected) << c.input;
}
