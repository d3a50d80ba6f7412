// SPDX-License-Identifier: Apache-2.0
// The sleep that Ctrl+C ends, through the wake handle: also when the handler runs on another
// thread, which no signal to the sleeping thread reaches.
#include "terminal/interrupt.h"
#include "terminal/interrupt_test_support.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// The thread that takes the Ctrl+C: its own (a signal raised there is handled there; on
// Windows the console's handler runs on a thread of its own anyway).
TEST(SleepUnlessInterrupted, CtrlCOnAnotherThreadEndsItAtOnce)
{
    installInterruptHandler();
    resetInterrupts();
    const auto start = Clock::now();
    std::thread presser([] {
        std::this_thread::sleep_for(milliseconds(200));
        pressCtrlC();
    });
    sleepUnlessInterrupted(milliseconds(10000));
    const auto elapsed = Clock::now() - start;
    presser.join();
    EXPECT_TRUE(interruptRequested());
    EXPECT_LT(elapsed, milliseconds(3000));
    resetInterrupts();
}

// A Ctrl+C already forgotten (the prompt came between) leaves the next sleep alone, and one
// still counted ends it before it starts.
TEST(SleepUnlessInterrupted, OnlyACountedInterruptEndsIt)
{
    installInterruptHandler();
    resetInterrupts();
    pressCtrlC();
    resetInterrupts();
    auto start = Clock::now();
    sleepUnlessInterrupted(milliseconds(300));
    EXPECT_GE(Clock::now() - start, milliseconds(300));

    pressCtrlC();
    start = Clock::now();
    sleepUnlessInterrupted(milliseconds(10000));
    EXPECT_LT(Clock::now() - start, milliseconds(3000));
    resetInterrupts();
}

} // namespace
