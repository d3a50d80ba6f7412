// Entry point of orvshell and orvai.
#include "main/command_line.h"
#include "runtime/process.h"

int main(int argc, char** argv)
{
    InitOrvaneProcess(true, true);
    StartupOptions options;
    if (std::optional<int> exitCode = processCommandLine(argc, argv, options))
        return *exitCode;
    // The connection and the session come next; a valid command line ends here for now.
    return 0;
}
