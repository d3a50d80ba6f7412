// SPDX-License-Identifier: Apache-2.0
// The pager's command words and the rows a report takes at the terminal.
#include "terminal/pager.h"

#include <gtest/gtest.h>

#include "util/test_support.h"

TEST(PagerCommand, SplitsIntoWordsAsAShellDoes)
{
    struct Case
    {
        const char* text;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"less -FRX", {"less", "-FRX"}},
        {"  less\t -R  ", {"less", "-R"}},
        {"", {}},
        {"   ", {}},
        {"'/opt/my pager/bin' -x", {"/opt/my pager/bin", "-x"}},
        {"a\" b\"c d", {"a bc", "d"}},
        {R"("q\"\\\n$")", {R"(q"\\n$)"}},
        {R"(my\ pager 'it''s' '')", {"my pager", "its", ""}},
        {"less +G|cat", {"less", "+G|cat"}}, // no shell: a bar is part of a word
    };
    for (const Case& c : cases)
    {
        std::vector<std::string> words = {"left over"};
        EXPECT_TRUE(splitCommandWords(c.text, words)) << c.text;
        EXPECT_EQ(words, c.words) << c.text;
    }
    for (const char* open : {"'less", "less \"-R", R"("a\")"})
    {
        std::vector<std::string> words;
        EXPECT_FALSE(splitCommandWords(open, words)) << open;
    }
}

TEST(PagerCommand, EnvironmentChoosesThePager)
{
    struct Case
    {
        const char* orvanePager; // null: unset
        const char* pager;
        std::vector<std::string> command;
    };
    const Case cases[] = {
        {nullptr, nullptr, {"less", "-FRX"}},
        {nullptr, "more -d", {"more", "-d"}},
        {"most", "more", {"most"}},
        {"", "more", {}},
        {nullptr, "", {}},
        {"'unclosed", "more", {}},
    };
    for (const Case& c : cases)
    {
        if (!kEmptyEnvironmentValues && ((c.orvanePager && !*c.orvanePager) || (c.pager && !*c.pager)))
            continue; // that would be an unset variable
        EnvironmentScope environment({{"ORVANE_PAGER", optionalText(c.orvanePager)}, {"PAGER", optionalText(c.pager)}});
        EXPECT_EQ(Pager::fromEnvironment().command(), c.command)
            << (c.orvanePager ? c.orvanePager : "unset") << " / " << (c.pager ? c.pager : "unset");
    }
}

TEST(PagerRows, CountsWrappedLinesAndSkipsEscapes)
{
    struct Case
    {
        const char* text;
        size_t columns;
        size_t rows;
    };
    const Case cases[] = {
        {"", 10, 0},
        {"a\nb\n", 10, 2},
        {"a\nb", 10, 2},                                  // a last line without its end
        {"\n\n", 10, 2},                                  // empty lines take a row each
        {"0123456789\n", 10, 1},                          // exactly the width: no wrap
        {"0123456789a\n", 10, 2},                         // one more wraps
        {"\x1b[31m0123456789\x1b[0m\n", 10, 1},           // colours take no room
        {"\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad\n", 5, 2}, // wide characters: 6 columns
        {"\tx\n", 8, 2},                                  // a tab reaches column 8
    };
    for (const Case& c : cases)
        EXPECT_EQ(terminalRowsNeeded(c.text, c.columns), c.rows) << c.text;
}
