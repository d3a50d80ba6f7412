// SPDX-License-Identifier: Apache-2.0
// Raw output to the terminal (standard output): the one place where text leaves the program.
#include "terminal/terminal_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// True when standard output is a pipe or socket whose reader has gone.
bool readerHasGone()
{
    struct stat status = {};
    if (fstat(STDOUT_FILENO, &status) != 0 || !(S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode)))
        return false;
    pollfd output = {STDOUT_FILENO, POLLOUT, 0};
    return poll(&output, 1, 0) == 1 && (output.revents & (POLLERR | POLLHUP)) != 0;
}

// `written` is false when the last write or flush failed; `error` is its errno.
void endOnOutputFailure(bool written, int error)
{
    if (written && !std::ferror(stdout))
        return;
    // Flagged by an earlier write or flush whose errno is gone: a closed pipe is still a
    // closed pipe.
    if (error == 0)
        error = readerHasGone() ? EPIPE : EIO;
    if (error != EPIPE)
        std::fprintf(stderr, "Error: cannot write to standard output (%s)\n", std::strerror(error));
    // Not exit(): it would flush standard output once more, and the progress indicator's
    // thread may still be running.
    std::fflush(stderr);
    _exit(1);
}

} // namespace

void writeToTerminal(const char* text)
{
    if (text != nullptr)
        writeToTerminal(std::string_view(text));
}

void writeToTerminal(std::string_view text)
{
    errno = 0;
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    endOnOutputFailure(written, errno);
}

void flushStandardOutput()
{
    errno = 0;
    const bool written = std::fflush(stdout) == 0;
    endOnOutputFailure(written, errno);
}

bool isStdinTerminal()
{
    return isatty(STDIN_FILENO) == 1;
}

bool isStdoutTerminal()
{
    return isatty(STDOUT_FILENO) == 1;
}

int terminalColumns()
{
    struct winsize size = {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}

int terminalRows()
{
    struct winsize size = {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_row;
}
