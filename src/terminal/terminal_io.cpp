// Raw output to the terminal (standard output): the one place where text leaves the program.
#include "terminal/terminal_io.h"

#include <cstdio>

#include <sys/ioctl.h>
#include <unistd.h>

void writeToTerminal(const char* text)
{
    if (text != nullptr)
        std::fputs(text, stdout);
}

void writeToTerminal(std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
}

bool isStdinTerminal()
{
    return isatty(STDIN_FILENO) == 1;
}

bool isStdoutTerminal()
{
    return isatty(STDOUT_FILENO) == 1;
}

int terminalColumns()
{
    struct winsize size = {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}
