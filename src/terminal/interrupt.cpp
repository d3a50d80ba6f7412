// SPDX-License-Identifier: Apache-2.0
// The interrupt counter that the platforms' handlers raise and long operations poll, the
// request to end the program that outlives it, and the sleep that an interrupt ends.
#include "terminal/interrupt.h"

#include <algorithm>
#include <atomic>

#include "terminal/terminal_io.h"

// The platform's side of the wake handle (interrupt_posix.cpp, interrupt_windows.cpp): makes the
// handle readable (async-signal-safe: the POSIX handlers call it), and waits up to `timeout` for
// that.
void wakeInterruptWaits() noexcept;
void waitForInterruptWake(std::chrono::milliseconds timeout);

namespace {

std::atomic<int> interrupts{0};
std::atomic<bool> termination{false};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free counter");
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler sets the termination flag");

// What a shell takes an ended program's status to mean: 128 + the signal's number (SIGINT 2,
// SIGTERM 15 on every system this runs on).
constexpr int kInterruptedExit = 130;
constexpr int kTerminatedExit = 143;

// Without a wake handle a sleep looks at the count this often.
constexpr std::chrono::milliseconds kSleepSliceWithoutWake{100};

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
    wakeInterruptWaits();
}

void countTermination()
{
    termination.store(true);
    interrupts.fetch_add(1);
    wakeInterruptWaits();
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

void sleepUnlessInterrupted(std::chrono::milliseconds duration)
{
    const auto deadline = std::chrono::steady_clock::now() + duration;
    // Made before the first look at the count, so that an interrupt after it is in the handle.
    const bool woken = interruptWakeHandle() != kNoWaitHandle;
    for (;;)
    {
        drainInterruptWake();
        if (interruptRequested())
            return;
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return;
        waitForInterruptWake(woken ? left : std::min(left, kSleepSliceWithoutWake));
    }
}
