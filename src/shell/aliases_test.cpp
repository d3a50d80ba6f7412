// SPDX-License-Identifier: Apache-2.0
// Alias definitions as parsed and aliases as shown: tables of text in, text out.
#include "shell/aliases.h"

#include <algorithm>

#include "shell/shell_test_support.h"

namespace {

// Checks alias parsing, formatting and the default table against literal expected text. The parser
// and the single-alias formatter run through parameterised tables, while colours, list merging and
// the default scripts have tests of their own. Tests of uncoloured text switch the global
// g_plainOutput on and must switch it off again, because the colour test relies on it being off.
struct DefinitionCase
{
    std::string args;
    AliasRequest request;
    std::string name;
    std::string code;
};

class Definition : public testing::TestWithParam<DefinitionCase>
{
};

TEST_P(Definition, Parses)
{
    const DefinitionCase& c = GetParam();
    // Both outputs start with a value that no case expects, so a field the parser should have
    // written but did not shows up as a mismatch.
    std::string name = "stale";
    std::string code = "stale";
    EXPECT_EQ(parseAliasDefinition(c.args, name, code), c.request) << c.args;
    // With List the parser returns before it touches the name, so there is nothing to compare.
    if (c.request != AliasRequest::List)
    {
        EXPECT_EQ(name, c.name) << c.args;
    }
    // After Invalid the code has no fixed value: "x y" leaves it as it was, "x {}" empties it.
    if (c.request == AliasRequest::Define)
    {
        EXPECT_EQ(code, c.code) << c.args;
    }
}

using enum AliasRequest;

// In the multi-line case trimming removes the line feed and indent before "a();" but leaves the
// indent of the later lines, so the expected code starts flush and continues with three spaces.
// The two-byte letter passes lower-casing unchanged and fails the name rule on its first byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, Definition,
    testing::Values(DefinitionCase{"", List, "", ""}, DefinitionCase{" \t\r\n", List, "", ""},
                    DefinitionCase{"Info", Show, "info", ""}, DefinitionCase{"  x  ", Show, "x", ""},
                    DefinitionCase{"x\t \n", Show, "x", ""}, DefinitionCase{"x=return 1;", Define, "x", "return 1;"},
                    DefinitionCase{"X = return 1;  ", Define, "x", "return 1;"},
                    DefinitionCase{"x = a = b", Define, "x", "a = b"}, DefinitionCase{"x{ a(); }", Define, "x", "a();"},
                    DefinitionCase{"x {\n   a();\n   if (b) {\n      c();\n   }\n}", Define, "x",
                                   "a();\n   if (b) {\n      c();\n   }"},
                    DefinitionCase{"x {{}}", Define, "x", "{}"}, DefinitionCase{"_a-1 = 1", Define, "_a-1", "1"},
                    DefinitionCase{"A_9-z = 1", Define, "a_9-z", "1"},
                    // the name rule
                    DefinitionCase{"1abc = 1", Invalid, "1abc", ""}, DefinitionCase{"-x = 1", Invalid, "-x", ""},
                    DefinitionCase{"a.b = 1", Invalid, "a.b", ""},
                    DefinitionCase{"\xc3\xa4 = 1", Invalid, "\xc3\xa4", ""}, DefinitionCase{"= 1", Invalid, "", ""},
                    DefinitionCase{"{ 1 }", Invalid, "", ""},
                    // the rest after the name
                    DefinitionCase{"x y", Invalid, "x", ""}, DefinitionCase{"x =", Invalid, "x", ""},
                    DefinitionCase{"x = \t ", Invalid, "x", ""}, DefinitionCase{"x {", Invalid, "x", ""},
                    DefinitionCase{"x {}", Invalid, "x", ""}, DefinitionCase{"x { \n }", Invalid, "x", ""},
                    DefinitionCase{"x { a } b", Invalid, "x", ""}));

struct FormatCase
{
    std::string name;
    std::string code;
    bool isDefault;
    std::string plain;
};

class Format : public testing::TestWithParam<FormatCase>
{
};

