// SPDX-License-Identifier: Apache-2.0
// Classification of inputs by mode and prefix, the command-word split, modes and the prompt.
#include "shell/input_routing.h"

#include "shell/shell_test_support.h"

namespace {

// One row of the classification table: `line`, entered in `mode`, must come out as `kind` with
// exactly `text` handed over.
struct ClassifyCase
{
    ShellMode mode;
    std::string line;
    InputKind kind;
    // What is left after the cut: a command keeps its spelling and inner white space but loses a
    // leading "/" outside shell mode, so "/help" in AI mode gives "help". Inputs of kind None
    // carry nothing.
    std::string text;
};

class Classification : public testing::TestWithParam<ClassifyCase>
{
};

// Takes the whole way through classifyInput: trim the line, let routeInput choose kind and start,
// then cut the text at that start. The input is added to each failure message, because the cases
// are told apart only by their index.
TEST_P(Classification, RoutesByModeAndPrefix)
{
    const ClassifyCase& c = GetParam();
    ClassifiedInput result = classifyInput(c.mode, c.line);
    EXPECT_EQ(result.kind, c.kind) << c.line;
    EXPECT_EQ(result.text, c.text) << c.line;
}

constexpr ShellMode kShell = ShellMode::Shell;
constexpr ShellMode kAi = ShellMode::Ai;
constexpr ShellMode kConsole = ShellMode::Console;
constexpr ShellMode kOrvsl = ShellMode::Orvsl;

// Two rows traced: "con\tdebug 5" has its first word end at the tab, "con" switches to the console
// and text follows, so "debug 5" goes there. "/= 1 + 2" is routed from position 1, finds "=",
// skips to position 3 and wraps "1 + 2". The mode value 7 has no name of its own and takes the
// default branch, which treats a plain line as a script.
INSTANTIATE_TEST_SUITE_P(
    Cases, Classification,
    testing::Values(
        // Empty input and white space are nothing to do in every mode.
        ClassifyCase{kShell, "", InputKind::None, ""}, ClassifyCase{kAi, " \t\r\n", InputKind::None, ""},
        ClassifyCase{kConsole, "   ", InputKind::None, ""}, ClassifyCase{kOrvsl, "\n", InputKind::None, ""},
        // Vertical tab and form feed are not white space.
        ClassifyCase{kAi, "\v", InputKind::AiMessage, "\v"}, ClassifyCase{kShell, "\fpwd", InputKind::Command, "\fpwd"},
        // "#" is a comment only in shell mode.
        ClassifyCase{kShell, "  # note", InputKind::None, ""},
        ClassifyCase{kAi, "# note", InputKind::AiMessage, "# note"},
        ClassifyCase{kOrvsl, "# note", InputKind::Script, "# note"},
        // Commands keep their text untouched.
        ClassifyCase{kShell, "  HeLp  me ", InputKind::Command, "HeLp  me"},
        ClassifyCase{kShell, "/help", InputKind::Command, "/help"},
        ClassifyCase{kShell, "ai", InputKind::Command, "ai"}, ClassifyCase{kShell, "ai  \t", InputKind::Command, "ai"},
        // Mode words with an argument send it to their target, in any ASCII case.
        ClassifyCase{kShell, "ai what is up?", InputKind::AiMessage, "what is up?"},
        ClassifyCase{kShell, "CONSOLE show  users", InputKind::ConsoleCommand, "show  users"},
        ClassifyCase{kShell, "con\tdebug 5", InputKind::ConsoleCommand, "debug 5"},
        ClassifyCase{kShell, "Console", InputKind::Command, "Console"},
        ClassifyCase{kShell, "orvsl \t println(1);", InputKind::Script, "println(1);"},
        // In the other modes a plain line goes to the mode's target.
        ClassifyCase{kAi, "help", InputKind::AiMessage, "help"},
        ClassifyCase{kAi, "clear", InputKind::AiMessage, "clear"},
        // Except "exit" and "quit" alone in AI mode, which leave it; the console and ORVSL
        // code take them as they are.
        ClassifyCase{kAi, " Exit \t", InputKind::Command, "Exit"},
        ClassifyCase{kAi, "quit", InputKind::Command, "quit"},
        ClassifyCase{kAi, "exit now", InputKind::AiMessage, "exit now"},
        ClassifyCase{kAi, "quit?", InputKind::AiMessage, "quit?"},
        ClassifyCase{kConsole, "exit", InputKind::ConsoleCommand, "exit"},
        ClassifyCase{kOrvsl, "quit", InputKind::Script, "quit"},
        ClassifyCase{kConsole, " show users ", InputKind::ConsoleCommand, "show users"},
        ClassifyCase{kOrvsl, "return 1;", InputKind::Script, "return 1;"},
        ClassifyCase{static_cast<ShellMode>(7), "x", InputKind::Script, "x"},
        // "/" followed by a letter or "=" is a command; anything else after "/" is text.
        ClassifyCase{kAi, "/help", InputKind::Command, "help"},
        ClassifyCase{kAi, "/clear", InputKind::Command, "clear"}, ClassifyCase{kAi, "/ai", InputKind::Command, "ai"},
        ClassifyCase{kAi, "/", InputKind::AiMessage, "/"}, ClassifyCase{kAi, "/ help", InputKind::AiMessage, "/ help"},
        ClassifyCase{kAi, "/5", InputKind::AiMessage, "/5"},
        ClassifyCase{kOrvsl, "// comment", InputKind::Script, "// comment"},
        ClassifyCase{kConsole, "/= 1 + 2", InputKind::Script, "return (1 + 2);"},
        ClassifyCase{kConsole, "= 1 + 2", InputKind::ConsoleCommand, "= 1 + 2"},
        ClassifyCase{kConsole, "/orvsl x();", InputKind::Script, "x();"}));

// An "=" input and the complete script it must turn into.
struct ExpressionCase
{
    std::string text;
    std::string code;
};

class Expressions : public testing::TestWithParam<ExpressionCase>
{
};

// Uses shell mode because "=" needs no "/" in front there; in the other modes the same text would
// be a plain line.
TEST_P(Expressions, WrapInReturn)
{
    ClassifiedInput result = classifyInput(ShellMode::Shell, GetParam().text);
    EXPECT_EQ(result.kind, InputKind::Script);
    EXPECT_EQ(result.text, GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Expressions,
    testing::Values(ExpressionCase{"=", "return ();"}, ExpressionCase{"=  \t", "return ();"},
                    ExpressionCase{"= 1 + 2", "return (1 + 2);"}, ExpressionCase{"=x;;", "return (x);"},
                    ExpressionCase{"= x ;", "return (x );"}, ExpressionCase{"= ;", "return ();"},
                    ExpressionCase{"=a; b;", "return (a; b);"},
                    // Only an expression whose last line ends in a line comment gets a line end before ");".
                    ExpressionCase{"= 1 // note", "return (1 // note\n);"},
                    ExpressionCase{"= [1, // a\n2] // b;", "return ([1, // a\n2] // b\n);"},
                    ExpressionCase{"= [1, // a\n2]", "return ([1, // a\n2]);"},
                    ExpressionCase{"= 1 /* // */", "return (1 /* // */);"},
                    ExpressionCase{"= \"a // b\"", "return (\"a // b\");"},
                    ExpressionCase{"= 8 / 2 /", "return (8 / 2 /);"}));

// An input with the lower-cased word and trimmed rest expected from splitCommandWord.
struct SplitCase
{
    std::string text;
    std::string word;
    std::string rest;
};

class CommandWord : public testing::TestWithParam<SplitCase>
{
};

TEST_P(CommandWord, SplitsAtFirstWhiteSpace)
{
    // Both outputs start out filled, so a case that expects an empty word or rest also proves that
    // the old content is overwritten.
    std::string word = "stale";
    std::string rest = "stale";
    splitCommandWord(GetParam().text, word, rest);
    EXPECT_EQ(word, GetParam().word);
    EXPECT_EQ(rest, GetParam().rest);
}

// "ls\n\n a b" is cut at the first line end, and trimming the rest removes the second one and the
// space. Lower-casing changes ASCII letters only, so the two UTF-8 bytes stay as they are while
// "B" becomes "b". That literal is written in pieces because a hex escape would otherwise swallow
// the "B" and "c" after it as further digits.
INSTANTIATE_TEST_SUITE_P(Cases, CommandWord,
                         testing::Values(SplitCase{"pwd", "pwd", ""}, SplitCase{"", "", ""},
                                         SplitCase{"CD\t/Servers/Web ", "cd", "/Servers/Web"},
                                         SplitCase{"Alias  X = Y", "alias", "X = Y"},
                                         SplitCase{"ls\n\n a b", "ls", "a b"},
                                         SplitCase{"\xc3\x84"
                                                   "Bc x",
                                                   "\xc3\x84"
                                                   "bc",
                                                   "x"},
                                         SplitCase{"cd\r", "cd", ""}));

// Trimming stops at the first byte that is not a space, tab, carriage return or line feed. The
// vertical tab and the form feed therefore stay, and so does the space in front of the form feed.
TEST(TextHelpers, TrimAndLowerTouchOnlyTheirBytes)
{
    std::string s = "\t\r\n \vA-Z\xc3\x9c \f\n ";
    trimWhitespace(s);
    EXPECT_EQ(s, "\vA-Z\xc3\x9c \f");
    toLowerAscii(s);
    EXPECT_EQ(s, "\va-z\xc3\x9c \f");
    // Text made up of white space alone must end up empty.
    std::string blank = " \t ";
    trimWhitespace(blank);
    EXPECT_EQ(blank, "");
}

TEST(ModeNames, KnownAndUnknown)
{
    EXPECT_STREQ(modeName(ShellMode::Shell), "shell");
    EXPECT_STREQ(modeName(ShellMode::Ai), "ai");
    EXPECT_STREQ(modeName(ShellMode::Console), "console");
    EXPECT_STREQ(modeName(ShellMode::Orvsl), "orvsl");
    // A value outside the named modes reads as "shell", although classification treats such a
    // mode's plain lines as scripts.
    EXPECT_STREQ(modeName(static_cast<ShellMode>(4)), "shell");
}

using Modes = ShellTest;

// With `true` the shell starts in AI mode and has it as home mode too, so the prompt carries the
// mode name from the start.
TEST_F(Modes, StartStateFollowsFrontEnd)
{
    Shell& s = makeShell(true);
    EXPECT_EQ(s.mode(), ShellMode::Ai);
    EXPECT_EQ(s.homeMode(), ShellMode::Ai);
    EXPECT_FALSE(s.exitRequested());
    EXPECT_EQ(s.promptText(), "127.0.0.1:9:/ ai");
}

// One continuous session: each step relies on the mode the step before left behind, so the order
// matters. Outside shell mode the commands need their "/", since a bare word would go to the
// mode's target.
TEST_F(Modes, SwitchingAndLeaving)
{
    Shell& s = makeShell(false);
    CapturedOutput output = captureOutput([&] {
        EXPECT_TRUE(s.execute("ORVSL"));
        EXPECT_EQ(s.promptText(), "127.0.0.1:9:/ orvsl");
        // Leaving a mode other than the home mode goes back there and does not end the shell; the
        // word is matched in any ASCII case.
        EXPECT_TRUE(s.execute("/Exit"));
        EXPECT_EQ(s.mode(), ShellMode::Shell);
        EXPECT_FALSE(s.exitRequested());
        EXPECT_EQ(s.promptText(), "127.0.0.1:9:/");
        // Not interactive: console commands go one by one, so no session is opened.
        EXPECT_TRUE(s.execute("console   "));
        EXPECT_EQ(s.mode(), ShellMode::Console);
        // Naming the mode that is already active succeeds as well.
        EXPECT_TRUE(s.execute("/console"));
        EXPECT_TRUE(s.execute("/ai"));
        EXPECT_EQ(s.mode(), ShellMode::Ai);
        EXPECT_TRUE(s.execute("/quit"));
        EXPECT_EQ(s.mode(), ShellMode::Shell);
        // In the home mode the same command asks the shell to end.
        EXPECT_TRUE(s.execute("exit"));
        EXPECT_TRUE(s.exitRequested());
    });
    // Mode changes are silent in a run that is not interactive, on both streams.
    EXPECT_EQ(output.out, "");
    EXPECT_EQ(output.err, "");
}

TEST(Prompt, ServerNameCarriesNoControls)
{
    // Holds an escape byte, a bell and U+009B, the one-character form of the terminal's control
    // sequence start, encoded as two bytes. The literal is split so that the "2" is not read as
    // part of the hex escape.
    ScriptedWebApi api(
        "http://host\x1b]0;x\x07\xc2\x9b"
        "2J");
    Shell shell(api, false, false);
    // The scheme is cut off and each control character becomes one "?", so the two bytes of U+009B
    // give a single one.
    EXPECT_EQ(shell.promptText(), "host?]0;x??2J:/");
}

// In an interactive shell, entering console mode opens a session first. When that fails, the
// command fails, the mode stays as it was and the error output says something; its wording is left
// open here.
TEST_F(Modes, ConsoleModeNeedsSessionWhenInteractive)
{
    Shell& s = makeShell(false, true);
    CapturedOutput output = captureOutput([&] { EXPECT_FALSE(s.execute("con")); });
    EXPECT_EQ(s.mode(), ShellMode::Shell);
    EXPECT_NE(output.err, "");
}

} // namespace
