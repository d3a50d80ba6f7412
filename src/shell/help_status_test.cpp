// SPDX-License-Identifier: Apache-2.0
// The "help" and "status" reports: exact bytes, column layout, colours.
#include "shell/help_status.h"

#include "shell/shell_test_support.h"

namespace {

// The exact plain text in shell mode, compared byte for byte. A listed command that is added,
// reworded or moved in the command table must be changed here too.
const char* const kShellHelp =
    "\nAvailable commands:\n\n"
    "  ai [message]                        Send message to AI assistant or switch to AI assistant mode\n"
    "  alias [name [= code | { code }]]    List, show, or define aliases\n"
    "  cd [path | #id | @name | -]         Change current object\n"
    "  con [command]                       Short form of \"console\"\n"
    "  console [command]                   Execute server debug console command or switch to console mode\n"
    "  exit                                Leave current mode or exit the shell\n"
    "  help                                Show this help message\n"
    "  ls [path | #id | @name | -]         List child objects\n"
    "  orvsl [code]                        Execute ORVSL code or switch to ORVSL mode\n"
    "  pwd                                 Show path to current object\n"
    "  status                              Show current session information\n"
    "  unalias <name>                      Remove alias\n"
    "  = <expression>                      Evaluate ORVSL expression\n"
    "\n"
    "Commands ai, console, and orvsl used without arguments switch to corresponding mode,\n"
    "where every line is sent to that target. Aliases are commands defined as ORVSL code\n"
    "executed for current object (use \"alias\" command to list them).\n"
    "\nKeyboard shortcuts:\n\n"
    "  Ctrl+C    Cancel current operation or input\n"
    "  Ctrl+D    Leave current mode or exit the shell\n\n";

class Help : public ShellTest
{
protected:
    // Runs the command through Shell::execute, as typed input would be, and returns what went to
    // standard output; anything on the error stream fails the test.
    std::string helpIn(ShellMode mode, bool plain)
    {
        Shell& s = makeShell();
        enterMode(s, mode);
        // A global switch, set only after the mode is entered and turned back to plain right after
        // the capture, so that a coloured run does not leak into the next one.
        g_plainOutput = plain;
        // Outside shell mode a bare "help" would be sent to the mode's target, hence the slash.
        CapturedOutput output = captureOutput([&] { s.execute(mode == ShellMode::Shell ? "help" : "/help"); });
        g_plainOutput = true;
        EXPECT_EQ(output.err, "");
        return output.out;
    }
};

TEST_F(Help, ShellModePlainBytes)
{
    EXPECT_EQ(helpIn(ShellMode::Shell, true), kShellHelp);
}

TEST_F(Help, ColouredIsPlainWithColouredNames)
{
    std::string coloured = helpIn(ShellMode::Shell, false);
    // Without its escape sequences the coloured text must equal the plain one, which proves that
    // colour does not shift the padding.
    EXPECT_EQ(stripEscapeSequences(coloured), kShellHelp);
    // 30 bytes are the line feed, 4 for the bold sequence, 19 for the title, 4 for the reset and
    // the two line feeds.
    EXPECT_EQ(coloured.substr(0, 30), "\n\x1b[1mAvailable commands:\x1b[0m\n\n");
    // The command is 32 characters long, so 4 spaces fill the column of 36, and they come after
    // the reset, outside the colour.
    EXPECT_NE(coloured.find("  \x1b[36malias [name [= code | { code }]]\x1b[0m    List"), std::string::npos);
    EXPECT_NE(coloured.find("  \x1b[36m= <expression>\x1b[0m                      Eval"), std::string::npos);
    EXPECT_NE(coloured.find("\n\n  \x1b[36mCtrl+C\x1b[0m    Cancel"), std::string::npos);
    EXPECT_NE(coloured.find("\n  \x1b[36mCtrl+D\x1b[0m    Leave"), std::string::npos);
}

// What differs between the modes: the prefix of the commands, whether the assistant's own rows
// appear, and the text that explains where input goes.
struct RowsCase
{
    ShellMode mode;
    const char* prefix;
    bool aiRows;
    const char* modeLine;
};

class HelpRows : public Help, public testing::WithParamInterface<RowsCase>
{
};

// Every row, in every mode and either form, has its description in column 39.
TEST_P(HelpRows, DescriptionsInColumn39)
{
    const RowsCase& c = GetParam();
    for (bool plain : {true, false})
    {
        std::string text = stripEscapeSequences(helpIn(c.mode, plain));
        // The expected rows are gathered in the order helpText writes them: commands of all modes,
        // then the assistant's, then "=".
        std::vector<CommandSpec> rows;
        for (const CommandSpec& command : Shell::commandTable())
            if (command.listed && command.scope == CommandScope::AllModes)
                rows.push_back(command);
        for (const CommandSpec& command : Shell::commandTable())
            if (c.aiRows && command.scope == CommandScope::AiMode)
                rows.push_back(command);
        // Not in the expected list through the table, since helpText adds this row by itself.
        rows.push_back({.name = "=", .arguments = "<expression>", .description = "Evaluate ORVSL expression"});
        // Each search starts where the previous row ended, so rows in the wrong order fail as well
        // as missing ones.
        size_t searchFrom = 0;
        for (const CommandSpec& row : rows)
        {
            // The space after a name with arguments keeps "con" from matching the row of
            // "console".
            std::string start = std::string("\n  ") + c.prefix + row.name + (row.arguments ? " " : "");
            size_t lineStart = text.find(start, searchFrom);
            ASSERT_NE(lineStart, std::string::npos) << row.name;
            size_t lineEnd = text.find('\n', lineStart + 1);
            std::string line = text.substr(lineStart + 1, lineEnd - lineStart - 1);
            // find() counts from zero, so 38 is column 39: the indent of 2 and the column of 36.
            EXPECT_EQ(line.find(row.description), 38u) << line;
            // The line ends with its description, with no spaces or other text after it.
            EXPECT_EQ(line.size(), 38 + std::string(row.description).size()) << line;
            // The line feed itself is kept in the next search, because each `start` begins with
            // one.
            searchFrom = lineEnd;
        }
        // "/clear" serves as the sign of the assistant's rows: present in its mode and absent in
        // the others.
        EXPECT_EQ(text.find("/clear") != std::string::npos, c.aiRows);
        EXPECT_NE(text.find(c.modeLine), std::string::npos);
    }
}

// In the last three cases the line feeds around the sentence also check the blank lines before and
// after it.
INSTANTIATE_TEST_SUITE_P(
    Modes, HelpRows,
    testing::Values(RowsCase{ShellMode::Shell, "", false, "(use \"alias\" command to list them).\n"},
                    RowsCase{ShellMode::Ai, "/", true,
                             "\n\nInput is sent to ai unless it starts with \"/\" followed by a command.\n\n"},
                    RowsCase{ShellMode::Console, "/", false,
                             "\n\nInput is sent to console unless it starts with \"/\" followed by a command.\n\n"},
                    RowsCase{ShellMode::Orvsl, "/", false,
                             "\n\nInput is sent to orvsl unless it starts with \"/\" followed by a command.\n\n"}));

using HelpRowsPadding = ShellTest;

TEST_F(HelpRowsPadding, LongCommandGetsOneSpace)
{
    std::string text;
    // The command is 29 characters with its slash, 46 with the arguments, which is past the width
    // of 36, so the description follows after one space.
    appendHelpRow(text, "averyveryverylongcommandname", "<with arguments>", "Described", "/");
    EXPECT_EQ(text, "  /averyveryverylongcommandname <with arguments> Described\n");
}

using Status = ShellTest;

TEST_F(Status, AtRootBeforeAnything)
{
    Shell& s = makeShell();
    // The lines for the user and the incident are left out altogether, and the root shows as "/"
    // with no class or id behind it.
    EXPECT_EQ(captureOutput([&] { s.execute("status"); }).out,
              "\nSession status:\n\n"
              "  Server:   http://127.0.0.1:9\n"
              "  Mode:     shell\n"
              "  Location: /\n"
              "  AI chat:  not started\n"
              "  Console:  no session\n\n");
}

TEST_F(Status, WithLocationChatIncidentAndConsole)
{
    // The values go by position: chat 12, incident 99, console open, then the user; the location
    // is filled in below.
    StatusReport report{"http://127.0.0.1:9", ShellMode::Ai, {}, 12, 99, true, "admin"};
    ObjectInfo servers;
    servers.id = 7;
    servers.name = "Servers";
    servers.objectClass = "Container";
    ObjectInfo web;
    web.id = 4242;
    // The slash inside the name must come out as "\/", or it would read as a step between two
    // objects.
    web.name = "web/01";
    web.objectClass = "Node";
    // The path runs from the top down, so the class and id in parentheses are those of the last
    // object, "web/01".
    report.location = {servers, web};
    // Colour is on, yet only the title carries escape sequences; the fields stay plain.
    g_plainOutput = false;
    std::string text = statusText(report);
    EXPECT_EQ(text,
              "\n\x1b[1mSession status:\x1b[0m\n\n"
              "  Server:   http://127.0.0.1:9\n"
              "  User:     admin\n"
              "  Mode:     ai\n"
              "  Location: /Servers/web\\/01 (Node [4242])\n"
              "  AI chat:  12\n"
              "  Incident: 99\n"
              "  Console:  session open\n\n");
}

// Every field whole, as "pwd" shows the location, and no control of the server's name.
TEST_F(Status, FieldsAreWholeAndSafe)
{
    ObjectInfo deep;
    // Far longer than a terminal line, to show that the name is not shortened.
    deep.name = std::string(2000, 'n');
    deep.objectClass = "Node";
    deep.id = 12;
    // The escape, bell and line feed bytes each become one "?", while the printable rest stays.
    // Replacing the line feed too keeps "root" from starting a line of its own in the report.
    std::string text =
        statusText({"http://host\x1b]0;x\x07", ShellMode::Shell, {deep}, 0, 0, false, "bob\x1b[2J\nroot"});
    std::string fields = "  Server:   http://host?]0;x?\n  User:     bob?[2J?root\n  Mode:     shell\n  Location: /" +
                         deep.name + " (Node [12])\n";
    // Looks only for the block of fields, so the title and the lines after the location do not
    // matter here.
    EXPECT_NE(text.find(fields), std::string::npos) << text;
}

} // namespace
