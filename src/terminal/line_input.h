// Line input from standard input.
#pragma once

#include <string>

// Shows the prompt and reads one whole line (any length) into `out`, without its line end.
// False at end of input or on a read error; `out` is then left unchanged.
bool readLine(const char* prompt, std::string& out);
