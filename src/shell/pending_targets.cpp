// Targets whose subsystems are still being built. Each one refuses plainly rather than pretending
// to succeed, so a command file that reaches one stops with a clear error.
#include "shell/shell.h"
#include "terminal/output.h"

namespace {

bool notAvailableYet(const char* what)
{
    printError("%s is not available yet", what);
    return false;
}

} // namespace

bool Shell::sendAiMessage(const char*)
{
    return notAvailableYet("the AI assistant");
}

bool Shell::clearChatOnServer()
{
    return notAvailableYet("clearing the chat history");
}

bool Shell::incidentCommand(const std::string&)
{
    return notAvailableYet("the incident context");
}

bool Shell::executeConsoleCommand(const std::string&)
{
    return notAvailableYet("the server console");
}

bool Shell::openConsoleSession()
{
    return notAvailableYet("the server console");
}

bool Shell::executeScript(const std::string&, const std::vector<std::string>&, const char*)
{
    return notAvailableYet("script execution");
}

bool Shell::changeLocation(const std::string&)
{
    return notAvailableYet("changing the location");
}

bool Shell::listObjects(const std::string&)
{
    return notAvailableYet("listing objects");
}

bool Shell::aliasCommand(const std::string&)
{
    return notAvailableYet("the alias command");
}

bool Shell::unaliasCommand(const std::string&)
{
    return notAvailableYet("the unalias command");
}
