// SPDX-License-Identifier: Apache-2.0
// Process-wide set-up on Windows: UTF-8 on the console, bytes unchanged on the standard streams.
#include "util/process.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <io.h>
#include <winsock2.h>
#include <windows.h>

void initProcess()
{
    std::setlocale(LC_CTYPE, "");
    // The standard streams carry bytes as they are: a line feed stays a line feed, as on
    // other systems, and a Ctrl+Z in piped input is no end of input.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // Text written to the console as bytes (standard error, the spinner) is UTF-8, like the
    // rest; standard output at a console is written as UTF-16 (see terminal/console.h).
    // The console's code pages are the console's, not the program's: they go back at the end.
    static const UINT outputPage = GetConsoleOutputCP();
    static const UINT inputPage = GetConsoleCP();
    if (outputPage != 0 && outputPage != CP_UTF8)
    {
        SetConsoleOutputCP(CP_UTF8);
        std::atexit([] { SetConsoleOutputCP(outputPage); });
    }
    if (inputPage != 0 && inputPage != CP_UTF8)
    {
        SetConsoleCP(CP_UTF8);
        std::atexit([] { SetConsoleCP(inputPage); });
    }
    // Host look-ups and sockets need the socket library started once.
    WSADATA sockets;
    WSAStartup(MAKEWORD(2, 2), &sockets);
    // No dialog boxes for a missing drive or a crash: the program runs in scripts too.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
}

// Large pages need a privilege that ordinary users do not have.
void adviseLargeBuffer(const void*, size_t) {}

void wipeMemory(void* data, size_t size)
{
    SecureZeroMemory(data, size);
}
