// SPDX-License-Identifier: Apache-2.0
// Messages and text for the terminal, coloured or plain by one program-wide switch.
#include "terminal/output.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "terminal/markdown.h"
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

// The next escape character or C1 lead byte (0xC2) at or after `from`: two memchr scans whose
// results are kept until passed, so a long piece costs one pass of each.
class SpecialByteFinder
{
public:
    explicit SpecialByteFinder(std::string_view text)
        : m_text(text),
          m_escape(find(kEscape, 0)),
          m_lead(find('\xc2', 0))
    {
    }

    size_t next(size_t from)
    {
        if (m_escape < from)
            m_escape = find(kEscape, from);
        if (m_lead < from)
            m_lead = find('\xc2', from);
        return std::min(m_escape, m_lead);
    }

private:
    size_t find(char byte, size_t from) const
    {
        const void* found = std::memchr(m_text.data() + from, byte, m_text.size() - from);
        return found ? static_cast<size_t>(static_cast<const char*>(found) - m_text.data()) : m_text.size();
    }

    std::string_view m_text;
    size_t m_escape;
    size_t m_lead;
};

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
        // Results stay on standard output and messages go to standard error, in order.
        flushStandardOutput();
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
    if (g_plainOutput)
        writeToTerminal(withoutC1Controls(stripEscapeSequences(text)));
    else
        writeToTerminal(text);
    flushStandardOutput();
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

void StreamedOutput::write(std::string_view text)
{
    if (!g_plainOutput)
    {
        writeOutput(text);
        return;
    }
    // The same rules as stripEscapeSequences, with the position inside a sequence kept
    // from one piece to the next; the text between sequences is written as it stands. C1
    // controls become "?", as in writeOutput; so does a lead byte 0xC2 that no second byte of
    // its character follows in the piece, which a removed sequence could otherwise join to one.
    SpecialByteFinder finder(text);
    size_t i = 0;
    while (i < text.size())
    {
        switch (m_state)
        {
        case State::Text:
        {
            const size_t special = finder.next(i);
            writeToTerminal(text.substr(i, special - i));
            i = special;
            if (i == text.size())
                break;
            if (text[i] == kEscape)
            {
                m_state = State::Escape;
                ++i;
                break;
            }
            const auto second = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
            if (second >= 0xa0 && second <= 0xbf)
            {
                writeToTerminal(text.substr(i, 2));
                i += 2;
                break;
            }
            writeToTerminal("?");
            i += second >= 0x80 && second <= 0x9f ? 2 : 1;
            break;
        }
        case State::Escape:
            m_state = text[i] == '[' ? State::ControlSequence : State::Text;
            ++i;
            break;
        case State::ControlSequence:
        {
            auto byte = static_cast<unsigned char>(text[i++]);
            if (byte >= 64 && byte <= 126)
                m_state = State::Text;
            break;
        }
        }
    }
    std::fflush(stdout);
}
