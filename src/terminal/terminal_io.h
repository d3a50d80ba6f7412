// SPDX-License-Identifier: Apache-2.0
// Raw output to the terminal (standard output): the one place where text leaves the program.
#pragma once

#include <string_view>

// Writes UTF-8 text to standard output exactly as given, adding nothing. False when standard
// output is lost (standardOutputError()); nothing is written then.
bool writeToTerminal(const char* text);
bool writeToTerminal(std::string_view text);

// Flushes standard output; false when it is lost.
bool flushStandardOutput();

// While one exists, what would go to standard output is dropped as if written: for output
// nobody asked for, such as the startup file's before a one-shot answer of the assistant.
// Messages, which at a terminal go to standard output, then go to standard error.
class StandardOutputMute
{
public:
    StandardOutputMute();
    ~StandardOutputMute();
    StandardOutputMute(const StandardOutputMute&) = delete;
    StandardOutputMute& operator=(const StandardOutputMute&) = delete;
};
bool isStandardOutputMuted();

// 0 while standard output can be written. Once a write or flush has failed (a full disk, a
// closed pipe), the errno of that failure for the rest of the run (EPIPE when the reader has
// gone away, as with "| head"): results are being lost. Nothing more is written to standard
// output, messages stop, interruptRequested() holds so that long operations stop, the
// shell's loops end, and main/ ends the program with exit code 1, saying why on standard
// error unless the reader has gone.
int standardOutputError();

bool isStdinTerminal();
bool isStdoutTerminal();

// Columns of the terminal on standard output; 0 when it is no terminal or does not say.
int terminalColumns();

// Makes the terminal on standard output show colours from escape sequences; false when it
// cannot (a Windows console without virtual-terminal processing): output is then plain.
bool terminalTakesEscapeSequences();
// Rows of the terminal on standard output; 0 when it is no terminal or does not say.
int terminalRows();
