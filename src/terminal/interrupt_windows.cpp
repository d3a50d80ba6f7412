// SPDX-License-Identifier: Apache-2.0
// Ctrl+C for the whole program on Windows: the console's control handler, in one of its modes
// (the counter it raises is in interrupt.cpp); Ctrl+Break and the console's close and shutdown
// events ask the program to end. The handler runs on a thread of its own; the wake handle is one
// end of a loopback connection that it sends a byte through.
#include "terminal/interrupt.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "util/sockets.h"

#include <windows.h>

namespace {

// The sending end of the wake handle's connection, for the handler; invalid until it is made.
std::atomic<SOCKET> wakeSendEnd{INVALID_SOCKET};

// The two ends of a connection over the loopback interface: what the system's socket waits
// (and libcurl's) can watch, where a pipe cannot be. Neither blocks: the handler never waits for
// a full buffer (one byte in it is enough), and a drain stops when it is empty.
struct WakeSockets
{
    SOCKET receiveEnd = INVALID_SOCKET;

    WakeSockets()
    {
        WSADATA data;
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
            return;
        SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (listener == INVALID_SOCKET)
            return;
        BOOL exclusive = TRUE;
        setsockopt(listener, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                   sizeof exclusive);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int size = sizeof address;
        SOCKET sender = INVALID_SOCKET;
        SOCKET receiver = INVALID_SOCKET;
        if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(listener, 1) == 0 &&
            getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) == 0 &&
            (sender = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) != INVALID_SOCKET &&
            connect(sender, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            receiver = accept(listener, nullptr, nullptr);
        closesocket(listener);
        if (!paired(sender, receiver))
        {
            for (SOCKET end : {sender, receiver})
            {
                if (end != INVALID_SOCKET)
                    closesocket(end);
            }
            return;
        }
        BOOL noDelay = TRUE;
        setsockopt(sender, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
        receiveEnd = receiver;
        wakeSendEnd.store(sender);
    }

    // Whether the accepted connection is the sender's (not one that another program made first
    // to the listening port), and both ends are set up: not blocking, not inherited.
    static bool paired(SOCKET sender, SOCKET receiver)
    {
        if (sender == INVALID_SOCKET || receiver == INVALID_SOCKET)
            return false;
        sockaddr_in own = {};
        sockaddr_in peer = {};
        int ownSize = sizeof own;
        int peerSize = sizeof peer;
        if (getsockname(sender, reinterpret_cast<sockaddr*>(&own), &ownSize) != 0 ||
            getpeername(receiver, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0 ||
            own.sin_port != peer.sin_port || own.sin_addr.s_addr != peer.sin_addr.s_addr)
            return false;
        for (SOCKET end : {sender, receiver})
        {
            u_long nonBlocking = 1;
            if (ioctlsocket(end, FIONBIO, &nonBlocking) != 0)
                return false;
            SetHandleInformation(reinterpret_cast<HANDLE>(end), HANDLE_FLAG_INHERIT, 0);
        }
        return true;
    }
};

const WakeSockets& wakeSockets()
{
    static const WakeSockets sockets;
    return sockets;
}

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
    interruptWakeHandle();
    installHandler();
}

void wakeInterruptWaits() noexcept
{
    const SOCKET end = wakeSendEnd.load();
    if (end == INVALID_SOCKET)
        return;
    const char byte = 0;
    // A full buffer is readable already.
    send(end, &byte, 1, 0);
}

void waitForInterruptWake(std::chrono::milliseconds timeout)
{
    const SOCKET end = wakeSockets().receiveEnd;
    if (end == INVALID_SOCKET)
    {
        Sleep(static_cast<DWORD>(std::min<std::chrono::milliseconds::rep>(timeout.count(), INFINITE - 1)));
        return;
    }
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(end, &readable);
    timeval limit = {};
    limit.tv_sec = static_cast<long>(std::min<std::chrono::milliseconds::rep>(timeout.count() / 1000, LONG_MAX));
    limit.tv_usec = static_cast<long>(timeout.count() % 1000 * 1000);
    select(0, &readable, nullptr, nullptr, &limit);
}

WaitHandle interruptWakeHandle()
{
    const SOCKET end = wakeSockets().receiveEnd;
    return end == INVALID_SOCKET ? kNoWaitHandle : static_cast<WaitHandle>(end);
}

void drainInterruptWake()
{
    const SOCKET end = wakeSockets().receiveEnd;
    if (end == INVALID_SOCKET)
        return;
    char bytes[64];
    while (recv(end, bytes, sizeof bytes, 0) > 0)
    {
    }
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
