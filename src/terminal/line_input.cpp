// SPDX-License-Identifier: Apache-2.0
// Line input from standard input: edited at a terminal, read plainly from a pipe or file.
#include "terminal/line_input.h"

#include <cstdio>

#include "util/files.h"
#include "terminal/terminal_io.h"
#include "terminal/line_editor.h"
#include "util/text.h"

namespace {

// The last read at the terminal was broken off by Ctrl+C, which ended the prompt's line.
bool promptLineEnded = false;

bool readFromStream(const char* prompt, std::string& out)
{
    writeToTerminal(prompt);
    flushStandardOutput();

    if (readStreamLine(stdin, out))
        return true;
    // Let a later read wait for input again.
    std::clearerr(stdin);
    return false;
}

} // namespace

bool readLine(const char* prompt, std::string& out)
{
    std::string line;
    if (isStdinTerminal())
    {
        // Output written so far must be on the screen before the editor draws its prompt.
        flushStandardOutput();
        EditResult result = editLine(prompt, line);
        promptLineEnded = result == EditResult::Interrupted;
        if (result != EditResult::Line)
            return false;
    }
    else if (!readFromStream(prompt, line))
        return false;
    removeLineEnd(line);
    out = std::move(line);
    return true;
}

void endPromptLine()
{
    if (!isStdinTerminal())
    {
        writeToTerminal("\n");
        flushStandardOutput();
        return;
    }
    if (!promptLineEnded)
        writeEditorText("\n");
    promptLineEnded = false;
}
