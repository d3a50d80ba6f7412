// SPDX-License-Identifier: Apache-2.0
// The interrupt counter that the platforms' handlers raise and long operations poll, and the
// request to end the program that outlives it.
#include "terminal/interrupt.h"

#include <atomic>

#include "terminal/terminal_io.h"

namespace {

std::atomic<int> interrupts{0};
std::atomic<bool> termination{false};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free counter");
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler sets the termination flag");

// What a shell takes an ended program's status to mean: 128 + the signal's number (SIGINT 2,
// SIGTERM 15 on every system this runs on).
constexpr int kInterruptedExit = 130;
constexpr int kTerminatedExit = 143;

} // namespace

bool interruptRequested()
{
    // Lost results stop long operations as Ctrl+C does.
    return interrupts.load() > 0 || termination.load() || standardOutputError() != 0;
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

void countTermination()
{
    termination.store(true);
    interrupts.fetch_add(1);
}

bool terminationRequested()
{
    return termination.load();
}

int interruptExitCode()
{
    if (termination.load())
        return kTerminatedExit;
    return interrupts.load() > 0 ? kInterruptedExit : 0;
}
