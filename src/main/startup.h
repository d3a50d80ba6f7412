// SPDX-License-Identifier: Apache-2.0
// The run after a valid command line: connect, sign in, run the input, tear down.
#pragma once

#include <functional>
#include <string>

#include "main/command_line.h"

class WebApi;

// Initialises HTTP, creates the client, restores or establishes the session, then runs
// the input. Returns the program's exit code.
int runStartup(const StartupOptions& options);

// Builds the shell on a signed-in client and runs the one source of input
// (message, -c lines, command file, interactive session or standard input).
// Returns the exit code.
// `connectionFailed` tells whether the server was unreachable or the session could not be
// renewed at some time of the run. `userName` tells who the session is of.
int runInputSources(const StartupOptions& options, WebApi& api, const bool& connectionFailed,
                    std::function<std::string()> userName);
