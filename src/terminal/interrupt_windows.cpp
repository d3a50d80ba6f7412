// SPDX-License-Identifier: Apache-2.0
// Ctrl+C for the whole program on Windows: the console's control handler, in one of its modes
// (the counter it raises is in interrupt.cpp). The handler runs on a thread of its own.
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
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    countInterrupt();
    if (currentMode.load() != static_cast<int>(InterruptMode::EndProgram))
        return TRUE;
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
