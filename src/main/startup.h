// SPDX-License-Identifier: Apache-2.0
// The run after a valid command line: connect, sign in, run the input, tear down.
#pragma once

#include <functional>
#include <string>

#include "main/command_line.h"
#include "shell/shell.h"
#include "util/files.h"

class WebApi;

// Initialises HTTP, creates the client, restores or establishes the session, then runs
// the input. Returns the program's exit code.
int runStartup(const StartupOptions& options);

// The command file of orvshell, opened before the sign-in so that a run that cannot read it
// ends at once: null when there is none or it is "-" (standard input). False, with the error
// printed, when it cannot be opened.
bool openCommandFile(const StartupOptions& options, FileHandle& file);

// Builds the shell on a signed-in client and runs the one source of input
// (message, -c lines, command file, interactive session or standard input).
// Returns the exit code.
// `connectionFailed` tells whether the server was unreachable or the session could not be
// renewed at some time of the run. `commandFile` is what openCommandFile opened; `session`
// tells "status" who is signed in and since when.
int runInputSources(const StartupOptions& options, WebApi& api, const bool& connectionFailed, FILE* commandFile,
                    std::function<SessionFacts()> session = {});
