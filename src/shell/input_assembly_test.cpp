// SPDX-License-Identifier: Apache-2.0
// When pending input is complete: brackets, strings, triple quotes and comments, by mode.
#include "shell/input_assembly.h"

#include <iterator>
#include <random>

#include <gtest/gtest.h>

#include "shell/input_routing.h"

namespace {

struct CodeCase
{
    std::string code;
    bool complete;
};

class CodeCompleteness : public testing::TestWithParam<CodeCase>
{
};

TEST_P(CodeCompleteness, Scan)
{
    EXPECT_EQ(isCodeComplete(GetParam().code), GetParam().complete) << GetParam().code;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CodeCompleteness,
    testing::Values(CodeCase{"", true}, CodeCase{"x = 1;", true}, CodeCase{"for (i = 0; i < 3; i++) {", false},
                    CodeCase{"for (i = 0; i < 3; i++) {\n  println(i);\n}", true}, CodeCase{"[1, 2,\n", false},
                    // One depth for all bracket kinds; more closers than openers is complete.
                    CodeCase{"(]", true}, CodeCase{"{ ) ( ", false}, CodeCase{"}}} {", true},
                    // An open ordinary string or quoted sequence ends the scan: complete whatever is open.
                    CodeCase{"{ x = \"abc", true}, CodeCase{"{ x = \"abc\n{", true}, CodeCase{"{ x = 'abc\n", true},
                    CodeCase{"{ x = \"a\\\"}\"", false}, CodeCase{"{ x = \"a\\\\\" }", true},
                    CodeCase{"{ x = \"a\\", true}, CodeCase{"{ x = 'a\\' ", false},
                    CodeCase{"{ x = \"a\\\nb\" ", false},
                    // Brackets in strings, sequences, triple quotes and comments do not count.
                    CodeCase{"x = \"{\";", true}, CodeCase{"x = '{';", true}, CodeCase{"x = \"\"\"{\n[\"\"\";", true},
                    CodeCase{"x = 1; // {", true}, CodeCase{"x = 1; // {\n}", true}, CodeCase{"x = 1; // }\n{", false},
                    CodeCase{"/* { */ x", true}, CodeCase{"{ /* } */", false},
                    // Triple-quoted text stays open until three quotes; an empty string is not one.
                    CodeCase{"x = \"\"\"abc", false}, CodeCase{"x = \"\"\"abc\n\"\"", false},
                    CodeCase{"x = \"\"\"abc\n\"\"\"", true}, CodeCase{"x = \"\"\"\"\"\"", true},
                    CodeCase{"x = \"\"\"\"\"", false}, CodeCase{"x = \"\"; {", false},
                    // The byte after a lone "/", a lone quote or two quotes is scanned in its own right.
                    CodeCase{"x = \"\"{", false}, CodeCase{"a /{", false}, CodeCase{"\"\\\"}\" {", false},
                    // Block comments nest; a lone "/*" at the end is open; "/*/" does not close.
                    CodeCase{"/* a /* b */", false}, CodeCase{"/* a /* b */ c */ {}", true}, CodeCase{"x /*", false},
                    CodeCase{"/*/ x", false}, CodeCase{"/**/", true}, CodeCase{"a / b; c /", true},
                    CodeCase{"(/", false}));

struct InputCase
{
    ShellMode mode;
    std::string text;
    bool complete;
};

class InputCompleteness : public testing::TestWithParam<InputCase>
{
};

TEST_P(InputCompleteness, ByMode)
{
    EXPECT_EQ(isInputComplete(GetParam().mode, GetParam().text), GetParam().complete) << GetParam().text;
}

constexpr ShellMode kShell = ShellMode::Shell;
constexpr ShellMode kAi = ShellMode::Ai;
constexpr ShellMode kConsole = ShellMode::Console;
constexpr ShellMode kOrvsl = ShellMode::Orvsl;

INSTANTIATE_TEST_SUITE_P(
    Cases, InputCompleteness,
    testing::Values(InputCase{kShell, "orvsl {", false}, InputCase{kShell, "orvsl {\n  println(1);\n}", true},
                    InputCase{kShell, "orvsl", true}, InputCase{kOrvsl, "while (true) {", false},
                    InputCase{kOrvsl, "while (true) {\n  break;\n}", true}, InputCase{kAi, "while (true) {", true},
                    InputCase{kAi, "/orvsl {", false}, InputCase{kConsole, "show (", true},
                    InputCase{kShell, "con show (", true}, InputCase{kShell, "ai what about {", true},
                    // An expression is scanned with its "return (" and ");" around it.
                    InputCase{kShell, "= [1,", false}, InputCase{kShell, "= [1,\n2]", true},
                    InputCase{kShell, "= 1 )", true}, InputCase{kConsole, "/= (", false},
                    // A line comment at the end of an expression ends before the closing ");".
                    InputCase{kShell, "= 1 // note", true}, InputCase{kShell, "= [1, // first\n2] // note;", true},
                    InputCase{kShell, "= [1, // note", false}, InputCase{kConsole, "/= 1 // (", true},
                    InputCase{kShell, "= 1 /* note */", true}, InputCase{kOrvsl, "return (1 // note", false},
                    // Alias definitions span lines; listing and showing never wait.
                    InputCase{kShell, "alias", true}, InputCase{kShell, "alias info", true},
                    InputCase{kShell, "ALIAS x {", false}, InputCase{kShell, "alias x {\n  println(1);\n}", true},
                    InputCase{kAi, "/alias x {", false},
                    // Other commands are always complete.
                    InputCase{kShell, "cd {", true}, InputCase{kShell, "# {", true}, InputCase{kShell, "", true}));

} // namespace

