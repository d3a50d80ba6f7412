// SPDX-License-Identifier: Apache-2.0
// The POSIX side of terminal output: file descriptors, the terminal's window size.
#include "terminal/console.h"

#include <cerrno>
#include <cstdio>

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

bool isTerminalStream(int stream)
{
    return isatty(stream) == 1;
}

namespace {
// From this size on a piece goes to the file descriptor in one write, after whatever the C
// library holds: through its small buffer it would be copied and cut into several writes.
constexpr size_t kDirectWriteBytes = 16384;
} // namespace

bool writeStandardOutputBytes(std::string_view text)
{
    if (text.size() < kDirectWriteBytes)
        return std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    if (std::fflush(stdout) != 0)
        return false;
    while (!text.empty())
    {
        const ssize_t written = write(STDOUT_FILENO, text.data(), text.size());
        if (written <= 0)
        {
            // Ctrl+C is counted, not an error: the bytes still go out.
            if (written < 0 && errno == EINTR)
                continue;
            return false;
        }
        text.remove_prefix(static_cast<size_t>(written));
    }
    return true;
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
