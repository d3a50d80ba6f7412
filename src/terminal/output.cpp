// SPDX-License-Identifier: Apache-2.0
// Messages and text for the terminal, coloured or plain by one program-wide switch.
#include "terminal/output.h"

#include <cstdio>

#include "terminal/markdown.h"
#include "terminal/output_filter.h"
#include "terminal/terminal_io.h"
#include "util/text.h"

bool g_plainOutput = false;

namespace {
constexpr char kEscape = '\x1b';
constexpr size_t kMessageBufferSize = 4096;

// The C1 controls (U+0080 to U+009F) as "?": a terminal may take U+009B as the start of a
// control sequence just like the escape character and "[".
std::string withoutC1Controls(std::string text)
{
    size_t kept = 0;
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '\xc2' && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(text[i + 1]) <= 0x9f)
        {
            text[kept++] = '?';
            ++i;
        }
        else
        {
            text[kept++] = text[i];
        }
    }
    text.resize(kept);
    return text;
}

// Appends the SGR escape sequence that selects a colour ("0" ends a coloured span).
void appendSgr(std::string& target, const char* colourCode)
{
    target += kEscape;
    target += '[';
    target += colourCode;
    target += 'm';
}
} // namespace

void printMessage(const char* colourCode, const char* prefix, const char* format, va_list args)
{
    char text[kMessageBufferSize];
    std::vsnprintf(text, sizeof(text), format, args);
    if (prefix == nullptr)
        prefix = "";
    if (g_plainOutput)
    {
        // Results stay on standard output and messages go to standard error, in order. Once
        // results are lost, main/ says so and nothing else is said.
        if (!flushStandardOutput())
            return;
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
    // Kept off a muted standard output, messages still reach the user.
    if (isStandardOutputMuted())
    {
        std::fwrite(line.data(), 1, line.size(), stderr);
        return;
    }
    writeToTerminal(line);
}

#define ORV_DEFINE_PRINTER(name, colour, prefix)                                                                       \
    void name(const char* format, ...)                                                                                 \
    {                                                                                                                  \
        va_list args;                                                                                                  \
        va_start(args, format);                                                                                        \
        printMessage(colour, prefix, format, args);                                                                    \
        va_end(args);                                                                                                  \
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

void printMarkdown(std::string_view markdown)
{
    const int width = terminalColumns();
    std::string rendered;
    const bool converted = g_plainOutput ? markdownToPlainText(markdown, width, &rendered)
                                         : markdownToTerminal(markdown, width, &rendered);
    if (!converted)
        return;
    writeToTerminal("\n");
    writeToTerminal(rendered);
    writeToTerminal("\n");
    flushStandardOutput();
}

void writeOutput(std::string_view text)
{
    writeToTerminal(filteredOutput(text));
    flushStandardOutput();
}

std::string filteredOutput(std::string_view text)
{
    if (g_plainOutput)
        return withoutC1Controls(stripEscapeSequences(text));
    std::string scratch;
    return std::string(OutputFilter(OutputFilter::Mode::Terminal).filter(text, scratch));
}

std::string stripEscapeSequences(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    size_t i = 0;
    while (i < text.size())
    {
        size_t escape = text.find(kEscape, i);
        result.append(text.substr(i, escape - i));
        if (escape == std::string_view::npos)
            break;
        i = escapeSequenceEnd(text, escape);
    }
    return result;
}

StreamedOutput::StreamedOutput() : m_filter(g_plainOutput ? OutputFilter::Mode::Plain : OutputFilter::Mode::Terminal) {}

void StreamedOutput::write(std::string_view text, bool mayHoldControls)
{
    writeToTerminal(m_filter.filter(text, m_scratch, mayHoldControls));
    flushStandardOutput();
}
