// SPDX-License-Identifier: Apache-2.0
// The platform's side of terminal output (console_posix.cpp, console_windows.cpp): what is a
// terminal, how text reaches it, and its width.
#pragma once

#include <string_view>

// Whether standard input, output or error (0, 1, 2) is a terminal (a console on Windows).
bool isTerminalStream(int stream);

// Writes the bytes to standard output; true when all were taken. On Windows, standard output
// at a console gets the UTF-8 text through the console's UTF-16 calls (a character split
// between two writes is kept back until its end arrives); redirected, the bytes as they are.
bool writeStandardOutputBytes(std::string_view text);

// True when standard output is a pipe or socket whose reader has gone.
bool standardOutputReaderHasGone();

// Columns of the terminal on standard output; 0 when it is no terminal or does not say.
int standardOutputColumns();
// Rows of the terminal on standard output; 0 when it is no terminal or does not say.
int standardOutputRows();

// Makes the terminal on standard output interpret escape sequences (colours, cursor moves);
// false when it cannot (an old Windows console), and the program then writes plain text.
bool enableEscapeSequences();
