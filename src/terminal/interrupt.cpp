// SPDX-License-Identifier: Apache-2.0
// The interrupt counter that the platforms' handlers raise and long operations poll.
#include "terminal/interrupt.h"

#include <atomic>

#include "terminal/terminal_io.h"

namespace {

std::atomic<int> interrupts{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free counter");

} // namespace

bool interruptRequested()
{
    // Lost results stop long operations as Ctrl+C does.
    return interrupts.load() > 0 || standardOutputError() != 0;
}

int interruptCount()
{
    return interrupts.load();
}

void resetInterrupts()
{
    interrupts.exchange(0);
}

void countInterrupt()
{
    interrupts.fetch_add(1);
}
