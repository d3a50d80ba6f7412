// SPDX-License-Identifier: Apache-2.0
// Ctrl+C for the whole program: the one SIGINT handler, in one of its modes, and one counter
// that long operations poll.
#include "terminal/interrupt.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace {

std::atomic<int> interrupts{0};
std::atomic<int> currentMode{static_cast<int>(InterruptMode::EndProgram)};
std::atomic<void (*)()> restoreTerminal{nullptr};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free counter");
static_assert(std::atomic<void (*)()>::is_always_lock_free, "the signal handler reads the restore step");

void setDefaultAction()
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
}

void onInterrupt(int)
{
    interrupts.fetch_add(1);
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

void installHandler()
{
    struct sigaction action = {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
}

bool isHandler(const struct sigaction& action, void (*handler)(int))
{
    return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == handler;
}

} // namespace

void installInterruptHandler()
{
    currentMode.store(static_cast<int>(InterruptMode::Count));
    installHandler();
}

bool interruptRequested()
{
    return interrupts.load() > 0;
}

int interruptCount()
{
    return interrupts.load();
}

void resetInterrupts()
{
    interrupts.exchange(0);
}

void endProgramByInterrupt()
{
    setDefaultAction();
    raise(SIGINT);
    // The default action ends the program before this line unless SIGINT is blocked; the exit
    // code then tells a shell the same.
    std::_Exit(128 + SIGINT);
}

InterruptModeScope::InterruptModeScope(InterruptMode mode, void (*restore)())
{
    sigaction(SIGINT, nullptr, &m_previousAction);
    const bool counted =
        isHandler(m_previousAction, onInterrupt) && currentMode.load() == static_cast<int>(InterruptMode::Count);
    if (counted || isHandler(m_previousAction, SIG_IGN))
        return;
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
    sigaction(SIGINT, &m_previousAction, nullptr);
    currentMode.store(m_previousMode);
    restoreTerminal.store(m_previousRestore);
}
