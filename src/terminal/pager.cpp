// SPDX-License-Identifier: Apache-2.0
// Long reports at the terminal through the user's pager: ORVANE_PAGER, else PAGER, else
// "less -FRX", started without a shell.
#include "terminal/pager.h"

#include <optional>

#include "terminal/terminal_io.h"
#include "terminal/text_width.h"
#include "util/environment.h"
#include "util/text.h"

namespace {

// Picks the pager command from the environment and decides for each report whether to use it. The
// command is split into words here, so no shell is involved, and an empty word list means direct
// writing. For a report, the rows it would take are counted against the terminal's size, and only
// one that does not fit goes to pageText, with direct writing as the fallback.
constexpr char kEscape = '\x1b';
constexpr size_t kTabWidth = 8;

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n';
}

} // namespace

Pager Pager::fromEnvironment()
{
    // What counts is whether the variable is set, not what it holds: an empty value stops the
    // search and gives no words, hence no pager.
    std::optional<std::string> value = environmentVariable("ORVANE_PAGER");
    if (!value)
        value = environmentVariable("PAGER");
    if (!value)
        return Pager({"less", "-FRX"});
    std::vector<std::string> words;
    if (!splitCommandWords(*value, words))
        return Pager();
    return Pager(std::move(words));
}

void Pager::write(std::string_view text) const
{
    if (m_command.empty() || !isStdoutTerminal())
    {
        writeToTerminal(text);
        flushStandardOutput();
        return;
    }
    // A size of zero or below leads to direct writing, tested before the casts to size_t. With 24
    // rows, a report of 23 is written directly and one of 24 is paged.
    const int rows = terminalRows();
    const int columns = terminalColumns();
    // One row stays for the prompt that follows.
    if (rows <= 1 || columns <= 0 || terminalRowsNeeded(text, static_cast<size_t>(columns)) < static_cast<size_t>(rows))
    {
        writeToTerminal(text);
        flushStandardOutput();
        return;
    }
    // Output still buffered must appear before the pager takes over the screen.
    flushStandardOutput();
    // False means that the pager did not start. Leaving it early still returns true, so the report
    // is not written a second time.
    if (!pageText(m_command, text))
    {
        writeToTerminal(text);
        flushStandardOutput();
    }
}

bool splitCommandWords(std::string_view text, std::vector<std::string>& words)
{
    words.clear();
    std::string word;
    // Tells an empty quoted word from no word at all: '' yields one empty word, blanks yield none.
    bool inWord = false;
    size_t i = 0;
    while (i < text.size())
    {
        const char c = text[i++];
        if (isBlank(c))
        {
            if (inWord)
                words.push_back(std::move(word));
            // A moved-from string has no specified content, so it is cleared before the next word.
            word.clear();
            inWord = false;
            continue;
        }
        inWord = true;
        if (c == '\\')
        {
            if (i < text.size())
                word += text[i++];
        }
        else if (c == '\'')
        {
            const size_t end = text.find('\'', i);
            if (end == std::string_view::npos)
                return false;
            word.append(text.substr(i, end - i));
            i = end + 1;
        }
        else if (c == '"')
        {
            for (;;)
            {
                if (i >= text.size())
                    return false;
                const char inner = text[i++];
                if (inner == '"')
                    break;
                if (inner == '\\' && i < text.size() &&
                    (text[i] == '"' || text[i] == '\\' || text[i] == '$' || text[i] == '`'))
                    word += text[i++];
                else
                    word += inner;
            }
        }
        else
        {
            word += c;
        }
    }
    if (inWord)
        words.push_back(std::move(word));
    return true;
}

size_t terminalRowsNeeded(std::string_view text, size_t columns)
{
    if (columns == 0)
        columns = 1;
    size_t rows = 0;
    size_t column = 0;
    // True while the current line has characters but no line end yet: "a\nb" counts one row at the
    // newline and one at the end.
    bool lineOpen = false;
    size_t i = 0;
    while (i < text.size())
    {
        if (text[i] == kEscape)
        {
            i = escapeSequenceEnd(text, i);
            continue;
        }
        if (text[i] == '\n')
        {
            ++rows;
            column = 0;
            lineOpen = false;
            ++i;
            continue;
        }
        lineOpen = true;
        const char32_t codePoint = nextCodePoint(text, &i);
        const size_t width = codePoint == '\t' ? kTabWidth - column % kTabWidth : codePointWidth(codePoint);
        // Filling the width exactly does not wrap. With 5 columns, two wide characters reach 4 and
        // a third would reach 6, so it starts row two.
        if (column + width > columns)
        {
            // The terminal wraps before a character that does not fit.
            ++rows;
            column = 0;
        }
        column += width;
    }
    return rows + (lineOpen ? 1 : 0);
}
