// SPDX-License-Identifier: Apache-2.0
// Raw output to the terminal (standard output): the one place where text leaves the program.
#include "terminal/terminal_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "terminal/console.h"

namespace {

// `written` is false when the last write or flush failed; `error` is its errno.
void endOnOutputFailure(bool written, int error)
{
    if (written && !std::ferror(stdout))
        return;
    // Flagged by an earlier write or flush whose errno is gone: a closed pipe is still a
    // closed pipe.
    if (error == 0)
        error = standardOutputReaderHasGone() ? EPIPE : EIO;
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
    const bool written = writeStandardOutputBytes(text);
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
    return isTerminalStream(0);
}

bool isStdoutTerminal()
{
    return isTerminalStream(1);
}

int terminalColumns()
{
    return standardOutputColumns();
}

bool terminalTakesEscapeSequences()
{
    return enableEscapeSequences();
}

int terminalRows()
{
    return standardOutputRows();
}
