// SPDX-License-Identifier: Apache-2.0
// The dispatch of command lines to built-in commands, and the readers of the command table.
#include "shell/command_dispatch.h"

#include "shell/input_assembly.h"
#include "shell/input_routing.h"
#include "shell/shell_test_support.h"

namespace {

// Checks command lines from typed text to printed output, and checks that the other readers of the
// command table agree with its rows. The parameterized cases build a shell, enter a mode, execute
// one input and compare the result and both output streams in full. The remaining tests cover
// ignored arguments, exit codes and, row by row, what routing, completion and the multi-line rule
// make of each command.
struct DispatchCase
{
    // Chooses the front end the shell is built for; it is separate from the mode, so AI mode can
    // also be tested without the assistant front end.
    bool aiFrontEnd;
    ShellMode mode;
    std::string input;
    bool result;
    std::string out;
    // Compared as a whole, so an unexpected extra message fails the case too.
    std::string err;
};

// Takes the parameter through WithParamInterface because ShellTest is already a test fixture;
// TestWithParam would add a second testing::Test base.
class Dispatch : public ShellTest, public testing::WithParamInterface<DispatchCase>
{
};

TEST_P(Dispatch, RunsCommand)
{
    const DispatchCase& c = GetParam();
    Shell& s = makeShell(c.aiFrontEnd);
    // The mode has to be set before the input runs, since it decides both how the line is read and
    // which rows apply.
    enterMode(s, c.mode);
    CapturedOutput output = captureOutput([&] { EXPECT_EQ(s.execute(c.input), c.result) << c.input; });
    EXPECT_EQ(output.out, c.out) << c.input;
    EXPECT_EQ(output.err, c.err) << c.input;
}

constexpr ShellMode kShell = ShellMode::Shell;
constexpr ShellMode kAi = ShellMode::Ai;
constexpr ShellMode kConsole = ShellMode::Console;

// In shell mode the slash stays part of the word, so "/help" is unknown there; in the other modes
// it marks a command and the error names the word without it, in lower case. The chat history
// message is expected on the error stream, with standard output empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, Dispatch,
    testing::Values(
        DispatchCase{false, kShell, "pwd", true, "/\n", ""},
        DispatchCase{false, kShell, "PWD ignored args", true, "/\n", ""},
        DispatchCase{false, kAi, "/pwd", true, "/\n", ""},
        DispatchCase{false, kShell, "/help", false, "",
                     "Error: unknown command \"/help\" (use \"help\" for list of available commands)\n"},
        DispatchCase{false, kConsole, "/Frobnicate x", false, "",
                     "Error: unknown command \"frobnicate\" (use \"/help\" for list of available commands)\n"},
        // The assistant's own commands exist only in AI mode.
        DispatchCase{false, kShell, "clear", false, "",
                     "Error: unknown command \"clear\" (use \"help\" for list of available commands)\n"},
        DispatchCase{false, kConsole, "/incident 5", false, "",
                     "Error: unknown command \"incident\" (use \"/help\" for list of available commands)\n"},
        DispatchCase{true, kAi, "/CLEAR", true, "", "Chat history cleared\n"},
        DispatchCase{true, kAi, "/clear everything", true, "", "Chat history cleared\n"}));

TEST_F(ShellTest, HelpIgnoresArgumentsAndCase)
{
    Shell& s = makeShell();
    // The plain output serves as the expected text, so a new row in the table does not break this
    // test. The search for the heading below keeps two empty outputs from passing as equal.
    std::string plainHelp = captureOutput([&] { EXPECT_TRUE(s.execute("help")); }).out;
    EXPECT_EQ(captureOutput([&] { EXPECT_TRUE(s.execute("HeLp me please")); }).out, plainHelp);
    EXPECT_NE(plainHelp.find("Available commands:"), std::string::npos);
}

TEST_F(ShellTest, StatusIgnoresArguments)
{
    Shell& s = makeShell();
    std::string status = captureOutput([&] { EXPECT_TRUE(s.execute("Status now")); }).out;
    EXPECT_NE(status.find("Session status:"), std::string::npos);
}

