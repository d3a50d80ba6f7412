// SPDX-License-Identifier: Apache-2.0
// The run after a valid command line: connect, sign in, run the input, tear down.
#pragma once

#include "main/command_line.h"

class ApiClient;

// Initialises HTTP, creates the client, restores or establishes the session, then runs
// the input. Returns the program's exit code.
int runStartup(const StartupOptions& options);

// Builds the shell on a signed-in client and runs the one source of input
// (message, -c lines, command file, interactive session or standard input).
// Returns the exit code.
int runInputSources(const StartupOptions& options, ApiClient& api);
