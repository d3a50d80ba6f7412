// SPDX-License-Identifier: Apache-2.0
// Entry point of orvshell and orvai.
#include "main/command_line.h"
#include "main/startup.h"
#include "terminal/terminal_io.h"
#include "util/process.h"

int main(int argc, char** argv)
{
    initProcess();
    StartupOptions options;
    std::optional<int> exitCode = processCommandLine(argc, argv, options);
    if (!exitCode)
        exitCode = runStartup(options);
    // Results still in the buffer count too: if they cannot be written, the run failed.
    flushStandardOutput();
    return *exitCode;
}
