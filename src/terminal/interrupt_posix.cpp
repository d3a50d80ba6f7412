// SPDX-License-Identifier: Apache-2.0
// Ctrl+C for the whole program: the one SIGINT handler, in one of its modes, and the SIGTERM
// handler beside it (the counter they raise is in interrupt.cpp); the wake handle is the read
// end of a pipe that they write to.
#include "terminal/interrupt.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace {

// The write end of the wake handle's pipe, for the handlers; -1 until it is made.
std::atomic<int> wakeWriteEnd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the wake pipe");

// The pipe, made at the first use. Both ends do not block: a handler never waits for a full
// pipe (one byte in it is enough), and a drain stops when it is empty.
struct WakePipe
{
    int readEnd = -1;

    WakePipe()
    {
        int ends[2];
        if (pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0)
            return;
        readEnd = ends[0];
        wakeWriteEnd.store(ends[1]);
    }
};

const WakePipe& wakePipe()
{
    static const WakePipe pipe;
    return pipe;
}

std::atomic<int> currentMode{static_cast<int>(InterruptMode::EndProgram)};
std::atomic<void (*)()> restoreTerminal{nullptr};
static_assert(std::atomic<void (*)()>::is_always_lock_free, "the signal handler reads the restore step");

void setDefaultAction(int signal = SIGINT)
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

void onInterrupt(int)
{
    countInterrupt();
    if (currentMode.load() != static_cast<int>(InterruptMode::EndProgram))
        return;
    const int savedErrno = errno;
    if (void (*restore)() = restoreTerminal.load())
        restore();
    // Blocked until this handler returns, then it takes its default course.
    setDefaultAction();
    raise(SIGINT);
    errno = savedErrno;
}

void onTermination(int)
{
    countTermination();
}

void installHandler(int signal = SIGINT, void (*handler)(int) = onInterrupt)
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(signal, &action, nullptr);
}

bool isHandler(const struct sigaction& action, void (*handler)(int))
{
    return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == handler;
}

} // namespace

void installInterruptHandler()
{
    currentMode.store(static_cast<int>(InterruptMode::Count));
    interruptWakeHandle();
    // Whoever asks the program to end gets a script stopped and the session closed, as after
    // Ctrl+C. A signal the program was started with ignored stays ignored (a shell does that
    // for the jobs it starts in the background).
    using Handler = void (*)(int);
    for (auto [signal, handler] : {std::pair<int, Handler>{SIGINT, onInterrupt}, {SIGTERM, onTermination}})
    {
        struct sigaction previous = {};
        sigaction(signal, nullptr, &previous);
        if (!isHandler(previous, SIG_IGN))
            installHandler(signal, handler);
    }
}

void wakeInterruptWaits() noexcept
{
    const int end = wakeWriteEnd.load();
    if (end < 0)
        return;
    const int savedErrno = errno;
    const char byte = 0;
    if (write(end, &byte, 1) < 0)
    {
        // Full: it is readable already.
    }
    errno = savedErrno;
}

void waitForInterruptWake(std::chrono::milliseconds timeout)
{
    // A signal on this thread ends the wait as well; one on another thread writes to the pipe.
    pollfd wake = {wakePipe().readEnd, POLLIN, 0};
    poll(&wake, 1, static_cast<int>(std::min<std::chrono::milliseconds::rep>(timeout.count(), INT_MAX)));
}

WaitHandle interruptWakeHandle()
{
    const int end = wakePipe().readEnd;
    return end < 0 ? kNoWaitHandle : end;
}

void drainInterruptWake()
{
    const int end = wakePipe().readEnd;
    if (end < 0)
        return;
    char bytes[64];
    for (;;)
    {
        const ssize_t taken = read(end, bytes, sizeof bytes);
        if (taken == 0 || (taken < 0 && errno != EINTR))
            return;
    }
}

void endProgramByInterrupt()
{
    setDefaultAction();
    raise(SIGINT);
    // The default action ends the program before this line unless SIGINT is blocked; the exit
    // code then tells a shell the same.
    std::_Exit(128 + SIGINT);
}

void endProgramAfterInterrupt()
{
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(interruptExitCode());
}

struct InterruptModeScope::PreviousHandler
{
    struct sigaction action = {};
};

InterruptModeScope::InterruptModeScope(InterruptMode mode, void (*restore)())
{
    struct sigaction previous = {};
    sigaction(SIGINT, nullptr, &previous);
    const bool counted =
        isHandler(previous, onInterrupt) && currentMode.load() == static_cast<int>(InterruptMode::Count);
    if (counted || isHandler(previous, SIG_IGN))
        return;
    m_previousHandler = std::make_unique<PreviousHandler>(PreviousHandler{previous});
    m_active = true;
    m_previousMode = currentMode.exchange(static_cast<int>(mode));
    m_previousRestore = restoreTerminal.exchange(restore);
    installHandler();
}

InterruptModeScope::~InterruptModeScope()
{
    if (!m_active)
        return;
    // The mode and the restore step go back after the action, so the handler never runs with
    // those of a scope that has ended.
    sigaction(SIGINT, &m_previousHandler->action, nullptr);
    currentMode.store(m_previousMode);
    restoreTerminal.store(m_previousRestore);
}

struct NoSignalsScope::SavedMask
{
    sigset_t mask;
};

NoSignalsScope::NoSignalsScope() : m_saved(std::make_unique<SavedMask>())
{
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &m_saved->mask);
}

NoSignalsScope::~NoSignalsScope()
{
    pthread_sigmask(SIG_SETMASK, &m_saved->mask, nullptr);
}