TEST_P(Format, ShowsOneAlias)
{
    g_plainOutput = true;
    EXPECT_EQ(formatAlias(GetParam().name, GetParam().code, GetParam().isDefault), GetParam().plain);
    // Reached even after a mismatch, since EXPECT_EQ records a failure and carries on where
    // ASSERT_EQ would return.
    g_plainOutput = false;
}

// The indent is added to what a line already has, so "   b();" comes out with six spaces.
// "a\n\nb\n" holds three line feeds and thus gives four lines, the second and fourth being indent
// alone.
INSTANTIATE_TEST_SUITE_P(Cases, Format,
                         testing::Values(FormatCase{"x", "return 1;", false, "x = return 1;\n"},
                                         FormatCase{"x", "return 1;", true, "x (default) = return 1;\n"},
                                         FormatCase{"x", "a();\n   b();", false, "x\n{\n   a();\n      b();\n}\n"},
                                         // empty lines are kept, each indented
                                         FormatCase{"y", "a\n\nb\n", true,
                                                    "y (default)\n{\n   a\n   \n   b\n   \n}\n"}));

TEST(Aliases, ColoursNameAndDefaultMark)
{
    // The space before "(default)" lies inside the coloured part, while " = 1" follows the reset
    // and stays plain.
    EXPECT_EQ(formatAlias("x", "1", true), "\x1b[36mx\x1b[0m\x1b[90m (default)\x1b[0m = 1\n");
    EXPECT_EQ(formatAliasList({{"zz", "1"}}),
              "  \x1b[36malarms\x1b[0m\x1b[90m (default)\x1b[0m\n"
              "  \x1b[36mdci\x1b[0m\x1b[90m (default)\x1b[0m\n"
              "  \x1b[36minfo\x1b[0m\x1b[90m (default)\x1b[0m\n"
              "  \x1b[36minterfaces\x1b[0m\x1b[90m (default)\x1b[0m\n"
              "  \x1b[36mzz\x1b[0m\n");
}

TEST(Aliases, ListMergesUserAndDefaultNamesInByteOrder)
{
    g_plainOutput = true;
    // "_" (0x5F) sorts before "a" (0x61), and a prefix sorts before the longer name, so "alarm"
    // precedes "alarms" and "dci" precedes "dci-2". Only "info" equals a default name, so it alone
    // takes a mark away.
    AliasTable aliases = {{"info", "x"}, {"_a", "x"}, {"dci-2", "x"}, {"alarm", "x"}, {"z", "x"}};
    EXPECT_EQ(formatAliasList(aliases),
              "  _a\n  alarm\n  alarms (default)\n  dci (default)\n  dci-2\n  info\n  interfaces (default)\n  z\n");
    EXPECT_EQ(formatAliasList({}), "  alarms (default)\n  dci (default)\n  info (default)\n  interfaces (default)\n");
    g_plainOutput = false;
}

TEST(Aliases, DefaultCodeHasItsExactSize)
{
    struct Expected
    {
        const char* name;
        size_t bytes;
        size_t lines;
    };
    const Expected expected[] = {{"alarms", 302, 14}, {"dci", 248, 14}, {"info", 609, 16}, {"interfaces", 246, 8}};
    // Has to be an ASSERT: the loop indexes the span by the size of the expected table and would
    // read past its end if the span were shorter.
    ASSERT_EQ(defaultAliases().size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i)
    {
        std::string code = defaultAliases()[i].code;
        EXPECT_STREQ(defaultAliases()[i].name, expected[i].name);
        EXPECT_EQ(code.size(), expected[i].bytes) << expected[i].name;
        // Line feeds separate lines here, so the count is one higher: the eight lines of
        // "interfaces" hold seven.
        EXPECT_EQ(static_cast<size_t>(std::count(code.begin(), code.end(), '\n')) + 1, expected[i].lines);
        // A closing line feed would make formatAlias show an extra indented blank line before the
        // brace.
        EXPECT_NE(code.back(), '\n');
        // Compares two const char pointers, so the lookup has to return the table's own pointer,
        // not just equal text.
        EXPECT_EQ(defaultAliasCode(expected[i].name), defaultAliases()[i].code);
    }
    EXPECT_EQ(defaultAliasCode("Info"), nullptr);
    EXPECT_EQ(defaultAliasCode("info "), nullptr);
}

} // namespace
