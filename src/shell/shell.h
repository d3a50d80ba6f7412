// SPDX-License-Identifier: Apache-2.0
// The shell: modes, routing of complete inputs to their targets, and the built-in commands.
// It owns the session's state and the subsystems, and calls them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "assistant/conversation.h"
#include "console/console_client.h"
#include "objects/object_client.h"
#include "objects/object_info.h"
#include "objects/object_navigator.h"
#include "shell/aliases.h"
#include "shell/report_writer.h"
#include "shell/shell_mode.h"
#include "terminal/terminal_io.h"
#include "terminal/line_editor.h"
#include "terminal/pager.h"

class WebApi;
class Shell;

// What "status" tells of the session, asked for when it is shown.
struct SessionFacts
{
    std::string user;      // empty when not known
    int64_t startedAt = 0; // when the server issued the token, in seconds since 1970; 0: not known
};

// Where a built-in command applies.
enum class CommandScope
{
    AllModes,
    AiMode, // the assistant's own commands, only while talking to it
};

// What the text after a command word is: it decides what Tab offers there and whether the
// input may span lines.
enum class ArgumentKind
{
    None,            // nothing, or a number (exit's code); Tab offers nothing
    Text,            // a message, a console command, an identifier; Tab offers nothing
    Path,            // an object path; Tab offers the children segment by segment
    AliasName,       // Tab offers the alias names
    AliasDefinition, // an alias name (offered by Tab), then its code, which may span lines
    Code,            // ORVSL code, which may span lines; a Tab is indentation
};

// One built-in command: what dispatch, routing, completion, the multi-line rule, help and the
// alias-name refusal all read.
struct CommandSpec
{
    const char* name;
    const char* arguments = nullptr; // shown by "help"; null: the command takes no arguments
    const char* description = "";
    ArgumentKind argument = ArgumentKind::None;
    // Alone the command switches to this mode; the text after it goes to the mode's target.
    std::optional<ShellMode> switchesTo = std::nullopt;
    CommandScope scope = CommandScope::AllModes;
    bool listed = true; // shown by "help"
    bool (Shell::*handler)(const std::string& argument) = nullptr;
};

class Shell
{
public:
    Shell(WebApi& api, bool aiFrontEnd, bool interactive);
    ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    // Routes one complete input by mode and prefix and runs it; false when it failed (its
    // message has been printed). Input moved in travels on without a copy.
    bool execute(std::string input);

    // Input sources.
    bool runBatch(FILE* stream, const char* sourceName, bool stopOnFailure);
    void runStartupFile();
    void runInteractive();

    // The assistant's message of the orvai front end.
    bool sendAiMessage(const std::string& message);

    // The start-up location (-o, -n); false when it could not be set (the reason is printed).
    bool setLocationById(uint32_t id);
    bool setLocationByName(const std::string& name);
    // After the server answered 404 for the current object: cut the location back to what
    // the server still knows, with a warning when it changed.
    void revalidateLocation();

    // The incident that the assistant's messages refer to (0: none).
    void setIncident(uint32_t incidentId) { m_incidentId = incidentId; }
    // Told what the assistant is doing while it works (left empty in plain output).
    void setProgressCallback(ProgressCallback callback) { m_progressCallback = std::move(callback); }
    // Where reports that can be long (help, listings, aliases, results) go at the terminal;
    // without it they are written directly.
    void setPager(Pager pager) { m_pager = std::move(pager); }
    // Reports (listings, locations, status, results, script output) as data for other
    // programs; messages stay on standard error. Never at the interactive prompt.
    void setOutputFormat(OutputFormat format) { m_format = format; }
    void setSessionFacts(std::function<SessionFacts()> facts) { m_sessionFacts = std::move(facts); }
    // -q: the interactive session shows no banner, mode hint or farewell.
    void setQuiet(bool quiet) { m_quiet = quiet; }

