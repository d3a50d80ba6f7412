// SPDX-License-Identifier: Apache-2.0
// For unit tests: a Ctrl+C as the platform delivers it to the one interrupt handler.
#pragma once

#include <csignal>

#include "terminal/interrupt.h"

// POSIX: SIGINT to this process. Windows: what the console's control handler does, on the
// calling thread (the console runs its handler on a thread of its own).
inline void pressCtrlC()
{
#ifdef _WIN32
    countInterrupt();
#else
    std::raise(SIGINT);
#endif
}
