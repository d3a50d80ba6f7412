// SPDX-License-Identifier: Apache-2.0
// Argument splitting of built-in commands.
#include "shell/arguments.h"

#include <gtest/gtest.h>

namespace {

// Runs splitArguments over a table of texts and compares both the returned flag and the complete
// argument list, also where splitting fails.
struct ArgumentsCase
{
    std::string text;
    bool ok;
    std::vector<std::string> args;
};

class Arguments : public testing::TestWithParam<ArgumentsCase>
{
};

TEST_P(Arguments, Split)
{
    // The leftover entry proves that the list is cleared first, even for empty text.
    std::vector<std::string> args = {"stale"};
    EXPECT_EQ(splitArguments(GetParam().text, args), GetParam().ok) << GetParam().text;
    EXPECT_EQ(args, GetParam().args) << GetParam().text;
}

// Quoted and plain parts that touch form one argument, so ab"c d"e becomes "abc de". An open quote
// drops the unfinished argument but keeps earlier ones: "one 'two" leaves "one".
INSTANTIATE_TEST_SUITE_P(
    Cases, Arguments,
    testing::Values(ArgumentsCase{"", true, {}}, ArgumentsCase{" \t\r\n", true, {}},
                    ArgumentsCase{"a  b\tc\n", true, {"a", "b", "c"}}, ArgumentsCase{"\"\"", true, {""}},
                    ArgumentsCase{"'' x", true, {"", "x"}}, ArgumentsCase{"a\\ b c", true, {"a b", "c"}},
                    ArgumentsCase{"\\\\ \\\"", true, {"\\", "\""}}, ArgumentsCase{"end\\", true, {"end\\"}},
                    ArgumentsCase{"'a\\b'", true, {"a\\b"}}, ArgumentsCase{"'a\"b'", true, {"a\"b"}},
                    ArgumentsCase{"\"a\\\"b\"", true, {"a\"b"}}, ArgumentsCase{"\"a\\nb\"", true, {"anb"}},
                    ArgumentsCase{"\"x\\", false, {}}, ArgumentsCase{"ab\"c d\"e f", true, {"abc de", "f"}},
                    ArgumentsCase{"one 'two", false, {"one"}}, ArgumentsCase{"one \"tw\\\"o", false, {"one"}}));

} // namespace
