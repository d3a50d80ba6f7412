// SPDX-License-Identifier: Apache-2.0
// The location commands (cd, ls, pwd), the choice of an object by name, the start-up location
// and its repair. The object navigator does the work; this file reports its outcomes.
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "objects/object_listing.h"
#include "objects/object_path.h"
#include "shell/shell.h"
#include "shell/shell_reports.h"
#include "terminal/line_input.h"
#include "terminal/output.h"
#include "terminal/questions.h"
#include "terminal/terminal_io.h"
#include "util/text.h"

namespace {

// The two statuses for which pathToObject has its own wording; other failures show the error text
// of the query.
constexpr int32_t kHttpForbidden = 403;
constexpr int32_t kHttpNotFound = 404;
// At most this many results of a name search are offered or listed.
constexpr size_t kMaxChoices = 20;

// Server text inside a one-line message.
std::string clean(const std::string& text)
{
    return sanitizeForTerminal(text, false);
}

// One indented line for a candidate, starting with the "#" identifier that "cd" accepts.
void printCandidate(const ObjectInfo& object)
{
    printInfo("   #%u  %s (%s)", object.id, clean(object.name).c_str(), clean(object.objectClass).c_str());
}

// Prints only the heading; the caller lists the candidates below it.
void printAmbiguous(const std::string& text)
{
    printError("name \"%s\" is ambiguous, use \"cd #<id>\" to select one of:", clean(text).c_str());
}

// The numbered choice at a terminal, each result shown by its path (`paths`, one for each
// result shown): the position (from 1) of the chosen result, or 0 when the user cancelled or
// answered something else (reported here).
size_t askForChoice(const std::vector<ObjectInfo>& results, const std::vector<ObjectPath>& paths)
{
    // `paths` is indexed up to this count, so the caller must build it from the same first
    // results.
    const size_t shown = std::min(results.size(), kMaxChoices);
    std::string lines;
    for (size_t i = 0; i < shown; ++i)
    {
        const ObjectInfo& object = results[i];
        char number[16];
        // At most 20 rows are numbered, so the longest label, "  20. ", has six characters and
        // fits the buffer with its terminator.
        std::snprintf(number, sizeof(number), "  %2d. ", static_cast<int>(i + 1));
        lines += number;
        lines += clean(locationText(paths[i]));
        lines += " (" + clean(object.objectClass) + ") #" + std::to_string(object.id) + "\n";
    }
    writeToTerminal(lines);
    if (results.size() > shown)
        printInfo("%d more objects not shown", static_cast<int>(results.size() - shown));

    const std::string prompt = "Select object (1-" + std::to_string(shown) + "): ";
    std::string answer;
    if (!readLine(prompt.c_str(), answer))
    {
        // A failed read counts as cancelling: the prompt's line is ended and no error is printed.
        endPromptLine();
        return 0;
    }
    trimWhitespace(answer);
    if (answer.empty())
        return 0;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
    // reject a valid number.
    errno = 0;
    long choice = std::strtol(answer.c_str(), &end, 10);
    // The whole answer must be a number in range. With 5 results shown, "3" returns 3, while "0",
    // "6" and "3x" fall through to the comparison with names, so an object whose name starts with
    // a digit can still be chosen.
    if (*end == '\0' && errno != ERANGE && choice >= 1 && static_cast<size_t>(choice) <= shown)
        return static_cast<size_t>(choice);
    // Or the object's name, or the start of one name.
    std::vector<std::string> names;
    // Only the results shown can be named, which keeps the index found here in step with the
    // numbers on screen.
    for (size_t i = 0; i < shown; ++i)
        names.push_back(results[i].name);
    size_t named = 0;
    switch (matchOptionText(answer, names, &named))
    {
    case OptionMatch::Found:
        // The match is counted from 0, the returned position from 1, because 0 means no choice.
        return named + 1;
    case OptionMatch::Ambiguous:
        printError("\"%s\" matches more than one object", clean(answer).c_str());
        return 0;
    case OptionMatch::None:
        break;
    }
    printError("invalid selection");
    return 0;
}

} // namespace

bool Shell::commandPwd(const std::string&)
{
    writeLocation(true);
    return true;
}

