// SPDX-License-Identifier: Apache-2.0
// Builds the shell on a signed-in client and runs the one source of input.
#include "main/startup.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include <sys/stat.h>

#include "util/files.h"
#include "terminal/terminal_io.h"
#include "shell/input_assembly.h"
#include "util/text.h"
#include "shell/shell.h"
#include "terminal/interrupt.h"
#include "terminal/output.h"
#include "terminal/pager.h"
#include "terminal/progress_indicator.h"
#include "transport/web_api.h"

namespace {

// A failure once the shell exists: 2 when the server could not be reached or the session
// could not be renewed at any time during the run.
int failureCode(bool connectionFailed)
{
    return connectionFailed ? 2 : 1;
}

std::string joinWords(const std::vector<std::string>& words)
{
    std::string joined;
    for (const std::string& word : words)
    {
        if (!joined.empty())
            joined += ' ';
        joined += word;
    }
    return joined;
}

// The message of orvai: the words of the command line, else all of piped standard input.
std::string assistantMessage(const StartupOptions& options, bool stdinTerminal)
{
    std::string message = joinWords(options.positional);
    if (message.empty() && !stdinTerminal)
    {
        message = readWholeStream(stdin);
        removeByteOrderMark(message);
    }
    trimWhitespace(message);
    return message;
}

// -o or -n; each reports its own errors.
bool setInitialLocation(Shell& shell, const StartupOptions& options)
{
    if (options.objectId != 0)
        return shell.setLocationById(options.objectId);
    if (!options.nodeName.empty())
        return shell.setLocationByName(options.nodeName);
    return true;
}

bool runCommandLines(Shell& shell, const std::vector<std::string>& commands)
{
    for (const std::string& line : commands)
    {
        if (shell.exitRequested())
            return true;
        if (interruptRequested())
            return false;
        if (!isInputComplete(shell.mode(), line))
        {
            printError("incomplete command \"%s\"", line.c_str());
            return false;
        }
        if (!shell.execute(line))
            return false;
    }
    return true;
}

bool runOneSource(Shell& shell, const StartupOptions& options, const std::string& message, bool stdinTerminal,
                  FILE* commandFile)
{
    if (!message.empty())
        return shell.sendAiMessage(message);
    if (!options.commands.empty())
        return runCommandLines(shell, options.commands);
    if (commandFile != nullptr)
        return shell.runBatch(commandFile, options.positional.front().c_str(), true);
    // A command file named "-" is standard input, read as a file even from a terminal.
    const bool standardInputNamed = !options.aiFrontEnd && !options.positional.empty();
    if (stdinTerminal && !standardInputNamed)
    {
        shell.runInteractive();
        return true;
    }
    return shell.runBatch(stdin, "standard input", true);
}

// The startup file, run before the input. Its results would come before a one-shot answer of
// the assistant on standard output, where a script takes the answer alone: there they are
// dropped, while what it does (aliases, the location that is the assistant's context) stays.
void runStartupFile(Shell& shell, const StartupOptions& options, bool oneShotAnswer)
{
    if (!options.startupFile)
        return;
    std::optional<StandardOutputMute> mute;
    if (oneShotAnswer)
        mute.emplace();
    shell.runStartupFile();
}

} // namespace

bool openCommandFile(const StartupOptions& options, FileHandle& file)
{
    if (options.aiFrontEnd || options.positional.empty() || options.positional.front() == "-")
        return true;
    const std::string& path = options.positional.front();
    file = openFile(path, "r");
    // A folder opens on this system but cannot be read: it must not pass for an empty file.
    struct stat info;
    if (file && fstat(fileno(file.get()), &info) == 0 && S_ISDIR(info.st_mode))
    {
        file.reset();
        errno = EISDIR;
    }
    if (file)
        return true;
    printError("cannot open file \"%s\" (%s)", path.c_str(), std::strerror(errno));
    return false;
}

int runInputSources(const StartupOptions& options, WebApi& api, const bool& connectionFailed, FILE* commandFile,
                    std::function<SessionFacts()> session)
{
    const bool stdinTerminal = isStdinTerminal();
    std::string message;
    if (options.aiFrontEnd)
    {
        message = assistantMessage(options, stdinTerminal);
        if (message.empty() && !stdinTerminal)
        {
            printError("message is empty");
            return 1;
        }
    }
    const bool hasCommandFile = !options.aiFrontEnd && !options.positional.empty(); // "-" too
    const bool interactive = stdinTerminal && message.empty() && options.commands.empty() && !hasCommandFile;

    // From here on Ctrl+C and SIGTERM stop what runs (a script is asked to stop, a request is
    // cancelled) and the run ends with 130 or 143, after the clean-up below.
    installInterruptHandler();
    // Destroyed before the client, which the caller owns.
    Shell shell(api, options.aiFrontEnd, interactive);
    shell.setIncident(options.incidentId);
    shell.setSessionFacts(std::move(session));
    if (!interactive)
        shell.setOutputFormat(options.format);
    shell.setQuiet(options.quiet);
    // Only people at the prompt page; a command's or file's output stays as it is.
    if (interactive && options.pager)
        shell.setPager(Pager::fromEnvironment());
    // In plain output no spinner may reach the output, so it is never fed.
    if (!g_plainOutput)
        shell.setProgressCallback([](const char* functionName) { g_progressIndicator.update(functionName); });
    // 130 or 143 once Ctrl+C or SIGTERM has cut the run short, else 0. At the prompt Ctrl+C
    // stops only what runs (the startup file included), and the session goes on.
    const auto interruptedCode = [interactive] {
        return interactive && !terminationRequested() ? 0 : interruptExitCode();
    };
    runStartupFile(shell, options, !message.empty());
    // Results of the startup file that were lost end the run before anything else is done.
    if (standardOutputError() != 0)
        return 1;
    if (const int code = interruptedCode(); code != 0)
        return code;
    // After the startup file: a location given on the command line wins over one it chose.
    if (!setInitialLocation(shell, options))
        return interruptExitCode() != 0 ? interruptExitCode() : failureCode(connectionFailed);
    const bool ok = runOneSource(shell, options, message, stdinTerminal, commandFile);
    if (const int code = interruptedCode(); code != 0)
        return code;
    if (!ok)
        return failureCode(connectionFailed);
    // "exit N" ended the run.
    return shell.exitCode().value_or(0);
}
