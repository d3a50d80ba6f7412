// SPDX-License-Identifier: Apache-2.0
// The "help" and "status" reports, each composed as one text and written in one piece.
#include "shell/help_status.h"

#include <cstdio>
#include <ctime>
#include <string_view>
#include <vector>

#include "objects/object_path.h"
#include "shell/shell_reports.h"
#include "terminal/output.h"
#include "terminal/terminal_io.h"
#include "transport/web_api.h"
#include "util/text.h"

namespace {

// Width of the command column without the two-space indent before it, so 2 + 36 = 38 characters
// come before a description.
constexpr size_t kCommandColumnWidth = 36;

// "ai, console, and orvsl": the commands named after the mode they switch to.
std::string modeCommandNames()
{
    std::vector<std::string_view> names;
    for (const CommandSpec& command : Shell::commandTable())
    {
        // The string_view makes == compare characters, not pointers. Because the name must equal
        // that of the mode, the short form "con" stays out of the sentence while "console" is in
        // it.
        if (command.listed && command.switchesTo && modeName(*command.switchesTo) == std::string_view(command.name))
            names.push_back(command.name);
    }
    std::string text;
    for (size_t i = 0; i < names.size(); ++i)
    {
        // Three names give "a, b, and c", two give "a and b", and a single name gets no separator.
        if (i > 0)
            text += names.size() > 2 ? ", " : " ";
        if (i > 0 && i + 1 == names.size())
            text += "and ";
        text += names[i];
    }
    return text;
}

} // namespace

void appendHelpRow(std::string& text, const char* name, const char* arguments, const char* description,
                   const char* prefix)
{
    std::string command = std::string(prefix) + name;
    // A null `arguments` means the command takes none; the space is added only along with them.
    if (arguments != nullptr)
    {
        command += ' ';
        command += arguments;
    }
    text += "  ";
    // The colour goes straight into `text`, so `command` keeps its visible length. "help" is 4
    // long and gets 32 spaces, "/help" is 5 and gets 31; at 36 or more a single space still
    // separates the description, and the subtraction of unsigned sizes never wraps.
    appendColored(text, "36", command);
    // Escape sequences take no column, so the padding counts only what is visible.
    text.append(command.size() < kCommandColumnWidth ? kCommandColumnWidth - command.size() : 1, ' ');
    text += description;
    text += '\n';
}

std::string helpText(ShellMode mode)
{
    // Outside shell mode a plain line is input for the mode's target, so the commands are shown
    // with the "/" they need there.
    const char* prefix = mode == ShellMode::Shell ? "" : "/";
    std::string text = "\n";
    appendColored(text, "1", "Available commands:");
    text += "\n\n";
    // The commands of every mode first, then the assistant's own.
    for (CommandScope scope : {CommandScope::AllModes, CommandScope::AiMode})
    {
        if (scope == CommandScope::AiMode && mode != ShellMode::Ai)
            continue;
        for (const CommandSpec& command : Shell::commandTable())
        {
            // The filter runs once for each scope, so the rows keep the table's order within a
            // scope, and unlisted commands are skipped.
            if (command.listed && command.scope == scope)
                appendHelpRow(text, command.name, command.arguments, command.description, prefix);
        }
    }
    // Added by hand after the rows from the table, so it comes last in every mode, as "/=" outside
    // shell mode.
    appendHelpRow(text, "=", "<expression>", "Evaluate ORVSL expression", prefix);
    text += '\n';
    if (mode == ShellMode::Shell)
    {
        text += "Commands " + modeCommandNames() +
                " used without arguments switch to corresponding mode,\n"
                "where every line is sent to that target. Aliases are commands defined as ORVSL code\n"
                "executed for current object (use \"alias\" command to list them).\n";
    }
    else
    {
        text += "Input is sent to ";
        text += modeName(mode);
        text += " unless it starts with \"/\" followed by a command.\n";
    }
    text += '\n';
    appendColored(text, "1", "Keyboard shortcuts:");
    text += "\n\n  ";
    // These two rows do without appendHelpRow: both labels are six characters long, so a fixed gap
    // lines them up.
    appendColored(text, "36", "Ctrl+C");
    text += "    Cancel current operation or input\n  ";
    appendColored(text, "36", "Ctrl+D");
    text += "    Leave current mode or exit the shell\n\n";
    return text;
}

std::string statusText(const StatusReport& report)
{
    std::string text = "\n";
    appendColored(text, "1", "Session status:");
    text += "\n\n";
    // Each field whole, as "pwd" shows the location; the server as given may hold controls too.
    text += "  Server:   " + sanitizeForTerminal(report.server, false) + "\n";
    if (!report.user.empty())
        text += "  User:     " + sanitizeForTerminal(report.user, false) + "\n";
    text += "  Mode:     " + std::string(modeName(report.mode)) + "\n  Location: " + locationText(report.location);
    // An empty location is the root, which has no last object to describe; back() must not be
    // called on it.
    if (!report.location.empty())
        text += " (" + sanitizeForTerminal(report.location.back().objectClass, false) + " [" +
                std::to_string(report.location.back().id) + "])";
    text += '\n';
    // An id of 0 stands for none: the chat line then says so, while the incident line below is
    // left out.
    if (report.chatId != 0)
        text += "  AI chat:  " + std::to_string(report.chatId) + "\n";
    else
        text += "  AI chat:  not started\n";
    if (report.incidentId != 0)
        text += "  Incident: " + std::to_string(report.incidentId) + "\n";
    text += "  Console:  ";
    text += report.consoleOpen ? "session open" : "no session";
    text += "\n\n";
    return text;
}

bool Shell::commandHelp(const std::string&)
{
    writeTextReport(helpText(m_mode));
    return true;
}

bool Shell::commandStatus(const std::string&)
{
    writeReport(
        [this] {
            // Without a provider of session facts the defaults are used, so an unset one is never
            // called.
            const SessionFacts session = m_sessionFacts ? m_sessionFacts() : SessionFacts{};
            const int64_t now = std::time(nullptr);
            // The last value is the session's age in seconds, or -1 when the start is not set or
            // lies after the present clock time. A start of 1000 at time 1060 gives 60; a start of
            // 1060 at time 1000 gives -1.
            return statusReport({m_api.baseUrl(), session.user, m_mode, m_location, m_conversation.chatId(),
                                 m_incidentId, m_console.isOpen(),
                                 session.startedAt > 0 && now >= session.startedAt ? now - session.startedAt : -1});
        },
        [this] {
            const SessionFacts session = m_sessionFacts ? m_sessionFacts() : SessionFacts{};
            // The values are matched to StatusReport by position: `user` is its last field, though
            // it comes second in the list given to statusReport above.
            return statusText({m_api.baseUrl(), m_mode, m_location, m_conversation.chatId(), m_incidentId,
                               m_console.isOpen(), session.user});
        });
    return true;
}