// The old location must be moved away before the new one overwrites it. One step is remembered,
// which is what "-" refers to.
void Shell::adoptLocation(ObjectPath path)
{
    m_previousLocation = std::move(m_location);
    m_location = std::move(path);
}

// Resolves `text` starting from the current location. Every failure is reported here, so callers
// just return false without a message of their own; m_location is not changed here.
bool Shell::resolvePath(const std::string& text, ObjectPath& out)
{
    ResolveResult result = m_objects.resolvePath(m_location, text, out);
    switch (result.failure)
    {
    case ResolveFailure::None:
        return true;
    case ResolveFailure::Lookup:
        printError("%s", clean(result.query.error).c_str());
        break;
    case ResolveFailure::NotFound:
        printError("object \"%s\" not found", clean(result.component).c_str());
        break;
    case ResolveFailure::Ambiguous:
        printAmbiguous(result.component);
        for (const ObjectInfo& candidate : result.candidates)
            printCandidate(candidate);
        break;
    }
    return false;
}

// Finds the path of an object known by its identifier and reports a failure itself, like
// resolvePath.
bool Shell::pathToObject(uint32_t id, ObjectPath& out)
{
    ObjectQuery query = m_objects.pathToObject(id, out);
    if (query.ok)
        return true;
    if (query.httpStatus == kHttpForbidden)
        printError("access denied to object with ID %u", id);
    else if (query.httpStatus == kHttpNotFound)
        printError("object with ID %u does not exist", id);
    else
        printError("%s", clean(query.error).c_str());
    return false;
}

// An empty result counts as a failure and is reported. After true, `results` holds at least one
// object, which lets callers use front() without a check.
bool Shell::searchObjectsByName(const std::string& text, std::vector<ObjectInfo>& results)
{
    ObjectQuery query = m_objects.client().searchObjects(text, results);
    if (!query.ok)
    {
        printError("%s", clean(query.error).c_str());
        return false;
    }
    if (results.empty())
    {
        printError("object \"%s\" not found", clean(text).c_str());
        return false;
    }
    return true;
}

// Picks one object for a name: first a single match by namesMatch, then a sole search result, then
// a question at a terminal in text format. Otherwise the candidates are listed and nothing is
// chosen. `id` is set only when true is returned.
bool Shell::selectObjectByName(const std::string& text, uint32_t& id)
{
    std::vector<ObjectInfo> results;
    if (!searchObjectsByName(text, results))
        return false;
    // Points into `results`, which must not change while it is in use. With several matches it
    // holds the last one, but it is read only when there is exactly one.
    const ObjectInfo* match = nullptr;
    size_t matches = 0;
    for (const ObjectInfo& result : results)
    {
        if (namesMatch(result.name, text))
        {
            match = &result;
            ++matches;
        }
    }
    if (matches == 1 || results.size() == 1)
    {
        // A sole result is taken even if its name does not match the text, as when the search
        // found it by part of the name.
        id = matches == 1 ? match->id : results.front().id;
        return true;
    }

    // A run that writes data never stops to ask: it lists the candidates.
    if (isStdinTerminal() && m_format == OutputFormat::Text)
    {
        // Objects of one name are told apart by where they are.
        std::vector<ObjectPath> paths;
        if (!m_objects.pathsOf(std::span(results).first(std::min(results.size(), kMaxChoices)), paths))
        {
            printError("%s", kCancelledError);
            return false;
        }
        // The paths were built from the same first results, so position `choice` belongs to
        // results[choice - 1]. For 0, any message has already been printed.
        size_t choice = askForChoice(results, paths);
        if (choice == 0)
            return false;
        id = results[choice - 1].id;
        return true;
    }
    printAmbiguous(text);
    // With 25 results, 20 are listed and the last line reports 5 more.
    const size_t shown = std::min(results.size(), kMaxChoices);
    if (m_format != OutputFormat::Text)
    {
        // The candidates are the data: each with the path "cd" takes.
        std::vector<ObjectPath> paths;
        const std::span<const ObjectInfo> candidates = std::span(results).first(shown);
        if (!m_objects.pathsOf(candidates, paths))
        {
            printError("%s", kCancelledError);
            return false;
        }
        // The text builder returns an empty string because this branch runs only for the data
        // formats.
        writeReport([&] { return objectsReport(candidates, paths); }, [] { return std::string(); });
    }
    else
    {
        for (size_t i = 0; i < shown; ++i)
            printCandidate(results[i]);
    }
    if (results.size() > shown)
        printInfo("   (%d more objects not shown)", static_cast<int>(results.size() - shown));
    // Listing candidates is still a failure: no object was selected, so the command that asked
    // must not go on.
    return false;
}

