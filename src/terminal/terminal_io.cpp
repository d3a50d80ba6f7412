// SPDX-License-Identifier: Apache-2.0
// Raw output to the terminal (standard output): the one place where text leaves the program.
#include "terminal/terminal_io.h"

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "terminal/console.h"

namespace {

// Standard output belongs to the whole process, and so does its loss.
std::atomic<int> outputError{0};
// How many StandardOutputMute exist.
std::atomic<int> muted{0};

// `written` is false when the last write or flush failed; `error` is its errno.
bool noteOutcome(bool written, int error)
{
    if (written && !std::ferror(stdout))
        return true;
    // A closed pipe is a closed pipe, also when flagged by an earlier write or flush whose
    // errno is gone, and whatever errno the C library gives it (Windows' says EINVAL).
    if (error != EPIPE && standardOutputReaderHasGone())
        error = EPIPE;
    else if (error == 0)
        error = EIO;
    int none = 0;
    outputError.compare_exchange_strong(none, error);
    return false;
}

} // namespace

bool writeToTerminal(const char* text)
{
    return text == nullptr || writeToTerminal(std::string_view(text));
}

bool writeToTerminal(std::string_view text)
{
    if (outputError.load() != 0)
        return false;
    if (muted.load() != 0)
        return true;
    errno = 0;
    const bool written = writeStandardOutputBytes(text);
    return noteOutcome(written, errno);
}

bool flushStandardOutput()
{
    if (outputError.load() != 0)
        return false;
    errno = 0;
    const bool written = std::fflush(stdout) == 0;
    return noteOutcome(written, errno);
}

StandardOutputMute::StandardOutputMute()
{
    flushStandardOutput();
    ++muted;
}

StandardOutputMute::~StandardOutputMute()
{
    --muted;
}

bool isStandardOutputMuted()
{
    return muted.load() != 0;
}

int standardOutputError()
{
    return outputError.load();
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
