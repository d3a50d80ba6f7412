// Messages and text for the terminal, coloured or plain by one program-wide switch.
#include "terminal/output.h"

#include <cstdio>

#include "runtime/terminal_io.h"

bool g_plainOutput = false;

namespace {
constexpr char kEscape = '\x1b';
constexpr size_t kMessageBufferSize = 4096;

// Appends the SGR escape sequence that selects a colour ("0" ends a coloured span).
void appendSgr(std::string& target, const char* colourCode)
{
    target += kEscape;
    target += '[';
    target += colourCode;
    target += 'm';
}
}

void printMessage(const char* colourCode, const char* prefix, const char* format, va_list args)
{
    char text[kMessageBufferSize];
    std::vsnprintf(text, sizeof(text), format, args);
    if (prefix == nullptr)
        prefix = "";
    if (g_plainOutput)
    {
        // Results stay on standard output and messages go to standard error, in order.
        std::fflush(stdout);
        std::fprintf(stderr, "%s%s\n", prefix, text);
        return;
    }
    std::string line;
    line.reserve(std::char_traits<char>::length(text) + 32);
    appendSgr(line, colourCode);
    line += prefix;
    line += text;
    appendSgr(line, "0");
    line += '\n';
    WriteToTerminalUtf8(line);
}

#define ORV_DEFINE_PRINTER(name, colour, prefix) \
    void name(const char* format, ...)            \
    {                                             \
        va_list args;                             \
        va_start(args, format);                   \
        printMessage(colour, prefix, format, args); \
        va_end(args);                             \
    }

ORV_DEFINE_PRINTER(printInfo, "90", nullptr)
ORV_DEFINE_PRINTER(printSuccess, "32;1", nullptr)
ORV_DEFINE_PRINTER(printWarning, "33;1", "Warning: ")
ORV_DEFINE_PRINTER(printError, "31;1", "Error: ")

void appendColored(std::string& target, const char* colourCode, std::string_view text)
{
    if (g_plainOutput)
    {
        target += text;
        return;
    }
    appendSgr(target, colourCode);
    target += text;
    appendSgr(target, "0");
}

void writeOutput(std::string_view text)
{
    if (g_plainOutput)
        WriteToTerminalUtf8(stripEscapeSequences(text));
    else
        WriteToTerminalUtf8(text);
    std::fflush(stdout);
}

std::string stripEscapeSequences(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    size_t i = 0;
    while (i < text.size())
    {
        size_t escape = text.find(kEscape, i);
        if (escape == std::string_view::npos)
        {
            result.append(text.substr(i));
            break;
        }
        result.append(text.substr(i, escape - i));
        if (escape + 1 >= text.size())
            break;
        if (text[escape + 1] != '[')
        {
            i = escape + 2;
            continue;
        }
        // A control sequence ends with its final byte (64 to 126); bytes above 127 never end it.
        size_t end = escape + 2;
        while (end < text.size() && !(static_cast<unsigned char>(text[end]) >= 64 && static_cast<unsigned char>(text[end]) <= 126))
            ++end;
        i = end + 1;
    }
    return result;
}
