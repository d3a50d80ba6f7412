// Line input from standard input: edited at a terminal, read plainly from a pipe or file.
#include "terminal/line_input.h"

#include <cstdio>

#include "runtime/files.h"
#include "runtime/terminal_io.h"
#include "terminal/line_editor.h"

namespace {

// The last read at the terminal was broken off by Ctrl+C, which ended the prompt's line.
bool promptLineEnded = false;

bool readFromStream(const char* prompt, std::string& out)
{
    WriteToTerminalUtf8(prompt);
    std::fflush(stdout);

    if (readStreamLine(stdin, out))
        return true;
    // Let a later read wait for input again.
    std::clearerr(stdin);
    return false;
}

void dropLineEnd(std::string& line)
{
    size_t end = line.find_last_not_of("\r\n");
    line.erase(end == std::string::npos ? 0 : end + 1);
}

} // namespace

bool readLine(const char* prompt, std::string& out)
{
    std::string line;
    if (isStdinTerminal())
    {
        // Output written so far must be on the screen before the editor draws its prompt.
        std::fflush(stdout);
        EditResult result = editLine(prompt, line);
        promptLineEnded = result == EditResult::Interrupted;
        if (result != EditResult::Line)
            return false;
    }
    else if (!readFromStream(prompt, line))
        return false;
    dropLineEnd(line);
    out = std::move(line);
    return true;
}

void endPromptLine()
{
    if (!isStdinTerminal())
    {
        WriteToTerminalUtf8("\n");
        std::fflush(stdout);
        return;
    }
    if (!promptLineEnded)
        writeEditorText("\n");
    promptLineEnded = false;
}
