// SPDX-License-Identifier: Apache-2.0
// Hidden entry of a secret at the terminal: echo off for one line, back on whatever ends the read.
#include "terminal/secret_input.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iterator>

#include <termios.h>
#include <unistd.h>

#include "terminal/line_editor.h"

namespace {

// SIGINT is the interrupt handler's (see EchoOffGuard).
constexpr int kRestoringSignals[] = {SIGQUIT, SIGTERM, SIGHUP};

// What the signal handler needs to undo the guard; a handler can reach nothing else.
int s_terminalFd = -1;
struct termios s_savedMode;
struct sigaction s_previousActions[std::size(kRestoringSignals)];

void restoreEcho()
{
    tcsetattr(s_terminalFd, TCSANOW, &s_savedMode);
}

void restoreTerminalAndResignal(int signalNumber)
{
    int savedErrno = errno;
    restoreEcho();
    for (size_t i = 0; i < std::size(kRestoringSignals); ++i)
    {
        if (kRestoringSignals[i] == signalNumber)
            sigaction(signalNumber, &s_previousActions[i], nullptr);
    }
    // Blocked until this handler returns, then handled as it would have been without the guard.
    raise(signalNumber);
    errno = savedErrno;
}

void installRestoringHandlers()
{
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = restoreTerminalAndResignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: the interrupted read must end instead of waiting on with echo back on.
    action.sa_flags = 0;
    for (size_t i = 0; i < std::size(kRestoringSignals); ++i)
    {
        sigaction(kRestoringSignals[i], nullptr, &s_previousActions[i]);
        if (s_previousActions[i].sa_handler != SIG_IGN)
            sigaction(kRestoringSignals[i], &action, nullptr);
    }
}

void restorePreviousHandlers()
{
    for (size_t i = 0; i < std::size(kRestoringSignals); ++i)
        sigaction(kRestoringSignals[i], &s_previousActions[i], nullptr);
}

// Reads up to the line feed one byte at a time, so nothing after the line is taken from the
// terminal. False at end of input before any byte or on an error.
bool readOneLine(int fd, char* buffer, size_t size)
{
    size_t kept = 0;
    size_t seen = 0;
    char byte;
    for (;;)
    {
        ssize_t count = ::read(fd, &byte, 1);
        if (count < 0 || (count == 0 && seen == 0))
            return false;
        if (count == 0 || byte == '\n')
            break;
        ++seen;
        if (kept + 1 < size)
            buffer[kept++] = byte;
    }
    buffer[kept] = '\0';
    return true;
}

} // namespace

EchoOffGuard::EchoOffGuard(int fd)
{
    struct termios mode;
    if (tcgetattr(fd, &mode) != 0)
        return;
    s_terminalFd = fd;
    s_savedMode = mode;
    // No SA_RESTART either way: a read interrupted by a counted Ctrl+C ends.
    m_interrupts.emplace(InterruptMode::EndProgram, restoreEcho);
    installRestoringHandlers();
    mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    m_active = true;
    tcsetattr(fd, TCSANOW, &mode);
}

EchoOffGuard::~EchoOffGuard()
{
    if (!m_active)
        return;
    tcsetattr(s_terminalFd, TCSANOW, &s_savedMode);
    restorePreviousHandlers();
    m_interrupts.reset();
}

bool readSecretLine(const char* prompt, char* buffer, size_t size)
{
    bool entered;
    {
        EchoOffGuard echoOff(STDIN_FILENO);
        // The prompt goes where the line editor shows the user-name prompt, so that with
        // standard output redirected it stays on the terminal and out of the results.
        std::fflush(stdout);
        writeEditorText(prompt);
        entered = readOneLine(STDIN_FILENO, buffer, size);
    }
    writeEditorText("\n");
    if (entered)
        buffer[std::strcspn(buffer, "\r\n")] = '\0';
    return entered;
}
