// SPDX-License-Identifier: Apache-2.0
// Raw output to the terminal (standard output): the one place where text leaves the program.
#pragma once

#include <string_view>

// Writes UTF-8 text to standard output exactly as given, adding nothing.
void writeToTerminal(const char* text);
void writeToTerminal(std::string_view text);

// Flushes standard output. When it cannot be written (a full disk, a closed pipe), results
// are being lost: the program ends with exit code 1, after saying so on standard error
// unless the reader has gone away (as with "| head"), which needs no message.
// writeToTerminal checks the same after every write.
void flushStandardOutput();

bool isStdinTerminal();
bool isStdoutTerminal();

// Columns of the terminal on standard output; 0 when it is no terminal or does not say.
int terminalColumns();

// Makes the terminal on standard output show colours from escape sequences; false when it
// cannot (a Windows console without virtual-terminal processing): output is then plain.
bool terminalTakesEscapeSequences();
// Rows of the terminal on standard output; 0 when it is no terminal or does not say.
int terminalRows();