// "exit N" ends the run with that code from any mode; plain "exit" leaves the mode.
TEST_F(ShellTest, ExitTakesOnlyACodeFrom0To255)
{
    // The refused inputs cover the limit (256), signs, a hexadecimal prefix, a second word and a
    // number too long for an int. "007" is accepted, as leading zeros do not change the value.
    const struct
    {
        ShellMode mode;
        const char* input;
        std::optional<int> code; // nothing: refused
    } cases[] = {
        {ShellMode::Shell, "exit 0", 0},
        {ShellMode::Shell, "EXIT   3", 3},
        {ShellMode::Shell, "quit 255", 255},
        {ShellMode::Shell, "exit 007", 7},
        {ShellMode::Console, "/exit 4", 4},
        {ShellMode::Orvsl, "/quit 5", 5},
        {ShellMode::Shell, "exit 256", std::nullopt},
        {ShellMode::Shell, "exit -1", std::nullopt},
        {ShellMode::Shell, "exit +1", std::nullopt},
        {ShellMode::Shell, "exit 0x10", std::nullopt},
        {ShellMode::Shell, "exit 3 4", std::nullopt},
        {ShellMode::Shell, "exit right now", std::nullopt},
        {ShellMode::Shell, "exit 99999999999999999999", std::nullopt},
    };
    for (const auto& c : cases)
    {
        // A new shell for each case, because an exit request stays set and would spoil the checks
        // of the next one.
        Shell& s = makeShell();
        enterMode(s, c.mode);
        CapturedOutput output = captureOutput([&] { EXPECT_EQ(s.execute(c.input), c.code.has_value()) << c.input; });
        EXPECT_EQ(s.exitCode(), c.code) << c.input;
        EXPECT_EQ(s.exitRequested(), c.code.has_value()) << c.input;
        // The mode stays the same either way: "exit N" asks for the end of the run without leaving
        // the mode first, and a refused code changes nothing.
        EXPECT_EQ(s.mode(), c.mode) << c.input;
        // Everything after the first space. For "EXIT   3" this keeps two spaces, which does no
        // harm because the text is used only for refused inputs, and those have a single space
        // after the word.
        const std::string argument = std::string(c.input).substr(std::string(c.input).find_first_of(' ') + 1);
        EXPECT_EQ(output.err,
                  c.code ? "" : "Error: invalid exit code \"" + argument + "\" (use a number from 0 to 255)\n")
            << c.input;
    }
}

// Routing, completion and the multi-line rule take what they know of a command from its row,
// so a new row needs no word spelled anywhere else.
TEST_F(ShellTest, EveryRowIsReadByRoutingCompletionAndTheMultiLineRule)
{
    Shell& s = makeShell(true); // AI mode: every row applies, each typed with its "/"
    for (const CommandSpec& command : Shell::commandTable())
    {
        const std::string typed = std::string("/") + command.name;
        // The help text for arguments and the argument kind must be given together or both left
        // out.
        EXPECT_EQ(command.arguments == nullptr, command.argument == ArgumentKind::None) << command.name;

        // With text after it, a mode word such as "ai" carries a message or code and is not a
        // plain command, while "/cd x" is.
        const ClassifiedInput withText = classifyInput(ShellMode::Ai, typed + " x");
        EXPECT_EQ(withText.kind == InputKind::Command, !command.switchesTo) << command.name;
        // The open brace makes the input wait for more lines only where the argument is code:
        // "/orvsl x {" is incomplete, "/pwd x {" is complete.
        EXPECT_EQ(isInputComplete(ShellMode::Ai, typed + " x {"), !takesCode(command)) << command.name;

        const std::optional<Completion> offered = s.completeInput(typed + " ");
        // In these rows a Tab after the word is ordinary text, so completeInput returns nothing at
        // all. The other rows return a completion, even if its candidate list is empty.
        const bool textAfterWord = command.switchesTo || command.argument == ArgumentKind::Code;
        EXPECT_EQ(offered.has_value(), !textAfterWord) << command.name;
        const bool offersAliases =
            command.argument == ArgumentKind::AliasName || command.argument == ArgumentKind::AliasDefinition;
        // Path candidates come from the children lists of objects and not from the row, so their
        // number is not checked here.
        if (offered && command.argument != ArgumentKind::Path)
        {
            // The default aliases are enough to fill the list, so no alias has to be defined
            // first.
            EXPECT_EQ(offered->candidates.empty(), !offersAliases) << command.name;
        }
    }
}

} // namespace