namespace {

// Random lines built from the pieces that matter to the scan, joined the way input is joined.
class LineGenerator
{
public:
    explicit LineGenerator(uint32_t seed) : m_random(seed) {}

    std::string line(bool first)
    {
        static const char* const starts[] = {"",        "=",        "= ",  "orvsl ", "ALIAS x ", "alias", "/=",
                                             "/orvsl ", "/alias y", "ai ", "#",      "con ",     "/",     "orvsl"};
        static const char* const pieces[] = {"{", "}",  "(",  ")",  "[", "]",     "\"", "\"\"", "\"\"\"",
                                             "'", "//", "/*", "*/", "/", "*",     "\\", ";",    ";;",
                                             " ", "\t", "\r", "x",  "=", "alias", "\n", ""};
        std::string text = first ? starts[pick(std::size(starts))] : "";
        for (size_t count = pick(6); count > 0; --count)
            text += pieces[pick(std::size(pieces))];
        return text;
    }

    ShellMode mode() { return static_cast<ShellMode>(pick(4)); }

private:
    size_t pick(size_t count) { return std::uniform_int_distribution<size_t>(0, count - 1)(m_random); }

    std::mt19937 m_random;
};

// Checking only what each line added must give, after every line, the answer of a full check.
TEST(InputAssembler, AgreesWithFullCheckAfterEveryLine)
{
    LineGenerator generator(20240611);
    for (int round = 0; round < 20000; ++round)
    {
        ShellMode mode = generator.mode();
        InputAssembler assembler;
        std::string expected;
        for (int lineCount = 0; lineCount < 8; ++lineCount)
        {
            std::string line = generator.line(assembler.empty());
            if (expected.empty())
            {
                expected = line;
                trimWhitespace(expected);
                EXPECT_EQ(assembler.add(line), !expected.empty());
                if (expected.empty())
                    continue;
            }
            else
            {
                expected += "\n" + line;
                EXPECT_TRUE(assembler.add(line));
            }
            ASSERT_EQ(assembler.pending(), expected);
            bool complete = assembler.complete(mode);
            ASSERT_EQ(complete, isInputComplete(mode, expected))
                << "mode " << modeName(mode) << ", input [" << expected << "]";
            if (complete)
            {
                EXPECT_EQ(assembler.take(), expected);
                EXPECT_TRUE(assembler.empty());
                expected.clear();
            }
        }
    }
}

} // namespace
