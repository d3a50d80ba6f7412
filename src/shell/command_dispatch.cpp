// SPDX-License-Identifier: Apache-2.0
// The command table and the dispatch of command lines to built-in commands and aliases.
#include "shell/command_dispatch.h"

#include "shell/input_routing.h"
#include "terminal/output.h"
#include "util/text.h"

// Holds the built-in commands as rows of data and runs a command line against them. executeCommand
// splits the text into a word and an argument, looks the word up for the current mode, and calls
// the handler the row points to; a word without a row is tried as an alias and then refused.
// Handlers return true on success and act on shared session state: the current mode, the exit code
// and the exit request. Completion reads the same rows, so a row's fields steer more than
// dispatch.
std::span<const CommandSpec> Shell::commandTable()
{
    using enum ArgumentKind;
    // Static, because the returned span and the row pointers from findCommand refer to this array
    // after the call ends. Shell::commandWords also compares row addresses, which needs one single
    // copy of the table.
    static const CommandSpec table[] = {
        {.name = "ai",
         .arguments = "[message]",
         .description = "Send message to AI assistant or switch to AI assistant mode",
         .argument = Text,
         .switchesTo = ShellMode::Ai,
         .handler = &Shell::commandAi},
        {.name = "alias",
         .arguments = "[name [= code | { code }]]",
         .description = "List, show, or define aliases",
         .argument = AliasDefinition,
         .handler = &Shell::commandAlias},
        {.name = "cd",
         .arguments = "[path | #id | @name | -]",
         .description = "Change current object",
         .argument = Path,
         .handler = &Shell::commandCd},
        {.name = "con",
         .arguments = "[command]",
         .description = "Short form of \"console\"",
         .argument = Text,
         .switchesTo = ShellMode::Console,
         .handler = &Shell::commandConsole},
        {.name = "console",
         .arguments = "[command]",
         .description = "Execute server debug console command or switch to console mode",
         .argument = Text,
         .switchesTo = ShellMode::Console,
         .handler = &Shell::commandConsole},
        {.name = "exit", .description = "Leave current mode or exit the shell", .handler = &Shell::commandExit},
        {.name = "help", .description = "Show this help message", .handler = &Shell::commandHelp},
        {.name = "ls",
         .arguments = "[path | #id | @name | -]",
         .description = "List child objects",
         .argument = Path,
         .handler = &Shell::commandLs},
        {.name = "orvsl",
         .arguments = "[code]",
         .description = "Execute ORVSL code or switch to ORVSL mode",
         .argument = Code,
         .switchesTo = ShellMode::Orvsl,
         .handler = &Shell::commandOrvsl},
        {.name = "pwd", .description = "Show path to current object", .handler = &Shell::commandPwd},
        {.name = "status", .description = "Show current session information", .handler = &Shell::commandStatus},
        {.name = "unalias",
         .arguments = "<name>",
         .description = "Remove alias",
         .argument = AliasName,
         .handler = &Shell::commandUnalias},
        {.name = "quit",
         .description = "Leave current mode or exit the shell",
         .listed = false,
         .handler = &Shell::commandExit},
        // The assistant's own commands, only while talking to it.
        {.name = "clear",
         .description = "Clear chat history",
         .scope = CommandScope::AiMode,
         .handler = &Shell::commandClear},
        {.name = "incident",
         .arguments = "[id]",
         .description = "Set incident context (clears context if used without argument)",
         .argument = Text,
         .scope = CommandScope::AiMode,
         .handler = &Shell::commandIncident},
    };
    return table;
}

// Scans the rows in order and returns the first match. The comparison is exact, so "PWD" finds
// nothing unless the caller has lowered it.
const CommandSpec* findCommand(std::string_view word, ShellMode mode)
{
    for (const CommandSpec& command : Shell::commandTable())
    {
        // A row scoped to AI mode is skipped elsewhere as if it did not exist: "clear" gives null
        // in shell mode and its row in AI mode.
        if (command.name == word && (command.scope == CommandScope::AllModes || mode == ShellMode::Ai))
            return &command;
    }
    return nullptr;
}

// Of the present rows this holds for "orvsl" and "alias"; "unalias" takes a bare name, so it does
// not count.
bool takesCode(const CommandSpec& command)
{
    return command.argument == ArgumentKind::Code || command.argument == ArgumentKind::AliasDefinition;
}

std::optional<int> parseExitCode(std::string_view text)
{
    constexpr int kHighestExitCode = 255;
    // Without this check an empty text would pass the loop untouched and come out as code 0.
    if (text.empty())
        return std::nullopt;
    int code = 0;
    for (char c : text)
    {
        if (c < '0' || c > '9')
            return std::nullopt;
        code = code * 10 + (c - '0');
        // Checked after every digit, so the value never grows past 2559 before it is refused and a
        // long run of digits cannot overflow the int. "256" goes 2, 25, 256 and is refused; "007"
        // ends as 7.
        if (code > kHighestExitCode)
            return std::nullopt;
    }
    return code;
}

// Looks in shell mode, where rows scoped to AI mode do not match. "clear" and "incident" therefore
// return false here, though in AI mode they still win over an alias of that name.
bool isBuiltinCommandName(std::string_view name)
{
    const CommandSpec* command = findCommand(name, ShellMode::Shell);
    return command != nullptr;
}

bool Shell::executeCommand(const std::string& text)
{
    std::string word;
    std::string argument;
    splitCommandWord(text, word, argument);

    // The mode is read before the handler runs, since the handler may change it.
    if (const CommandSpec* command = findCommand(word, m_mode))
        return (this->*command->handler)(argument);

    // User aliases, then the default aliases, come after every built-in name, so that no
    // alias can take the place of a built-in command.
    if (auto alias = m_aliases.find(word); alias != m_aliases.end())
        return runAlias(word, alias->second, argument);
    // Reached only when no user alias has the name, so a user's definition hides a default alias
    // of the same name.
    if (const char* code = defaultAliasCode(word))
        return runAlias(word, code, argument);

    // The hint shows the command as it must be typed in this mode: "help" in shell mode, "/help"
    // in the others.
    printError("unknown command \"%s\" (use \"%shelp\" for list of available commands)", word.c_str(),
               m_mode == ShellMode::Shell ? "" : "/");
    return false;
}

bool Shell::commandExit(const std::string& argument)
{
    if (argument.empty())
    {
        leaveMode();
        return true;
    }
    // "exit N" ends the run, from any mode, with that exit code.
    std::optional<int> code = parseExitCode(argument);
    // A refused code returns before anything is set, so the session keeps its mode and goes on.
    if (!code)
    {
        printError("invalid exit code \"%s\" (use a number from 0 to 255)", sanitizeForMessage(argument).c_str());
        return false;
    }
    // Kept as an optional, so "exit 0" stays distinct from an exit without a code.
    m_exitCode = code;
    m_exitRequested = true;
    return true;
}

// Only switches the mode. The argument is ignored because classifyInput does not class a mode word
// followed by text as a plain command.
bool Shell::commandAi(const std::string&)
{
    m_mode = ShellMode::Ai;
    return true;
}

bool Shell::commandOrvsl(const std::string&)
{
    m_mode = ShellMode::Orvsl;
    return true;
}

// The mode changes last, so a console session that fails to open leaves the user in the former
// mode. One that is already open is used again.
bool Shell::commandConsole(const std::string&)
{
    // A session that is not interactive sends each console command through the web API instead.
    if (m_interactive && !m_console.isOpen() && !openConsoleSession())
        return false;
    m_mode = ShellMode::Console;
    return true;
}
