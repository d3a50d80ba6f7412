// Entry point of orvshell and orvai.
#include "main/command_line.h"
#include "main/startup.h"
#include "util/process.h"

int main(int argc, char** argv)
{
    initProcess();
    StartupOptions options;
    if (std::optional<int> exitCode = processCommandLine(argc, argv, options))
        return *exitCode;
    return runStartup(options);
}
