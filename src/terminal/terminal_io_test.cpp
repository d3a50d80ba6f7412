// SPDX-License-Identifier: Apache-2.0
// Standard output that cannot be written: the program ends, quietly when the reader has gone.
#include "terminal/terminal_io.h"

#include <csignal>
#include <cstdio>

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Standard output becomes a pipe whose reader has gone, and an earlier flush (not this
// module's) has failed on it, leaving only the stream's error flag.
void closePipeBehindAFailedFlush()
{
    std::signal(SIGPIPE, SIG_IGN);
    int ends[2];
    if (pipe(ends) != 0 || dup2(ends[1], STDOUT_FILENO) < 0)
        _exit(3);
    close(ends[0]);
    std::fputs("lost", stdout);
    std::fflush(stdout);
}

TEST(TerminalIoDeathTest, ClosedPipeEndsQuietly)
{
    EXPECT_EXIT(
        {
            closePipeBehindAFailedFlush();
            writeToTerminal("more");
        },
        testing::ExitedWithCode(1), "^$");
}

TEST(TerminalIoDeathTest, OtherFailureIsReported)
{
    EXPECT_EXIT(
        {
            if (std::freopen("/dev/full", "w", stdout) == nullptr)
                _exit(3);
            writeToTerminal("text");
            flushStandardOutput();
        },
        testing::ExitedWithCode(1), "^Error: cannot write to standard output \\(No space left on device\\)\n$");
}

} // namespace
