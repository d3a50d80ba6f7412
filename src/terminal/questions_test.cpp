// SPDX-License-Identifier: Apache-2.0
// Questions at the terminal: answer words, typed answers, and whole conversations read from a
// file as standard input (plain output, so the exact bytes can be compared).
#include "terminal/questions.h"

#include <cstdio>

#include <gtest/gtest.h>

#include "terminal/output.h"
#include "util/test_support.h"

namespace {

// One typed line and the result expected for it; `type` is turned into the word pair by
// confirmationWords.
struct ConfirmationCase
{
    int32_t type;
    std::string typed;
    ConfirmationAnswer expected;
};

class ParseConfirmation : public testing::TestWithParam<ConfirmationCase>
{
};

TEST_P(ParseConfirmation, WholeWordOrInitialPositiveFirst)
{
    const ConfirmationCase& c = GetParam();
    EXPECT_EQ(parseConfirmation(c.typed, confirmationWords(c.type)), c.expected);
}

// Types 0, 3 and -1 all take the default pair, approve and reject. "approve" is invalid for type 1
// because only yes and no are shared between pairs, not the other words. "yeah" and "nope" show
// that a matching first letter is not enough when more text follows. The last case is a single
// accented letter of two bytes, which must not pass for the initial "a".
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseConfirmation,
    testing::Values(
        ConfirmationCase{1, "yes", ConfirmationAnswer::Positive},
        ConfirmationCase{1, "  Yes \t", ConfirmationAnswer::Positive},
        ConfirmationCase{1, "n", ConfirmationAnswer::Negative}, ConfirmationCase{1, "NO", ConfirmationAnswer::Negative},
        ConfirmationCase{1, "yep", ConfirmationAnswer::Invalid}, ConfirmationCase{1, "", ConfirmationAnswer::Invalid},
        ConfirmationCase{1, "approve", ConfirmationAnswer::Invalid},
        ConfirmationCase{2, "C", ConfirmationAnswer::Positive}, // confirm and cancel share their letter
        ConfirmationCase{2, "cancel", ConfirmationAnswer::Negative},
        ConfirmationCase{0, "a", ConfirmationAnswer::Positive},
        // Yes and no answer whatever the words are.
        ConfirmationCase{2, "yes", ConfirmationAnswer::Positive},
        ConfirmationCase{2, " Y", ConfirmationAnswer::Positive}, ConfirmationCase{2, "N", ConfirmationAnswer::Negative},
        ConfirmationCase{0, "no", ConfirmationAnswer::Negative},
        ConfirmationCase{3, "yeah", ConfirmationAnswer::Invalid},
        ConfirmationCase{3, "nope", ConfirmationAnswer::Invalid},
        ConfirmationCase{3, "Reject", ConfirmationAnswer::Negative},
        ConfirmationCase{-1, "r", ConfirmationAnswer::Negative},
        ConfirmationCase{0, "\xc3\xa1", ConfirmationAnswer::Invalid}));

TEST(ParseChoice, WholeDecimalNumberInRange)
{
    struct Case
    {
        const char* typed;
        bool valid;
        int32_t index;
    };
    // All cases run against three options, so 3 is the last valid number and 4 the first one too
    // large. 4294967298 is 2^32 + 2: cut to 32 bits it would become 2 and wrongly select index 1.
    // The longest number does not fit a 64-bit long either, so it exercises the ERANGE check.
    const Case cases[] = {
        {"2", true, 1},
        {"+2", true, 1},
        {"02", true, 1},
        {" 3 ", true, 2},
        {"1", true, 0},
        {"0", false, -1},
        {"4", false, -1},
        {"2x", false, -1},
        {"-1", false, -1},
        {"", false, -1},
        {"0x2", false, -1},
        {"1 2", false, -1},
        {"4294967298", false, -1},
        {"99999999999999999999", false, -1},
    };
    for (const Case& c : cases)
    {
        // Starts at -1, the index listed for the invalid cases, so the second check also proves
        // that a failed parse leaves the output alone.
        int32_t index = -1;
        EXPECT_EQ(parseChoice(c.typed, 3, &index), c.valid) << c.typed;
        EXPECT_EQ(index, c.index) << c.typed;
    }
}

