// SPDX-License-Identifier: Apache-2.0
// Running commands from a stream line by line, joining multi-line input, with line numbers in messages.
#include "shell/batch.h"

#include "util/files.h"
#include "util/text.h"
#include "util/user_files.h"
#include "shell/input_assembly.h"
#include "shell/shell.h"
#include "terminal/interrupt.h"
#include "terminal/output.h"

bool readBatchLine(FILE* stream, std::string& line)
{
    if (!readStreamLine(stream, line))
        return false;
    // Only a real line end goes: a carriage return without a line feed after it is text.
    removeLineEnd(line);
    return true;
}

bool Shell::runBatch(FILE* stream, const char* sourceName, bool stopOnFailure)
{
    InputAssembler input;
    std::string line;
    int lineNumber = 0;
    int commandLineNumber = 0;
    bool result = true;
    while (!exitRequested() && readBatchLine(stream, line))
    {
        ++lineNumber;
        // Editors on some systems start a UTF-8 file with a byte-order mark; it is no command.
        if (lineNumber == 1)
            removeByteOrderMark(line);
        bool starting = input.empty();
        if (!input.add(line))
            continue;
        if (starting)
            commandLineNumber = lineNumber;
        if (!input.complete(m_mode))
            continue;
        if (execute(input.take()) && !interruptRequested())
            continue;
        // Stopped by Ctrl+C (or with results lost): the run ends here, without more to say.
        if (interruptRequested())
            return false;
        // The command has printed its own error; this says where it was.
        printWarning("command at line %d of %s failed", commandLineNumber, sourceName);
        if (stopOnFailure)
            return false;
        result = false;
    }
    // A read that Ctrl+C broke off is no end of the input.
    if (interruptRequested())
        return false;
    if (!input.empty())
    {
        printError("unexpected end of input in command at line %d of %s", commandLineNumber, sourceName);
        return false;
    }
    return result;
}

void Shell::runStartupFile()
{
    std::optional<std::string> path = userFilePath("orvshellrc");
    if (!path)
        return;
    FileHandle file(std::fopen(path->c_str(), "r"));
    // Most sessions have no startup file; that is not worth a message.
    if (!file)
        return;
    // The file is written for the command shell, whichever front end runs it.
    m_mode = ShellMode::Shell;
    runBatch(file.get(), "startup file", false);
    file.reset();
    m_mode = m_homeMode;
    m_exitRequested = false;
}
