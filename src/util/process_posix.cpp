// SPDX-License-Identifier: Apache-2.0
// Process-wide set-up that must happen before anything else runs.
#include "util/process.h"

#include <clocale>
#include <csignal>
#include <cstring>

#include <sys/prctl.h>

void initProcess()
{
    // Names and messages are UTF-8: the character type is the user's, or C.UTF-8 when that is
    // unusable. The C library's own texts (system errors, failed host look-ups) follow the
    // user's language. The program uses no other category (numbers stay in the C form), so no
    // other is loaded: each costs several file look-ups at every start.
    if (std::setlocale(LC_CTYPE, "") == nullptr)
        std::setlocale(LC_CTYPE, "C.UTF-8");
    std::setlocale(LC_MESSAGES, "");
    std::signal(SIGPIPE, SIG_IGN);
    // The password and the token live in memory: no core file, and no other process of the
    // user attaching to read them.
    prctl(PR_SET_DUMPABLE, 0);
}

void wipeMemory(void* data, size_t size)
{
    explicit_bzero(data, size);
}
