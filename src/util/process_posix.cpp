// SPDX-License-Identifier: Apache-2.0
// Process-wide set-up that must happen before anything else runs.
#include "util/process.h"

#include <clocale>
#include <csignal>
#include <cstdint>
#include <cstring>

#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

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

void adviseLargeBuffer(const void* data, size_t size)
{
#ifdef MADV_HUGEPAGE
    constexpr size_t kWorthIt = size_t{4} << 20;
    if (size < kWorthIt)
        return;
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t start = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(page - 1);
    if (end > start)
        madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
    (void)data;
    (void)size;
#endif
}

void wipeMemory(void* data, size_t size)
{
    explicit_bzero(data, size);
}