// Turns the argument of "cd" or "ls" into a path: "-" is the previous location, "@" searches by
// name, "#" takes an identifier, and everything else is resolved as a path. `command` is needed
// only for the usage message.
bool Shell::resolveTarget(const char* command, const std::string& argument, ObjectPath& out)
{
    if (argument == "-")
    {
        // A copy, so "ls -" leaves both remembered locations alone.
        out = m_previousLocation;
        return true;
    }
    if (!argument.empty() && argument.front() == '@')
    {
        std::string name = argument.substr(1);
        trimWhitespace(name);
        // "@ web " searches for "web"; "@" with nothing but white space after it gets the usage
        // message.
        if (name.empty())
        {
            printError("usage: %s @<name>", command);
            return false;
        }
        uint32_t id = 0;
        return selectObjectByName(name, id) && pathToObject(id, out);
    }
    if (!argument.empty() && argument.front() == '#')
    {
        std::string rest = argument.substr(1);
        char* end = nullptr;
        unsigned long number = std::strtoul(rest.c_str(), &end, 10);
        // "#12x" fails because the conversion stops at the "x". A bare "#" leaves nothing to
        // convert and yields 0, which is refused just like "#0".
        if (*end != '\0' || number == 0)
        {
            printError("invalid object ID \"%s\"", clean(rest).c_str());
            return false;
        }
        // Beyond 32 bits the number reads as the largest identifier.
        auto id = static_cast<uint32_t>(std::min<unsigned long>(number, UINT32_MAX));
        return pathToObject(id, out);
    }
    return resolvePath(argument, out);
}

// Without an argument it goes to the root, an empty path. "-" swaps the two locations instead of
// going through resolveTarget, so repeating it switches back and forth. If the target cannot be
// resolved, both locations stay as they were.
bool Shell::commandCd(const std::string& argument)
{
    if (argument.empty())
        adoptLocation({});
    else if (argument == "-")
        std::swap(m_location, m_previousLocation);
    else
    {
        ObjectPath path;
        if (!resolveTarget("cd", argument, path))
            return false;
        adoptLocation(std::move(path));
    }
    // Silent in text; the data formats tell where it went.
    writeLocation(false);
    return true;
}

bool Shell::printObjectListing(const ObjectPath& parent)
{
    ObjectQuery failure;
    // An empty path has no last object, so 0 is passed as the parent for the root. A null result
    // means failure, with the reason in `failure`.
    const ChildrenList* children = m_objects.children(parent.empty() ? 0 : parent.back().id, &failure);
    if (!children)
    {
        printError("%s", clean(failure.error).c_str());
        return false;
    }
    writeReport([&] { return childrenReport(*children, parent); }, [&] { return listingText(*children); }, true);
    return true;
}

bool Shell::commandLs(const std::string& argument)
{
    // The same targets as "cd"; nothing lists the current object.
    ObjectPath path;
    if (!resolveTarget("ls", argument, path))
        return false;
    return printObjectListing(path);
}

// Changes the location without writing it out; on failure the error is already printed and the
// location is kept.
bool Shell::setLocationById(uint32_t id)
{
    ObjectPath path;
    if (!pathToObject(id, path))
        return false;
    adoptLocation(std::move(path));
    return true;
}

// Searches by name, then looks up the path by identifier, so it can still fail after a hit, for
// instance when access to the object is denied.
bool Shell::setLocationByName(const std::string& name)
{
    std::vector<ObjectInfo> results;
    if (!searchObjectsByName(name, results))
        return false;
    // The first result in the server's order, without asking.
    return setLocationById(results.front().id);
}

// The navigator gets m_location itself and may replace it, so the warning shows the new location.
// This does not go through adoptLocation, and m_previousLocation keeps its value.
void Shell::revalidateLocation()
{
    if (m_objects.revalidate(m_location))
        printWarning("current object is no longer available, location changed to %s", locationText(m_location).c_str());
}