TEST(MatchOptionText, WholeTextFirstThenUniquePrefixIgnoringCase)
{
    // " Paris North " carries spaces to show that options are trimmed as well as the typed text.
    // The last two entries differ only in the case of an ASCII letter and become equal once
    // lower-cased.
    const std::vector<std::string> options = {"Paris", " Paris North ", "London", "Zürich", "zürich"};
    struct Case
    {
        const char* typed;
        OptionMatch match;
        size_t index;
    };
    // "London!" finds nothing because the prefix test works one way: the option must begin with
    // the typed text, not the reverse.
    const Case cases[] = {
        {"paris", OptionMatch::Found, 0},          // whole text, though it begins another option
        {" PARIS NORTH\t", OptionMatch::Found, 1}, // the option's own white space does not count
        {"paris n", OptionMatch::Found, 1},        {"lon", OptionMatch::Found, 2}, {"par", OptionMatch::Ambiguous, 99},
        {"Zürich", OptionMatch::Ambiguous, 99}, // twice
        {"Rome", OptionMatch::None, 99},           {"  ", OptionMatch::None, 99},  {"London!", OptionMatch::None, 99},
    };
    for (const Case& c : cases)
    {
        // 99 lies outside the five options, so finding it afterwards shows that the index was not
        // written.
        size_t index = 99;
        EXPECT_EQ(matchOptionText(c.typed, options, &index), c.match) << c.typed;
        EXPECT_EQ(index, c.index) << c.typed;
    }
}

