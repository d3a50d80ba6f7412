// SPDX-License-Identifier: Apache-2.0
// Line input from standard input: edited at a terminal, read plainly from a pipe or file.
#pragma once

#include <string>

// Shows the prompt and reads one whole line (any length) into `out`, without its line end.
// False at end of input, on a read error or after Ctrl+C at a terminal; `out` is then left
// unchanged.
bool readLine(const char* prompt, std::string& out);

// Ends the line of a prompt after which no line was read, so that the next prompt starts on
// a line of its own (a Ctrl+C at the terminal has ended it already).
void endPromptLine();
