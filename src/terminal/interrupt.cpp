// SPDX-License-Identifier: Apache-2.0
// Ctrl+C for the whole program: one SIGINT handler and one counter that long operations poll.
#include "terminal/interrupt.h"

#include <atomic>
#include <csignal>

namespace {

std::atomic<int> interrupts{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free counter");

void onInterrupt(int)
{
    interrupts.fetch_add(1);
}

} // namespace

void installInterruptHandler()
{
    struct sigaction action = {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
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
