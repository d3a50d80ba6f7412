// SPDX-License-Identifier: Apache-2.0
// Running commands from a stream: command files, piped standard input and the startup file.
#pragma once

#include <cstdio>
#include <string>

// Reads one line of any length without its line end ("\n" or "\r\n"); false at the end of the stream.
bool readBatchLine(FILE* stream, std::string& line);
