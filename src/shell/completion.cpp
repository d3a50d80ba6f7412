// Tab completion at the prompt: command and mode words, and what a command's argument can be.
#include "shell/completion.h"

#include <algorithm>

#include "shell/command_dispatch.h"
#include "shell/shell.h"
#include "util/text.h"

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

size_t skipBlanks(const std::string& text, size_t position)
{
    while (position < text.size() && isBlank(text[position]))
        ++position;
    return position;
}

std::string lowered(std::string text)
{
    toLowerAscii(text);
    return text;
}

} // namespace

void keepMatching(std::vector<std::string>& names, std::string_view typed)
{
    const std::string prefix = lowered(std::string(typed));
    std::erase_if(names, [&](const std::string& name) { return !lowered(name).starts_with(prefix); });
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        const std::string lowerA = lowered(a);
        const std::string lowerB = lowered(b);
        return lowerA != lowerB ? lowerA < lowerB : a < b;
    });
    names.erase(std::unique(names.begin(), names.end()), names.end());
}

std::optional<Completion> Shell::completeInput(const std::string& line)
{
    size_t start = skipBlanks(line, 0);
    if (m_mode != ShellMode::Shell)
    {
        // Outside shell mode only a command after "/" completes; the rest is text.
        if (start >= line.size() || line[start] != '/')
            return std::nullopt;
        ++start;
    }
    // A comment or an "=" expression is text as well.
    if (start < line.size() && (line[start] == '#' || line[start] == '='))
        return std::nullopt;

    size_t wordEnd = start;
    while (wordEnd < line.size() && !isBlank(line[wordEnd]))
        ++wordEnd;
    if (wordEnd == line.size())
    {
        Completion completion{start, commandWords(), true};
        keepMatching(completion.candidates, std::string_view(line).substr(start));
        return completion;
    }

    const std::string word = lowered(line.substr(start, wordEnd - start));
    const size_t argumentStart = skipBlanks(line, wordEnd);
    // Messages, console commands and code after their mode word are text.
    if (word == "ai" || word == "con" || word == "console" || word == "orvsl")
        return std::nullopt;
    // Other commands have nothing to offer: the bell says so.
    return Completion{argumentStart, {}, true};
}

std::vector<std::string> Shell::commandWords() const
{
    std::vector<std::string> words;
    for (const CommandSpec& command : commandTable())
    {
        if (findCommand(command.name, m_mode) == &command)
            words.push_back(command.name);
    }
    return words;
}
