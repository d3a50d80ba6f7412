// SPDX-License-Identifier: Apache-2.0
// The command table, the dispatch of command lines to built-in commands and aliases, and
// argument splitting.
#include "shell/command_dispatch.h"

#include "shell/input_routing.h"
#include "terminal/output.h"
#include "util/text.h"

std::span<const CommandSpec> Shell::commandTable()
{
    using enum CommandScope;
    static const CommandSpec table[] = {
        {"ai", "[message]", "Send message to AI assistant or switch to AI assistant mode", AllModes, true,
         &Shell::commandAi},
        {"alias", "[name [= code | { code }]]", "List, show, or define aliases", AllModes, true, &Shell::commandAlias},
        {"cd", "[path | #id | @name | -]", "Change current object", AllModes, true, &Shell::commandCd},
        {"con", "[command]", "Short form of \"console\"", AllModes, true, &Shell::commandConsole},
        {"console", "[command]", "Execute server debug console command or switch to console mode", AllModes, true,
         &Shell::commandConsole},
        {"exit", nullptr, "Leave current mode or exit the shell", AllModes, true, &Shell::commandExit},
        {"help", nullptr, "Show this help message", AllModes, true, &Shell::commandHelp},
        {"ls", "[path]", "List child objects", AllModes, true, &Shell::commandLs},
        {"orvsl", "[code]", "Execute ORVSL code or switch to ORVSL mode", AllModes, true, &Shell::commandOrvsl},
        {"pwd", nullptr, "Show path to current object", AllModes, true, &Shell::commandPwd},
        {"status", nullptr, "Show current session information", AllModes, true, &Shell::commandStatus},
        {"unalias", "<name>", "Remove alias", AllModes, true, &Shell::commandUnalias},
        {"quit", nullptr, "Leave current mode or exit the shell", AllModes, false, &Shell::commandExit},
        {"clear", nullptr, "Clear chat history", AiMode, true, &Shell::commandClear},
        {"incident", "[id]", "Set incident context (clears context if used without argument)", AiMode, true,
         &Shell::commandIncident},
    };
    return table;
}

const CommandSpec* findCommand(std::string_view word, ShellMode mode)
{
    for (const CommandSpec& command : Shell::commandTable())
    {
        if (command.name == word && (command.scope == CommandScope::AllModes || mode == ShellMode::Ai))
            return &command;
    }
    return nullptr;
}

bool isBuiltinCommandName(std::string_view name)
{
    const CommandSpec* command = findCommand(name, ShellMode::Shell);
    return command != nullptr;
}

bool splitArguments(const std::string& text, std::vector<std::string>& args)
{
    args.clear();
    std::string current;
    bool started = false;
    char quote = 0;
    for (size_t i = 0; i < text.size(); ++i)
    {
        char c = text[i];
        if (quote == '\'')
        {
            if (c == '\'')
                quote = 0;
            else
                current += c;
            continue;
        }
        if (c == '\\')
        {
            // Inside and outside double quotes a backslash takes the next byte literally.
            if (i + 1 < text.size())
                ++i;
            current += text[i];
            started = true;
            continue;
        }
        if (quote == '"')
        {
            if (c == '"')
                quote = 0;
            else
                current += c;
            continue;
        }
        if (isWhitespaceByte(c))
        {
            if (started)
                args.push_back(std::move(current));
            current.clear();
            started = false;
            continue;
        }
        if (c == '"' || c == '\'')
            quote = c;
        else
            current += c;
        started = true;
    }
    if (quote != 0)
        return false;
    if (started)
        args.push_back(std::move(current));
    return true;
}

bool Shell::executeCommand(const std::string& text)
{
    std::string word;
    std::string argument;
    splitCommandWord(text, word, argument);

    if (const CommandSpec* command = findCommand(word, m_mode))
        return (this->*command->handler)(argument);

    // User aliases, then the default aliases, come after every built-in name, so that no
    // alias can take the place of a built-in command.
    if (auto alias = m_aliases.find(word); alias != m_aliases.end())
        return runAlias(word, alias->second, argument);
    if (const char* code = defaultAliasCode(word))
        return runAlias(word, code, argument);

    printError("unknown command \"%s\" (use \"%shelp\" for list of available commands)", word.c_str(),
               m_mode == ShellMode::Shell ? "" : "/");
    return false;
}

bool Shell::commandExit(const std::string&)
{
    leaveMode();
    return true;
}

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

bool Shell::commandConsole(const std::string&)
{
    // A session that is not interactive sends each console command through the web API instead.
    if (m_interactive && m_console == nullptr && !openConsoleSession())
        return false;
    m_mode = ShellMode::Console;
    return true;
}
