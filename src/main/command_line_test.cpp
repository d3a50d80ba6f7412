// SPDX-License-Identifier: Apache-2.0
// Front-end choice by program name and the conversion of identifiers.
#include "main/command_line.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "util/test_support.h"

namespace {

// Table-driven checks of how a program name, an identifier and a time limit given as text are
// converted, and of how whole command lines are parsed. Each row of a table runs as a test case of
// its own, and its PrintTo gives the text shown for the row when it is listed or fails. The option
// tests go through the parse helper, which builds an argv, calls processCommandLine and hands back
// its result: no value means that the run goes on, a number is the exit code.
struct NameCase
{
    const char* argv0;
    bool ai;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of NameCase; without it a failing row would be shown as raw bytes.
void PrintTo(const NameCase& c, std::ostream* out)
{
    *out << '"' << c.argv0 << '"';
}

class FrontEndChoice : public testing::TestWithParam<NameCase>
{
};

TEST_P(FrontEndChoice, FromProgramName)
{
    EXPECT_EQ(isAiProgramName(GetParam().argv0), GetParam().ai) << GetParam().argv0;
}

// Only the last path component counts, after either kind of slash: "/opt/orvai/orvshell" is not
// the assistant. Letter case and an ending after a dot do not matter, but "orvai2" shows that a
// mere prefix is not enough.
INSTANTIATE_TEST_SUITE_P(Names, FrontEndChoice,
                         testing::Values(NameCase{"orvai", true}, NameCase{"ORVAI", true}, NameCase{"OrvAi.exe", true},
                                         NameCase{"/usr/local/bin/orvai", true}, NameCase{"C:\\tools\\orvai.EXE", true},
                                         NameCase{"orvai.", true}, NameCase{"orvai2", false}, NameCase{"orva", false},
                                         NameCase{"orvshell", false}, NameCase{"/opt/orvai/orvshell", false},
                                         NameCase{"", false}));

struct IdCase
{
    const char* text;
    uint32_t expected;
};

void PrintTo(const IdCase& c, std::ostream* out)
{
    *out << '"' << c.text << '"';
}

class IdConversion : public testing::TestWithParam<IdCase>
{
};

TEST_P(IdConversion, BaseFromPrefix)
{
    EXPECT_EQ(parseIdArgument(GetParam().text), GetParam().expected) << GetParam().text;
}

// The prefix sets the base: "0x1F" is 1*16 + 15 = 31 and "017" is 1*8 + 7 = 15. Conversion stops
// at the first character that is no digit, so "12abc" gives 12, and a text without leading digits
// gives 0, just as "0" does. The last row is the largest uint32_t.
INSTANTIATE_TEST_SUITE_P(Ids, IdConversion,
                         testing::Values(IdCase{"0x1F", 31}, IdCase{"017", 15}, IdCase{"12abc", 12}, IdCase{"42", 42},
                                         IdCase{"abc", 0}, IdCase{"0", 0}, IdCase{"", 0},
                                         IdCase{"4294967295", 4294967295u}));

TEST(HelpText, ShellListsCommandOptionAndAssistantDoesNot)
{
    std::string shell = helpText(false);
    std::string ai = helpText(true);
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // that the text begins with this line.
    EXPECT_EQ(shell.rfind("Orvane Shell  Version 7.0.5 Build 7.0-1155-gd1faffc9fd\n", 0), 0u);
    EXPECT_EQ(ai.rfind("Orvane AI Assistant  Version 7.0.5 Build 7.0-1155-gd1faffc9fd\n", 0), 0u);
    EXPECT_NE(shell.find("Options:\n  -c, --command <line>      Execute given line"), std::string::npos);
    EXPECT_EQ(ai.find("--command"), std::string::npos);
    EXPECT_NE(ai.find("Options:\n  -h, --help                Display this help message.\n"), std::string::npos);
}

// Parses a command line from texts, as main would get them.
std::optional<int> parse(std::vector<std::string> args, StartupOptions& options)
{
    // These pointers lead into the strings of args, which is this function's own copy and is not
    // resized afterwards, so they stay valid during the call.
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    // The closing null pointer is expected at argv[argc] and is therefore not counted in the size
    // passed below.
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    std::optional<int> exitCode = processCommandLine(static_cast<int>(args.size()), argv.data(), options);
    testing::internal::GetCapturedStdout();
    return exitCode;
}

TEST(OptionParsing, StartsAfreshEveryTime)
{
    // Each first parse leaves the parser in the middle of something: an option cluster cut
    // short by -h, a positional argument moved behind the options, a missing argument.
    const std::vector<std::vector<std::string>> firstParses = {
        {"orvshell", "-hV"}, {"orvshell", "file", "-s", "x", "-ck"}, {"orvshell", "-s"}};
    for (const std::vector<std::string>& first : firstParses)
    {
        StartupOptions ignored;
        // The result does not matter here, only the state in which the parser is left.
        parse(first, ignored);
        StartupOptions options;
        // "cmds" stands between options, yet "-u" and "-p" after it must still be read as options.
        EXPECT_EQ(parse({"orvshell", "-s", "srv", "cmds", "-u", "bob", "-pSECRET"}, options), std::nullopt) << first[1];
        EXPECT_EQ(options.server, "srv");
        EXPECT_EQ(options.user, "bob");
        EXPECT_EQ(options.password, "SECRET");
        EXPECT_EQ(options.positional, std::vector<std::string>{"cmds"});
    }
}

struct LimitCase
{
    const char* text;
    long long milliseconds; // -1: refused
};

void PrintTo(const LimitCase& c, std::ostream* out)
{
    *out << '"' << c.text << '"';
}

class TimeLimit : public testing::TestWithParam<LimitCase>
{
};

TEST_P(TimeLimit, SecondsAboveZeroUpToADay)
{
    // No row expects -7, so finding it afterwards proves that a refused text leaves the output
    // untouched.
    std::chrono::milliseconds limit{-7};
    const bool accepted = parseTimeLimit(GetParam().text, &limit);
    EXPECT_EQ(accepted, GetParam().milliseconds >= 0);
    EXPECT_EQ(limit.count(), accepted ? GetParam().milliseconds : -7);
}

// "0.001" is the smallest value taken here, while "0.0004" is less than one millisecond and is
// refused. "007" is plain decimal 7, unlike in an identifier. Exponents, signs, hexadecimal,
// surrounding text and leading blanks are refused too.
INSTANTIATE_TEST_SUITE_P(Limits, TimeLimit,
                         testing::Values(LimitCase{"30", 30000}, LimitCase{"0.5", 500}, LimitCase{"2.", 2000},
                                         LimitCase{".25", 250}, LimitCase{"0.001", 1}, LimitCase{"86400", 86400000},
                                         LimitCase{"007", 7000}, LimitCase{"0", -1}, LimitCase{"0.0004", -1},
                                         LimitCase{"86400.5", -1}, LimitCase{"1e3", -1}, LimitCase{"-1", -1},
                                         LimitCase{"+1", -1}, LimitCase{"inf", -1}, LimitCase{"nan", -1},
                                         LimitCase{"0x10", -1}, LimitCase{"", -1}, LimitCase{".", -1},
                                         LimitCase{"1.2.3", -1}, LimitCase{"30s", -1}, LimitCase{" 30", -1},
                                         LimitCase{"99999999999999999999", -1}));

// ORVANE_TIMEOUT counts only without --timeout, so a bad value there is refused only then.
TEST(OptionParsing, TimeoutFromCommandLineElseEnvironment)
{
    struct Case
    {
        const char* environment; // null: unset
        std::vector<std::string> arguments;
        std::optional<int> exitCode;
        long long requestMilliseconds;
    };
    // An empty variable counts as unset and gives the default of 30000. When a value is refused,
    // the exit code is 1 and the timeout keeps that default.
    const Case cases[] = {
        {nullptr, {}, std::nullopt, 30000},
        {"5", {}, std::nullopt, 5000},
        {"", {}, std::nullopt, 30000},
        {"5", {"--timeout", "7"}, std::nullopt, 7000},
        {"bad", {"--timeout=0.25"}, std::nullopt, 250},
        {"bad", {}, 1, 30000},
        {nullptr, {"--timeout", "0"}, 1, 30000},
    };
    for (const Case& c : cases)
    {
        EnvironmentScope environment({{"ORVANE_TIMEOUT", optionalText(c.environment)}});
        std::vector<std::string> arguments = {"orvshell", "-s", "srv"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        StartupOptions options;
        testing::internal::CaptureStderr();
        EXPECT_EQ(parse(arguments, options), c.exitCode) << (c.environment ? c.environment : "unset");
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(options.requestTimeout.count(), c.requestMilliseconds) << (c.environment ? c.environment : "unset");
    }
}

} // namespace
