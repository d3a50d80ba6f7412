// SPDX-License-Identifier: Apache-2.0
// Ctrl+C for the whole program: one SIGINT handler and one counter that long operations poll.
#pragma once

// Installs the handler that counts SIGINT (without SA_RESTART, so a wait for input ends at
// once). It stays installed until the program ends.
void installInterruptHandler();

// True when Ctrl+C was pressed since the last reset.
bool interruptRequested();

// The number of interrupts since the last reset. An operation that compares it with the
// number at its start reacts only to a Ctrl+C pressed while it runs.
int interruptCount();

// Forgets earlier interrupts; the interactive loop does this before every prompt.
void resetInterrupts();
