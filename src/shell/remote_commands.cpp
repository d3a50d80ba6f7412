// Remote execution from the shell: scripts and expressions, the server console, aliases.
#include "shell/shell.h"
#include "terminal/output.h"

// Each target refuses plainly until its subsystem exists, so a command file that reaches one
// stops with a clear error.
bool Shell::executeScript(const std::string&, const std::vector<std::string>&, const char*)
{
    printError("script execution is not available yet");
    return false;
}

bool Shell::executeConsoleCommand(const std::string&)
{
    printError("the server console is not available yet");
    return false;
}

bool Shell::openConsoleSession()
{
    printError("the server console is not available yet");
    return false;
}

bool Shell::commandAlias(const std::string&)
{
    printError("the alias command is not available yet");
    return false;
}

bool Shell::commandUnalias(const std::string&)
{
    printError("the unalias command is not available yet");
    return false;
}
