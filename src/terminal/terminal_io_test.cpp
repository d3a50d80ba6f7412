// SPDX-License-Identifier: Apache-2.0
// Standard output that cannot be written: the loss is kept and returned, quietly when the
// reader has gone, and nothing more is written.
#include "terminal/terminal_io.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>
#ifdef _WIN32
#include <fcntl.h>
#endif

#include "terminal/interrupt.h"

namespace {

#ifdef _WIN32
int pipe(int ends[2])
{
    return _pipe(ends, 4096, _O_BINARY);
}
#endif

// Standard output becomes a pipe whose reader has gone.
void makeStandardOutputAClosedPipe()
{
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);
#endif
    int ends[2];
    if (pipe(ends) != 0 || dup2(ends[1], STDOUT_FILENO) < 0)
        _exit(3);
    close(ends[0]);
}

// Standard output becomes a pipe whose reader has gone, and an earlier flush (not this
// module's) has failed on it, leaving only the stream's error flag.
void closePipeBehindAFailedFlush()
{
    makeStandardOutputAClosedPipe();
    std::fputs("lost", stdout);
    std::fflush(stdout);
}

// Each check runs in a child of its own: it takes standard output away for good. The child
// ends with 0 when every expectation holds, else with the number of the first that failed.
TEST(TerminalIoDeathTest, ClosedPipeIsALossWithoutMessage)
{
    EXPECT_EXIT(
        {
            if (standardOutputError() != 0 || interruptRequested())
                _exit(4);
            closePipeBehindAFailedFlush();
            if (writeToTerminal("more"))
                _exit(5);
            if (standardOutputError() != EPIPE)
                _exit(6);
            // Long operations stop as after Ctrl+C.
            _exit(interruptRequested() ? 0 : 7);
        },
        testing::ExitedWithCode(0), "^$");
}

// A large piece goes to the pipe in writes of its own, not through the C library's buffer: the
// loss is the same.
TEST(TerminalIoDeathTest, LargePieceToAClosedPipeIsALossWithoutMessage)
{
    EXPECT_EXIT(
        {
            makeStandardOutputAClosedPipe();
            if (writeToTerminal(std::string(100000, 'x')))
                _exit(4);
            _exit(standardOutputError() == EPIPE ? 0 : 5);
        },
        testing::ExitedWithCode(0), "^$");
}

TEST(TerminalIoDeathTest, FullDiskIsALossWithItsReason)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no device that is always full";
#endif
    EXPECT_EXIT(
        {
            if (std::freopen("/dev/full", "w", stdout) == nullptr)
                _exit(3);
            writeToTerminal("text");
            if (flushStandardOutput())
                _exit(4);
            _exit(standardOutputError() == ENOSPC ? 0 : 5);
        },
        testing::ExitedWithCode(0), "^$");
}

TEST(TerminalIoDeathTest, NothingIsWrittenAfterALoss)
{
    EXPECT_EXIT(
        {
            const int saved = dup(STDOUT_FILENO);
            closePipeBehindAFailedFlush();
            writeToTerminal("more");
            // Standard output works again, but the results before were lost: nothing follows.
            int ends[2];
            if (saved < 0 || pipe(ends) != 0 || dup2(ends[1], STDOUT_FILENO) < 0)
                _exit(3);
            if (writeToTerminal("later") || flushStandardOutput())
                _exit(4);
            close(ends[1]);
            close(STDOUT_FILENO);
            char byte;
            _exit(read(ends[0], &byte, 1) == 0 ? 0 : 5);
        },
        testing::ExitedWithCode(0), "^$");
}

// Large pieces bypass the C library's buffer: what it holds goes first, and a failure is kept
// with its reason as for small pieces.
#ifndef _WIN32 // Windows writes every piece through the C library, and has no always-full device
TEST(TerminalIoDeathTest, LargePiecesKeepTheirOrderAndTheirFailures)
{
    EXPECT_EXIT(
        {
            char path[] = "/tmp/orv-terminal-io-XXXXXX";
            const int file = mkstemp(path);
            if (file < 0 || dup2(file, STDOUT_FILENO) < 0)
                _exit(3);
            const std::string large(100000, 'x');
            if (!writeToTerminal("head ") || !writeToTerminal(large) || !writeToTerminal(" tail") ||
                !flushStandardOutput())
                _exit(4);
            std::string written(large.size() + 20, '\0');
            const ssize_t size = pread(file, written.data(), written.size(), 0);
            unlink(path);
            if (size < 0 || written.substr(0, static_cast<size_t>(size)) != "head " + large + " tail")
                _exit(5);
            if (std::freopen("/dev/full", "w", stdout) == nullptr)
                _exit(6);
            if (writeToTerminal(large) || standardOutputError() != ENOSPC)
                _exit(7);
            _exit(0);
        },
        testing::ExitedWithCode(0), "^$");
}
#endif

} // namespace
