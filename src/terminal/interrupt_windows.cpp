// SPDX-License-Identifier: Apache-2.0
// Ctrl+C for the whole program on Windows: the console's control handler, in one of its modes
// (the counter it raises is in interrupt.cpp); Ctrl+Break and the console's close and shutdown
// events ask the program to end. The handler runs on a thread of its own.
#include "terminal/interrupt.h"

#include <atomic>
#include <cstdio>

#include <windows.h>

namespace {

std::atomic<int> currentMode{static_cast<int>(InterruptMode::EndProgram)};
std::atomic<void (*)()> restoreTerminal{nullptr};
std::atomic<bool> handlerInstalled{false};

// What the system does with an unhandled Ctrl+C: the process ends with this status.
constexpr UINT kInterruptedExit = 0xC000013AU; // STATUS_CONTROL_C_EXIT

BOOL WINAPI onControl(DWORD event)
{
    const bool ending = event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT || event == CTRL_SHUTDOWN_EVENT;
    if (event != CTRL_C_EVENT && !ending)
        return FALSE;
    if (currentMode.load() != static_cast<int>(InterruptMode::EndProgram))
    {
        if (!ending)
        {
            countInterrupt();
            return TRUE;
        }
        // Ctrl+Break and closing the console ask the program to end, as SIGTERM does elsewhere.
        countTermination();
        // After a close or shutdown event the system ends the process as soon as this returns
        // (or when its time limit runs out): the main thread stops the script, closes the
        // session and ends the process itself meanwhile.
        if (event != CTRL_BREAK_EVENT)
            Sleep(INFINITE);
        return TRUE;
    }
    if (event == CTRL_CLOSE_EVENT || event == CTRL_SHUTDOWN_EVENT)
        return FALSE;
    countInterrupt();
    if (void (*restore)() = restoreTerminal.load())
        restore();
    ExitProcess(kInterruptedExit);
}

void installHandler()
{
    if (!handlerInstalled.exchange(true))
        SetConsoleCtrlHandler(onControl, TRUE);
}

void removeHandler()
{
    if (handlerInstalled.exchange(false))
        SetConsoleCtrlHandler(onControl, FALSE);
}

} // namespace

void installInterruptHandler()
{
    currentMode.store(static_cast<int>(InterruptMode::Count));
    installHandler();
}

void endProgramByInterrupt()
{
    std::fflush(stdout);
    std::fflush(stderr);
    ExitProcess(kInterruptedExit);
}

void endProgramAfterInterrupt()
{
    std::fflush(stdout);
    std::fflush(stderr);
    ExitProcess(static_cast<UINT>(interruptExitCode()));
}

struct InterruptModeScope::PreviousHandler
{
    bool installed = false;
};

InterruptModeScope::InterruptModeScope(InterruptMode mode, void (*restore)())
{
    const bool installed = handlerInstalled.load();
    if (installed && currentMode.load() == static_cast<int>(InterruptMode::Count))
        return;
    m_active = true;
    m_previousHandler = std::make_unique<PreviousHandler>(PreviousHandler{installed});
    m_previousMode = currentMode.exchange(static_cast<int>(mode));
    m_previousRestore = restoreTerminal.exchange(restore);
    installHandler();
}

InterruptModeScope::~InterruptModeScope()
{
    if (!m_active)
        return;
    if (!m_previousHandler->installed)
        removeHandler();
    currentMode.store(m_previousMode);
    restoreTerminal.store(m_previousRestore);
}

struct NoSignalsScope::SavedMask
{
};

NoSignalsScope::NoSignalsScope() = default;

NoSignalsScope::~NoSignalsScope() = default;
