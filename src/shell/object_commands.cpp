// The location commands: cd, ls and pwd.
#include "objects/object_path.h"
#include "shell/shell.h"
#include "terminal/output.h"
#include "terminal/terminal_io.h"

bool Shell::commandPwd(const std::string&)
{
    writeToTerminal(locationText(m_location) + "\n");
    return true;
}

// Moving through the object tree comes with the object navigation; until then these commands
// refuse plainly rather than pretending to succeed, so a command file stops with a clear error.
bool Shell::commandCd(const std::string&)
{
    printError("changing the location is not available yet");
    return false;
}

bool Shell::commandLs(const std::string&)
{
    printError("listing objects is not available yet");
    return false;
}
