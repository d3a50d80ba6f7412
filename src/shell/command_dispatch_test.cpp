// SPDX-License-Identifier: Apache-2.0
// The dispatch of command lines to built-in commands, and the readers of the command table.
#include "shell/command_dispatch.h"

#include "shell/input_assembly.h"
#include "shell/input_routing.h"
#include "shell/shell_test_support.h"

namespace {

struct DispatchCase
{
    bool aiFrontEnd;
    ShellMode mode;
    std::string input;
    bool result;
    std::string out;
    std::string err;
};

class Dispatch : public ShellTest, public testing::WithParamInterface<DispatchCase>
{
};

TEST_P(Dispatch, RunsCommand)
{
    const DispatchCase& c = GetParam();
    Shell& s = makeShell(c.aiFrontEnd);
    enterMode(s, c.mode);
    CapturedOutput output = captureOutput([&] { EXPECT_EQ(s.execute(c.input), c.result) << c.input; });
    EXPECT_EQ(output.out, c.out) << c.input;
    EXPECT_EQ(output.err, c.err) << c.input;
}

constexpr ShellMode kShell = ShellMode::Shell;
constexpr ShellMode kAi = ShellMode::Ai;
constexpr ShellMode kConsole = ShellMode::Console;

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
    std::string plainHelp = captureOutput([&] { EXPECT_TRUE(s.execute("help")); }).out;
    EXPECT_EQ(captureOutput([&] { EXPECT_TRUE(s.execute("HeLp me please")); }).out, plainHelp);
    EXPECT_NE(plainHelp.find("Available commands:"), std::string::npos);
}

TEST_F(ShellTest, StatusAndExitIgnoreArguments)
{
    Shell& s = makeShell();
    std::string status = captureOutput([&] { EXPECT_TRUE(s.execute("Status now")); }).out;
    EXPECT_NE(status.find("Session status:"), std::string::npos);
    captureOutput([&] { EXPECT_TRUE(s.execute("exit right now")); });
    EXPECT_TRUE(s.exitRequested());
}

// Routing, completion and the multi-line rule take what they know of a command from its row,
// so a new row needs no word spelled anywhere else.
TEST_F(ShellTest, EveryRowIsReadByRoutingCompletionAndTheMultiLineRule)
{
    Shell& s = makeShell(true); // AI mode: every row applies, each typed with its "/"
    for (const CommandSpec& command : Shell::commandTable())
    {
        const std::string typed = std::string("/") + command.name;
        EXPECT_EQ(command.arguments == nullptr, command.argument == ArgumentKind::None) << command.name;

        const ClassifiedInput withText = classifyInput(ShellMode::Ai, typed + " x");
        EXPECT_EQ(withText.kind == InputKind::Command, !command.switchesTo) << command.name;
        EXPECT_EQ(isInputComplete(ShellMode::Ai, typed + " x {"), !takesCode(command)) << command.name;

        const std::optional<Completion> offered = s.completeInput(typed + " ");
        const bool textAfterWord = command.switchesTo || command.argument == ArgumentKind::Code;
        EXPECT_EQ(offered.has_value(), !textAfterWord) << command.name;
        const bool offersAliases =
            command.argument == ArgumentKind::AliasName || command.argument == ArgumentKind::AliasDefinition;
        if (offered && command.argument != ArgumentKind::Path)
        {
            EXPECT_EQ(offered->candidates.empty(), !offersAliases) << command.name;
        }
    }
}

} // namespace
