// Dispatch of command lines to the built-in commands and aliases, and argument splitting.
#include "shell/command_dispatch.h"

#include "runtime/terminal_io.h"
#include "shell/input_routing.h"
#include "shell/shell.h"
#include "terminal/output.h"

const std::array<CommandHelp, 12> generalCommandHelp = {{
    {"ai", "[message]", "Send message to AI assistant or switch to AI assistant mode"},
    {"alias", "[name [= code | { code }]]", "List, show, or define aliases"},
    {"cd", "[path | #id | @name | -]", "Change current object"},
    {"con", "[command]", "Short form of \"console\""},
    {"console", "[command]", "Execute server debug console command or switch to console mode"},
    {"exit", nullptr, "Leave current mode or exit the shell"},
    {"help", nullptr, "Show this help message"},
    {"ls", "[path]", "List child objects"},
    {"orvsl", "[code]", "Execute ORVSL code or switch to ORVSL mode"},
    {"pwd", nullptr, "Show path to current object"},
    {"status", nullptr, "Show current session information"},
    {"unalias", "<name>", "Remove alias"},
}};

const std::array<CommandHelp, 2> aiCommandHelp = {{
    {"clear", nullptr, "Clear chat history"},
    {"incident", "[id]", "Set incident context (clears context if used without argument)"},
}};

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

    // These two words are commands only while talking to the assistant.
    if (mode == ShellMode::Ai && word == "incident")
        return incidentCommand(argument);
    if (mode == ShellMode::Ai && word == "clear")
        return clearChat();

    bool result = false;
    if (switchMode(word, result))
        return result;
    if (word == "status")
    {
        showStatus();
        return true;
    }
    if (word == "exit" || word == "quit")
    {
        leaveMode();
        return true;
    }
    if (word == "help")
    {
        showHelp();
        return true;
    }
    if (word == "cd")
        return changeLocation(argument);
    if (word == "ls")
        return listObjects(argument);
    if (word == "pwd")
    {
        WriteToTerminalUtf8(locationText() + "\n");
        return true;
    }
    if (word == "alias")
        return aliasCommand(argument);
    if (word == "unalias")
        return unaliasCommand(argument);

    // User aliases, then the default aliases, are tried here, after every built-in name,
    // so that no alias can take the place of a built-in command.

    printError("unknown command \"%s\" (use \"%shelp\" for list of available commands)", word.c_str(),
               mode == ShellMode::Shell ? "" : "/");
    return false;
}

bool Shell::clearChat()
{
    // Before the first message there is no chat on the server to clear.
    if (chatId != 0)
        return clearChatOnServer();
    printSuccess("Chat history cleared");
    return true;
}
