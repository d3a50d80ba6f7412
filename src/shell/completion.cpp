// SPDX-License-Identifier: Apache-2.0
// Tab completion at the prompt: command and mode words, and what a command's argument can be.
#include "shell/completion.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "objects/child_names.h"
#include "objects/object_path.h"
#include "shell/command_dispatch.h"
#include "shell/shell.h"
#include "terminal/interrupt.h"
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

using SteadyClock = std::chrono::steady_clock;

// A Tab answers within this time, however many children lists its path needs. It never renews
// the session: the prompts would land in the middle of the line being edited (the next command
// signs in again).
constexpr std::chrono::milliseconds kCompletionLimit{1000};
// A children list serves Tabs this long after its load (commands reload it after 5 seconds).
constexpr int64_t kCompletionMaxAge = 60'000;
// A folder known to hold more children than this is not listed for a Tab: the server's name
// search is asked for the typed beginning instead. A list that could not be loaded within the
// limit counts as such a folder.
constexpr size_t kLargeFolderChildren = 5000;
// Shown under the line when the limit ran out.
constexpr const char* kNoAnswerInTime = "(no answer from the server in time for completion)";

// The time left to one Tab's requests.
class TabDeadline
{
public:
    TabDeadline() : m_end(SteadyClock::now() + kCompletionLimit) {}

    // The options for the next request; nothing when the time has run out (or Ctrl+C was
    // pressed), which out() then tells.
    std::optional<RequestOptions> next()
    {
        // Rounded up: a request limited to a whole millisecond less would run out just before
        // the end, and failed() would not take that for the time.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_end - SteadyClock::now());
        if (left.count() <= 0)
            m_out = true;
        if (m_out || interruptRequested())
            return std::nullopt;
        return RequestOptions{.timeout = left, .renewSession = false};
    }

    // After a failed request: was it the time?
    void failed()
    {
        if (SteadyClock::now() >= m_end)
            m_out = true;
    }

    bool out() const { return m_out; }

private:
    SteadyClock::time_point m_end;
    bool m_out = false;
};

// The children that begin with the typed segment, as candidates: each ends in "/", so the
// next Tab goes on with its children.
void addCandidates(Completion& completion, const ChildrenList& children, std::string_view typed)
{
    for (const ObjectInfo* child : childrenStartingWith(children, typed))
        completion.candidates.push_back(escapePathName(child->name) + "/");
    // Sorted by name already; names that differ only in case stay apart.
    completion.candidates.erase(std::unique(completion.candidates.begin(), completion.candidates.end()),
                                completion.candidates.end());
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
        std::vector<std::string> words = commandWords();
        for (std::string& name : aliasNames())
            words.push_back(std::move(name));
        Completion completion{start, std::move(words), true, {}};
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
        Completion completion{argumentStart, aliasNames(), true, {}};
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
    return Completion{argumentStart, {}, true, {}};
}

Completion Shell::completePath(const std::string& line, size_t argumentStart)
{
    const std::string path = line.substr(argumentStart);
    const size_t segmentStart = lastSegmentStart(path);
    Completion completion{argumentStart + segmentStart, {}, false, {}};
    // Ids, name searches, the previous location and quoted text are not paths to complete.
    if (!path.empty() && (path[0] == '#' || path[0] == '@' || path[0] == '-' || path[0] == '"'))
        return completion;

    // Each list on the way is loaded when the cache has none young enough, one request per
    // level, all within the one limit.
    TabDeadline deadline;
    // Set when the load of this parent's list ran out of time.
    std::optional<uint32_t> tooSlow;
    auto childrenOf = [&](uint32_t parent) -> const ChildrenList* {
        if (m_objects.hasFreshChildren(parent, kCompletionMaxAge))
            return m_objects.children(parent, nullptr, {}, kCompletionMaxAge);
        std::optional<RequestOptions> request = deadline.next();
        if (!request)
            return nullptr;
        ObjectQuery ignored; // a Tab gives up quietly, but for the time
        const ChildrenList* children = m_objects.children(parent, &ignored, *request, kCompletionMaxAge);
        if (!children)
        {
            deadline.failed();
            if (deadline.out())
                tooSlow = parent;
        }
        return children;
    };
    auto finish = [&] {
        if (deadline.out())
            completion.note = kNoAnswerInTime;
        return completion;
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
        const ChildrenList* children = childrenOf(at.empty() ? 0 : at.back().id);
        if (!children)
            return finish();
        // As "cd" resolves.
        const ObjectInfo* next = findChild(*children, component).found;
        if (!next)
            return completion;
        at.push_back(*next);
    }

    const uint32_t parent = at.empty() ? 0 : at.back().id;
    const std::string_view typed = std::string_view(path).substr(segmentStart);
    const std::string typedName = unescapeSegment(typed);
    const std::optional<size_t> known = m_objects.knownChildCount(parent);
    if (parent != 0 && !typedName.empty() && known && *known > kLargeFolderChildren &&
        !m_objects.hasFreshChildren(parent, kCompletionMaxAge))
    {
        // A large folder: the server finds the names containing the typed text; those of its
        // own children that begin with it are the candidates.
        std::optional<RequestOptions> request = deadline.next();
        if (!request)
            return finish();
        std::vector<ObjectInfo> found;
        if (!m_objects.client().searchObjects(typedName, found, *request).ok)
        {
            deadline.failed();
            return finish();
        }
        std::erase_if(found, [&](const ObjectInfo& object) {
            return std::find(object.parents.begin(), object.parents.end(), parent) == object.parents.end();
        });
        std::vector<uint32_t> order;
        if (!orderByName(found, order, interruptRequested))
            return completion;
        addCandidates(completion, ChildrenList(std::move(found), std::move(order)), typed);
        return completion;
    }

    const ChildrenList* children = childrenOf(parent);
    if (!children)
    {
        // Too slow to list for a Tab: the next one searches.
        if (tooSlow == parent)
            m_objects.rememberChildCount(parent, std::max(known.value_or(0), kLargeFolderChildren + 1));
        return finish();
    }
    addCandidates(completion, *children, typed);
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