// One conversation: `typed` is the entire standard input, and running out of it acts as the end of
// input. `out` holds the block and the prompts, `err` the error and information messages, both
// compared byte for byte.
struct AskCase
{
    const char* name;
    Question question;
    std::string typed;
    bool answered;
    bool positive;
    int32_t selectedOption;
    std::string out;
    std::string err;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of AskCase.
// It prints the case's name in place of a dump of the object's bytes.
void PrintTo(const AskCase& c, std::ostream* out)
{
    *out << c.name;
}

class AskQuestion : public testing::TestWithParam<AskCase>
{
protected:
    // Plain output drops the colour sequences, so the expected strings can be written as bare
    // text. The flag is global and outlives the test, hence the reset in TearDown: the coloured
    // test below needs it off.
    void SetUp() override { g_plainOutput = true; }
    void TearDown() override { g_plainOutput = false; }
};

TEST_P(AskQuestion, ShowsTheBlockAndReadsUntilValid)
{
    const AskCase& c = GetParam();
    StandardInputFrom input(c.typed);
    // The starting values differ from what a declined question must report (false and -1), and 7
    // is not expected by any case. A result that askQuestion forgot to set would therefore show
    // up.
    bool positive = true;
    int32_t selected = 7;
    bool answered = false;
    CapturedOutput output = captureOutput([&] { answered = askQuestion(c.question, positive, selected); });
    EXPECT_EQ(answered, c.answered);
    EXPECT_EQ(positive, c.positive);
    EXPECT_EQ(selected, c.selectedOption);
    EXPECT_EQ(output.out, c.out);
    EXPECT_EQ(output.err, c.err);
}

// A plain C string, so the cases wrap it in std::string before adding a literal; kSitesBlock
// already is one.
const char* const kSureBlock = "\nAI assistant is asking:\nSure?\n\n";
const std::string kSitesBlock =
    "\nAI assistant is asking:\nWhich site?\n\nContext: three found\n"
    "\nOptions:\n  1. Zürich\n  2. London\n  3. Paris\n\n";
// Fields in the order of Question: multiple choice, confirmation type, text, context, options. The
// type 0 plays no part here because there are options to number.
const Question kSites{true, 0, "Which site?", "three found", {"Zürich", "London", "Paris"}};

// Input from a file is not echoed, so repeated prompts stand side by side in `out`. There is one
// prompt per line read: "yep", an empty line and "n" give three prompts and two errors. When a
// question is declined, the newline after the last prompt comes from endPromptLine. In
// EmptyChoiceDeclines the "1" on the second line is not used, since the blank first line already
// ended the question. In SanitisedTexts each control character turns into "?", while the printable
// rest of the sequence stays visible.
INSTANTIATE_TEST_SUITE_P(
    Cases, AskQuestion,
    testing::Values(
        AskCase{"YesWithSpaces",
                {false, 1, "Sure?", "", {}},
                "  Yes \n",
                true,
                true,
                -1,
                std::string(kSureBlock) + "[yes/no]: ",
                "Responded: yes\n"},
        AskCase{"RetryThenNo",
                {false, 1, "Sure?", "", {}},
                "yep\n\nn\n",
                true,
                false,
                -1,
                std::string(kSureBlock) + "[yes/no]: [yes/no]: [yes/no]: ",
                "Error: enter \"yes\" or \"no\"\nError: enter \"yes\" or \"no\"\nResponded: no\n"},
        AskCase{"CapitalCConfirms",
                {false, 2, "Sure?", "", {}},
                "C\n",
                true,
                true,
                -1,
                std::string(kSureBlock) + "[confirm/cancel]: ",
                "Responded: confirm\n"},
        AskCase{"DefaultWordsEndOfInput",
                {false, 0, "Sure?", "", {}},
                "maybe\n",
                false,
                false,
                -1,
                std::string(kSureBlock) + "[approve/reject]: [approve/reject]: \n",
                "Error: enter \"approve\" or \"reject\"\nQuestion declined\n"},
        AskCase{
            "ChoiceAfterInvalidAnswers", kSites, "0\n4\n2x\n-1\n+2\n", true, true, 1,
            kSitesBlock +
                "Enter choice (1-3): Enter choice (1-3): Enter choice (1-3): Enter choice (1-3): Enter choice (1-3): ",
            "Error: enter number between 1 and 3\nError: enter number between 1 and 3\n"
            "Error: enter number between 1 and 3\nError: enter number between 1 and 3\nSelected: London\n"},
        AskCase{"ChoiceByText", kSites, "zü\n", true, true, 0,
                kSitesBlock + "Enter choice (1-3): ", "Selected: Zürich\n"},
        AskCase{"AmbiguousTextAsksAgain",
                {true, 0, "Which?", "", {"Paris", "Paris North"}},
                "par\nrome\nparis\n",
                true,
                true,
                0,
                "\nAI assistant is asking:\nWhich?\n\nOptions:\n  1. Paris\n  2. Paris North\n\n"
                "Enter choice (1-2): Enter choice (1-2): Enter choice (1-2): ",
                "Error: \"par\" matches more than one option\nError: enter number between 1 and 2\nSelected: Paris\n"},
        AskCase{"EmptyChoiceDeclines", kSites, " \n1\n", false, false, -1, kSitesBlock + "Enter choice (1-3): \n",
                "Question declined\n"},
        AskCase{"ChoiceEndOfInput", kSites, "", false, false, -1, kSitesBlock + "Enter choice (1-3): \n",
                "Question declined\n"},
        // A choice without options is confirmed with words, silently.
        AskCase{"ChoiceWithoutOptions",
                {true, 0, "Go?", "", {}},
                "a\n",
                true,
                true,
                -1,
                "\nAI assistant is asking:\nGo?\n\n[approve/reject]: ",
                ""},
        // Server text cannot reach the terminal as control sequences.
        AskCase{"SanitisedTexts",
                {true, 0, "Pick\x1b]0;pwned\x07", "ctx\r", {"a\x1b[2Jb"}},
                "1\n",
                true,
                true,
                0,
                "\nAI assistant is asking:\nPick?]0;pwned?\n\nContext: ctx?\n\nOptions:\n  1. a?[2Jb\n\n"
                "Enter choice (1-1): ",
                "Selected: a?[2Jb\n"}));

// Runs without the AskQuestion fixture, so that the colour sequences are written.
TEST(AskQuestionColoured, HeadingAndContextAreColouredSpans)
{
    StandardInputFrom input("y\n");
    bool positive = false;
    int32_t selected = 0;
    CapturedOutput output = captureOutput([&] { askQuestion({false, 1, "Sure?", "why", {}}, positive, selected); });
    // Compares only what precedes the prompt. The label "Context: " and the context itself are two
    // separate spans, each with its own reset, because composeQuestionBlock colours them in two
    // calls.
    EXPECT_EQ(output.out.substr(0, output.out.find("[yes/no]")),
              "\n\x1b[34;1mAI assistant is asking:\x1b[0m\nSure?\n\n\x1b[90mContext: \x1b[0m\x1b[90mwhy\x1b[0m\n\n");
}

TEST(AskYesNo, OnlyYesOrYIsYes)
{
    struct Case
    {
        const char* typed;
        bool read;
        bool answer;
        const char* out;
    };
    // "\n" and "" differ: an empty line is a reply that means no, while empty input is the end of
    // input, so `read` is false and the prompt's line is ended with a newline.
    const Case cases[] = {
        {"Y\n", true, true, "Stop? [yes/no]: "},     {" yes \n", true, true, "Stop? [yes/no]: "},
        {"no\n", true, false, "Stop? [yes/no]: "},   {"\n", true, false, "Stop? [yes/no]: "},
        {"yess\n", true, false, "Stop? [yes/no]: "}, {"", false, false, "Stop? [yes/no]: \n"},
    };
    g_plainOutput = true;
    for (const Case& c : cases)
    {
        StandardInputFrom input(c.typed);
        // Starts as true so that each expected false must have been written by askYesNo, including
        // at the end of input.
        bool answer = true;
        bool read = false;
        CapturedOutput output = captureOutput([&] { read = askYesNo("Stop?", &answer); });
        EXPECT_EQ(read, c.read) << c.typed;
        EXPECT_EQ(answer, c.answer) << c.typed;
        EXPECT_EQ(output.out, c.out) << c.typed;
        // No message follows a reply that is neither yes nor no, and the single prompt in `out`
        // shows that it is not asked again.
        EXPECT_EQ(output.err, "") << c.typed;
    }
    // The EXPECT checks above do not leave the function when they fail, so this reset is still
    // reached; an ASSERT in the loop could skip it and leave later tests with plain output.
    g_plainOutput = false;
}

} // namespace
