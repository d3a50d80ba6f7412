// SPDX-License-Identifier: Apache-2.0
// Entry point of orvshell and orvai.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "main/command_line.h"
#include "main/startup.h"
#include "terminal/interrupt.h"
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
    if (const int error = standardOutputError(); error != 0)
    {
        // A reader that has gone away (as with "| head") needs no message.
        if (error != EPIPE)
            std::fprintf(stderr, "Error: cannot write to standard output (%s)\n", std::strerror(error));
        return 1;
    }
    // Cut short by Ctrl+C or SIGTERM and cleaned up by now: exit 130 or 143.
    if (*exitCode != 0 && *exitCode == interruptExitCode())
        endProgramAfterInterrupt();
    return *exitCode;
}
