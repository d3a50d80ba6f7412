// SPDX-License-Identifier: Apache-2.0
// The POSIX side of terminal output: file descriptors, the terminal's window size.
#include "terminal/console.h"

#include <cstdio>

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

bool isTerminalStream(int stream)
{
    return isatty(stream) == 1;
}

bool writeStandardOutputBytes(std::string_view text)
{
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
}

bool standardOutputReaderHasGone()
{
    struct stat status = {};
    if (fstat(STDOUT_FILENO, &status) != 0 || !(S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode)))
        return false;
    pollfd output = {STDOUT_FILENO, POLLOUT, 0};
    return poll(&output, 1, 0) == 1 && (output.revents & (POLLERR | POLLHUP)) != 0;
}

int standardOutputColumns()
{
    struct winsize size = {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}

int standardOutputRows()
{
    struct winsize size = {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_row;
}

bool enableEscapeSequences()
{
    return true;
}
