// Line input from standard input.
#include "terminal/line_input.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "runtime/terminal_io.h"

bool readLine(const char* prompt, std::string& out)
{
    WriteToTerminalUtf8(prompt);
    std::fflush(stdout);

    char* raw = nullptr;
    size_t capacity = 0;
    ssize_t length = getline(&raw, &capacity, stdin);
    std::unique_ptr<char, decltype(&std::free)> line(raw, &std::free);
    if (length < 0)
    {
        // Let a later read wait for input again (a terminal after Ctrl+D).
        std::clearerr(stdin);
        return false;
    }
    while (length > 0 && (line.get()[length - 1] == '\n' || line.get()[length - 1] == '\r'))
        --length;
    out.assign(line.get(), static_cast<size_t>(length));
    return true;
}