    // "server:/location" and, outside shell mode, the mode.
    std::string promptText() const;
    ShellMode mode() const { return m_mode; }
    ShellMode homeMode() const { return m_homeMode; }
    // True after "exit" (or leaving the home mode), and once standard output is lost: its
    // results could no longer be shown.
    bool exitRequested() const { return m_exitRequested || standardOutputError() != 0; }
    // The code "exit N" asked the run to end with; nothing after a plain "exit".
    std::optional<int> exitCode() const { return m_exitCode; }

    // Every built-in command, in the order "help" lists them.
    static std::span<const CommandSpec> commandTable();

    // What Tab offers for the line before the cursor; nothing where a Tab is text.
    std::optional<Completion> completeInput(const std::string& lineBeforeCursor);

private:
    // Built-in commands: each takes the trimmed text after its word.
    bool commandAi(const std::string& argument);
    bool commandAlias(const std::string& argument);
    bool commandCd(const std::string& argument);
    bool commandClear(const std::string& argument);
    bool commandConsole(const std::string& argument);
    bool commandExit(const std::string& argument);
    bool commandHelp(const std::string& argument);
    bool commandIncident(const std::string& argument);
    bool commandLs(const std::string& argument);
    bool commandOrvsl(const std::string& argument);
    bool commandPwd(const std::string& argument);
    bool commandStatus(const std::string& argument);
    bool commandUnalias(const std::string& argument);

    // Puts the assistant's question to the user when one can answer it, else declines it.
    static QuestionAnswer askAssistantQuestion(const PendingQuestion& question);

    // The command words valid in the current mode.
    std::vector<std::string> commandWords() const;
    // User-defined and default alias names (unsorted, maybe repeated).
    std::vector<std::string> aliasNames() const;
    // The object path after "cd" or "ls", its last segment from the children cache.
    Completion completePath(const std::string& line, size_t argumentStart);

    // Object navigation (object_commands.cpp).
    bool resolvePath(const std::string& text, ObjectPath& out);
    // What "cd" and "ls" take: a path, "#id", "@name" or "-" (the previous location).
    bool resolveTarget(const char* command, const std::string& argument, ObjectPath& out);
    bool pathToObject(uint32_t id, ObjectPath& out);
    // Searches by name; false, with the error printed, when the search fails or finds nothing.
    bool searchObjectsByName(const std::string& text, std::vector<ObjectInfo>& results);
    bool selectObjectByName(const std::string& text, uint32_t& id);
    bool printObjectListing(const ObjectPath& parent);
    void adoptLocation(ObjectPath path);

    // Writes a report: in text format the command's own text (through the pager when
    // `paged`), else its rows in the chosen format. Each is made only when needed.
    void writeReport(const std::function<Report()>& rows, const std::function<std::string()>& text, bool paged = false);
    // A report with no rows of its own (help, aliases): in the data formats one row per line.
    void writeTextReport(const std::string& text);
    // The location report of "pwd", and of "cd" in the data formats.
    void writeLocation(bool asText);

    bool executeCommand(const std::string& text);
    void leaveMode();

    // Remote execution (remote_commands.cpp).
    bool executeScript(const std::string& code, const std::vector<std::string>& parameters, const char* aliasName);
    bool runAlias(const std::string& name, const std::string& code, const std::string& arguments);
    bool executeConsoleCommand(const std::string& command);
    bool executeConsoleCommandRest(const std::string& command);
    bool openConsoleSession();

    WebApi& m_api;
    std::string m_serverName;
    bool m_interactive;
    bool m_exitRequested = false;
    std::optional<int> m_exitCode;
    bool m_quiet = false;
    ShellMode m_mode;
    ShellMode m_homeMode;
    ObjectClient m_objectClient;
    ObjectNavigator m_objects;
    ObjectPath m_location;
    ObjectPath m_previousLocation;
    Conversation m_conversation;
    ProgressCallback m_progressCallback;
    uint32_t m_incidentId = 0;
    ConsoleClient m_console;
    AliasTable m_aliases;
    Pager m_pager;
    OutputFormat m_format = OutputFormat::Text;
    std::function<SessionFacts()> m_sessionFacts;
};
