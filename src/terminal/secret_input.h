// SPDX-License-Identifier: Apache-2.0
// Hidden entry of a secret at the terminal: echo off for one line, back on whatever ends the read.
#pragma once

#include <cstddef>
#include <optional>

#include "terminal/interrupt.h"

// Clears ECHO on a terminal (on Windows: the console's echo) for its lifetime and puts the old mode back when it goes.
// A SIGINT that ends the program (the interrupt handler's EndProgram mode), or a SIGQUIT, SIGTERM or SIGHUP, meanwhile
// also puts it back before the signal takes its usual course, so an interrupted entry never leaves the user typing
// blind. One at a time.
class EchoOffGuard
{
public:
    explicit EchoOffGuard(int fd);
    ~EchoOffGuard();
    EchoOffGuard(const EchoOffGuard&) = delete;
    EchoOffGuard& operator=(const EchoOffGuard&) = delete;

    // False when `fd` is not a terminal whose mode can be read; echo is then untouched.
    bool active() const { return m_active; }

private:
    bool m_active = false;
    std::optional<InterruptModeScope> m_interrupts;
};

// Shows the prompt and reads one line from standard input into `buffer`, with echo off where
// the terminal allows it, then writes the line end the user's Enter did not echo. Echo goes off
// before the prompt appears, so nothing typed in answer to it is ever shown. The line is cut at
// its first CR or LF and NUL-terminated; at most size - 1 bytes are kept and the rest of a
// longer line is read and dropped, so it cannot turn up as the next input. False at end of
// input before any byte, on a read error or when a signal interrupts the entry.
bool readSecretLine(const char* prompt, char* buffer, size_t size);
