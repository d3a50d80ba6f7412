// Front-end choice by program name and the conversion of identifiers.
#include "main/command_line.h"

#include <gtest/gtest.h>

namespace {

struct NameCase
{
    const char* argv0;
    bool ai;
};

void PrintTo(const NameCase& c, std::ostream* out)
{
    *out << '"' << c.argv0 << '"';
}

class FrontEndChoice : public testing::TestWithParam<NameCase> {};

TEST_P(FrontEndChoice, FromProgramName)
{
    EXPECT_EQ(isAiProgramName(GetParam().argv0), GetParam().ai) << GetParam().argv0;
}

INSTANTIATE_TEST_SUITE_P(Names, FrontEndChoice, testing::Values(
    NameCase{"orvai", true},
    NameCase{"ORVAI", true},
    NameCase{"OrvAi.exe", true},
    NameCase{"/usr/local/bin/orvai", true},
    NameCase{"C:\\tools\\orvai.EXE", true},
    NameCase{"orvai.", true},
    NameCase{"orvai2", false},
    NameCase{"orva", false},
    NameCase{"orvshell", false},
    NameCase{"/opt/orvai/orvshell", false},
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

class IdConversion : public testing::TestWithParam<IdCase> {};

TEST_P(IdConversion, BaseFromPrefix)
{
    EXPECT_EQ(parseIdArgument(GetParam().text), GetParam().expected) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Ids, IdConversion, testing::Values(
    IdCase{"0x1F", 31},
    IdCase{"017", 15},
    IdCase{"12abc", 12},
    IdCase{"42", 42},
    IdCase{"abc", 0},
    IdCase{"0", 0},
    IdCase{"", 0},
    IdCase{"4294967295", 4294967295u}));

TEST(HelpText, ShellListsCommandOptionAndAssistantDoesNot)
{
    std::string shell = helpText(false);
    std::string ai = helpText(true);
    EXPECT_EQ(shell.rfind("Orvane Shell  Version 7.0.5 Build 7.0-1155-gd1faffc9fd\n", 0), 0u);
    EXPECT_EQ(ai.rfind("Orvane AI Assistant  Version 7.0.5 Build 7.0-1155-gd1faffc9fd\n", 0), 0u);
    EXPECT_NE(shell.find("Options:\n  -c, --command <line>      Execute given line"), std::string::npos);
    EXPECT_EQ(ai.find("--command"), std::string::npos);
    EXPECT_NE(ai.find("Options:\n  -h, --help                Display this help message.\n"), std::string::npos);
}

} // namespace
