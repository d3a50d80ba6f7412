// SPDX-License-Identifier: Apache-2.0
// Tab completion at the prompt: command and mode words, and what a command's argument can be.
#include "shell/completion.h"

#include <algorithm>
#include <chrono>

#include "objects/child_names.h"
#include "objects/object_path.h"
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

// A Tab waits this long for a children list at most; then it offers nothing. It never renews
// the session: the prompts would land in the middle of the line being edited (the next command
// signs in again).
constexpr RequestOptions kCompletionRequest{.timeout = std::chrono::milliseconds(2000), .renewSession = false};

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
        std::vector<std::string> words = commandWords();
        for (std::string& name : aliasNames())
            words.push_back(std::move(name));
        Completion completion{start, std::move(words), true};
        keepMatching(completion.candidates, std::string_view(line).substr(start));
        return completion;
    }

    const CommandSpec* command = findCommand(lowered(line.substr(start, wordEnd - start)), m_mode);
    const size_t argumentStart = skipBlanks(line, wordEnd);
    // Messages, console commands and code after their mode command are text.
    if (command && command->switchesTo)
        return std::nullopt;
    switch (command ? command->argument : ArgumentKind::None)
    {
    case ArgumentKind::Path:
        return completePath(line, argumentStart);
    case ArgumentKind::AliasName:
    case ArgumentKind::AliasDefinition:
    {
        const std::string argument = line.substr(argumentStart);
        // After the name of a definition comes its code, which is text.
        if (argument.find_first_of(" \t={") != std::string::npos)
            return std::nullopt;
        Completion completion{argumentStart, aliasNames(), true};
        keepMatching(completion.candidates, argument);
        return completion;
    }
    case ArgumentKind::Code:
        return std::nullopt;
    case ArgumentKind::None:
    case ArgumentKind::Text:
        break;
    }
    // Aliases and other commands have nothing to offer: the bell says so.
    return Completion{argumentStart, {}, true};
}

Completion Shell::completePath(const std::string& line, size_t argumentStart)
{
    const std::string path = line.substr(argumentStart);
    const size_t segmentStart = lastSegmentStart(path);
    Completion completion{argumentStart + segmentStart, {}, false};
    // Ids, name searches, the previous location and quoted text are not paths to complete.
    if (!path.empty() && (path[0] == '#' || path[0] == '@' || path[0] == '-' || path[0] == '"'))
        return completion;

    // The lists on the way are usually cached from the Tabs before; at most one is asked for.
    bool requested = false;
    auto childrenOf = [&](const ObjectPath& at) -> const ChildrenList* {
        const uint32_t parent = at.empty() ? 0 : at.back().id;
        if (!m_objects.hasFreshChildren(parent))
        {
            if (requested)
                return nullptr;
            requested = true;
        }
        ObjectQuery ignored; // a Tab gives up quietly
        return m_objects.children(parent, &ignored, kCompletionRequest);
    };

    const ParsedPath parsed = parsePath(path.substr(0, segmentStart));
    ObjectPath at = path.starts_with('/') ? ObjectPath{} : m_location;
    for (const std::string& component : parsed.components)
    {
        if (component == "..")
        {
            if (!at.empty())
                at.pop_back();
            continue;
        }
        if (component == ".")
            continue;
        const ChildrenList* children = childrenOf(at);
        if (!children)
            return completion;
        // As "cd" resolves.
        const ObjectInfo* next = findChild(*children, component).found;
        if (!next)
            return completion;
        at.push_back(*next);
    }

    const ChildrenList* children = childrenOf(at);
    if (!children)
        return completion;
    // Each candidate ends in "/", so the next Tab goes on with its children.
    for (const ObjectInfo* child : childrenStartingWith(*children, std::string_view(path).substr(segmentStart)))
        completion.candidates.push_back(escapePathName(child->name) + "/");
    // Sorted by name already; names that differ only in case stay apart.
    completion.candidates.erase(std::unique(completion.candidates.begin(), completion.candidates.end()),
                                completion.candidates.end());
    return completion;
}

std::vector<std::string> Shell::aliasNames() const
{
    std::vector<std::string> names;
    for (const auto& [name, code] : m_aliases)
        names.push_back(name);
    for (const DefaultAlias& alias : defaultAliases())
        names.push_back(alias.name);
    return names;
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
