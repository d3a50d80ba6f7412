// SPDX-License-Identifier: Apache-2.0
// Process-wide set-up that must happen before anything else runs.
#include "util/process.h"

#include <clocale>
#include <csignal>

#include <sys/prctl.h>

void initProcess()
{
    // Names and messages are UTF-8; fall back to C.UTF-8 when the user's locale is unusable.
    if (std::setlocale(LC_ALL, "") == nullptr)
        std::setlocale(LC_ALL, "C.UTF-8");
    std::setlocale(LC_NUMERIC, "C");
    std::signal(SIGPIPE, SIG_IGN);
    // The password and the token live in memory: no core file, and no other process of the
    // user attaching to read them.
    prctl(PR_SET_DUMPABLE, 0);
}
