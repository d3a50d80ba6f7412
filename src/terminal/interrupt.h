// SPDX-License-Identifier: Apache-2.0
// Ctrl+C for the whole program: the one SIGINT handler (on Windows the console's control
// handler), in one of its modes, and one counter that long operations poll. A request to end
// the program (SIGTERM; on Windows Ctrl+Break and the console's close and shutdown events)
// goes through the same counter once the handler is installed.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdint>
#include <memory>

// What a Ctrl+C does besides being counted.
enum class InterruptMode
{
    // Nothing more: long operations poll the count and stop themselves (the interactive loop).
    Count,
    // The program ends as by the signal's default action, right after the terminal's mode has
    // been put back (hidden entry of a password).
    EndProgram,
    // The read at the terminal that is in progress ends; the reader puts the terminal back and
    // then ends the program with endProgramByInterrupt() (the line editor, whose clean-up cannot
    // run inside a signal handler).
    EndRead,
};

// Installs the handler in Count mode for the rest of the run (without SA_RESTART, so a wait for
// input ends at once), for Ctrl+C and for the request to end the program.
void installInterruptHandler();

// True when Ctrl+C was pressed since the last reset, when the program was asked to end, or when
// standard output is lost (standardOutputError() in terminal_io.h): results can no longer be
// shown.
bool interruptRequested();

// The number of interrupts since the last reset. An operation that compares it with the
// number at its start reacts only to a Ctrl+C pressed while it runs.
int interruptCount();

// Forgets earlier interrupts; the interactive loop does this before every prompt.
void resetInterrupts();

// A handle of the system that a wait can watch for reading beside its own: a file descriptor
// on POSIX systems, a socket on Windows (as poll and libcurl take them).
using WaitHandle = std::intptr_t;
inline constexpr WaitHandle kNoWaitHandle = -1;

// Becomes readable whenever an interrupt is counted (by the handler, on whatever thread it runs),
// so that a wait that watches it ends at once, also for an interrupt counted between the wait's
// last look at the count and its start, which a signal alone cannot end. Whoever finds it
// readable drains it with drainInterruptWake() and then looks at the count. kNoWaitHandle when
// the system gives none (the wait then has to look at the count at intervals). Made when the
// handler is installed or at the first call, for the rest of the run.
WaitHandle interruptWakeHandle();

// Takes what the interrupts since the last drain left in the wake handle.
void drainInterruptWake();

// Waits for `duration`, or less: it ends as soon as interruptRequested() holds.
void sleepUnlessInterrupted(std::chrono::milliseconds duration);

// Counts a Ctrl+C that reached the program as a key, not as a signal (the line editor of the
// Windows console reads it so).
void countInterrupt();

// Counts a request to end the program. Unlike Ctrl+C it is never forgotten: resetInterrupts()
// leaves interruptRequested() true, so the interactive loop ends as well.
void countTermination();

// True once the program was asked to end.
bool terminationRequested();

// The exit code of a run that an interrupt cut short: 143 once the program was asked to end,
// else 130 after a Ctrl+C since the last reset; 0 when neither came.
int interruptExitCode();

// Ends the program as SIGINT does by default (128 + 2 to the parent).
[[noreturn]] void endProgramByInterrupt();

// Ends a program that an interrupt cut short, once it has cleaned up, with interruptExitCode()
// (130 after Ctrl+C, 143 when the program was asked to end), as a plain exit: the clean-up is
// done, so the caller gets a status, not a death by signal.
[[noreturn]] void endProgramAfterInterrupt();

// For the time of a read at the terminal, a Ctrl+C that nobody counts (outside the interactive
// loop, where it would end the program at once) is handled in `mode`; a counted one stays
// counted, and an ignored SIGINT stays ignored. The previous state comes back at the end.
class InterruptModeScope
{
public:
    // `restoreTerminal` runs in the handler before the program ends in EndProgram mode, so it
    // must be async-signal-safe.
    explicit InterruptModeScope(InterruptMode mode, void (*restoreTerminal)() = nullptr);
    ~InterruptModeScope();
    InterruptModeScope(const InterruptModeScope&) = delete;
    InterruptModeScope& operator=(const InterruptModeScope&) = delete;

    // A Ctrl+C in this scope is to end the program (nobody counts it, nobody ignores it).
    bool endsProgram() const { return m_active; }

private:
    // The handler in place before the scope (a signal action; nothing needed on Windows).
    struct PreviousHandler;
    bool m_active = false;
    std::unique_ptr<PreviousHandler> m_previousHandler;
    int m_previousMode = 0;
    void (*m_previousRestore)() = nullptr;
};

// For its lifetime the calling thread takes no signals, and a thread it starts meanwhile keeps
// that: Ctrl+C must reach the main thread's waits (on Windows it comes on a thread of its own).
class NoSignalsScope
{
public:
    NoSignalsScope();
    ~NoSignalsScope();
    NoSignalsScope(const NoSignalsScope&) = delete;
    NoSignalsScope& operator=(const NoSignalsScope&) = delete;

private:
    struct SavedMask;
    std::unique_ptr<SavedMask> m_saved;
};
