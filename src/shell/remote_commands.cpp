// SPDX-License-Identifier: Apache-2.0
// Remote execution from the shell: scripts and expressions, the server console, aliases.
#include <algorithm>

#include "console/console_client.h"
#include "scripts/script_runner.h"
#include "scripts/script_text.h"
#include "shell/aliases.h"
#include "shell/arguments.h"
#include "shell/command_dispatch.h"
#include "shell/input_routing.h"
#include "shell/shell.h"
#include "shell/shell_reports.h"
#include "terminal/interrupt.h"
#include "terminal/output.h"
#include "terminal/questions.h"
#include "terminal/terminal_io.h"
#include "transport/web_api.h"
#include "util/text.h"

// ---- scripts and expressions ------------------------------------------------------------

bool Shell::executeScript(const std::string& code, const std::vector<std::string>& parameters, const char* aliasName)
{
    // An empty location is the root, and it goes to the runner as object id 0; otherwise the last
    // element of the path is the object the script runs on.
    const uint32_t objectId = m_location.empty() ? 0 : m_location.back().id;
    const bool text = m_format == OutputFormat::Text;
    StreamedOutput output;
    // Each record is flushed as it completes, so a program reading the data formats sees lines
    // while the script is still running.
    OutputLines lines(m_format, [](std::string_view record) {
        writeToTerminal(record);
        flushStandardOutput();
    });
    // The callbacks take the printed text, report pending interrupts and announce a stop. The
    // interrupt callback returns 0 for none and otherwise at least 1: a request with a count of 0
    // still gives 1, and a second Ctrl+C gives 2.
    ScriptRunner runner(
        m_api,
        [&](std::string_view piece, bool mayHoldControls) {
            // The two writers are never mixed in one run. The flag about controls matters only to
            // the text path; the line writer takes the piece without it.
            if (text)
                output.write(piece, mayHoldControls);
            else
                lines.write(piece);
        },
        // Lost results and a request to end stop the script as Ctrl+C does.
        [] { return interruptRequested() ? std::max(interruptCount(), 1) : 0; },
        [&output, text](bool midLine) {
            // The notice starts on a line of its own, outside any sequence the script left open
            // (in a data format the open line stays in the writer and ends with the run).
            output.finish();
            // The line break is needed only when the script's last output left the line open. In a
            // data format a bare line feed would put an empty line between the records.
            if (midLine && text)
            {
                writeToTerminal("\n");
                flushStandardOutput();
            }
            printInfo("Stopping script (press Ctrl+C again to close the connection)");
        });
    // The callbacks hold references to the writers above, so these must outlive the run.
    // Everything below works from the returned outcome.
    ScriptRun run = runner.run(code, parameters, objectId);
    // A sequence the script left open ends with its stream: it must not take our line end.
    output.finish();
    // An unfinished last line becomes a record here, ahead of the result or error printed below,
    // so the order of the output is kept.
    lines.finish();
    if (run.endsMidLine && text)
    {
        writeToTerminal("\n");
        flushStandardOutput();
    }
    // Each case returns except RequestFailed, which breaks out to the refusal switch further down.
    switch (run.outcome)
    {
    case ScriptOutcome::Completed:
        // No result at all is a success that prints nothing. A JSON null is different: it is a
        // result, and the data formats write a record for it.
        if (!run.result)
            return true;
        // Only one of the two callbacks is called, depending on the format, so neither may rely on
        // work done by the other. The last argument sends the text form through the pager.
        writeReport(
            [&run] {
                const json_t* value = run.result.get();
                // A table shows a string without its quotes, null as an empty field and other
                // values as their JSON text. The string is built with its explicit length, so a
                // zero byte inside it does not cut it short.
                std::string plain = json_is_string(value)
                                        ? std::string(json_string_value(value), json_string_length(value))
                                    : json_is_null(value) ? std::string()
                                                          : run.resultText;
                return resultReport(run.resultText, std::move(plain));
            },
            [&run] { return filteredOutput(formatScriptResult(run.result.get())); }, true);
        return true;
    case ScriptOutcome::RequestFailed:
        break;
    case ScriptOutcome::StreamUnavailable:
        // What went wrong, when known, on a line of its own (a refusing proxy names itself).
        printError("cannot connect to script output stream%s%s", run.errorText.empty() ? "" : "\n",
                   sanitizeForMessage(run.errorText).c_str());
        return false;
    case ScriptOutcome::StreamLost:
        // Why, when known, on a line of its own.
        printError("connection to script output stream lost%s%s", run.errorText.empty() ? "" : "\n",
                   sanitizeForMessage(run.errorText).c_str());
        return false;
    case ScriptOutcome::Failed:
        // The alias name is null for code typed directly and set when runAlias() started the
        // script.
        printError("%s", formatScriptError(aliasName, run.errorText, run.diagnostic.get()).c_str());
        return false;
    case ScriptOutcome::Stopped:
        // A stop the user asked for is reported as information, yet the command still returns
        // false.
        printInfo("Script stopped");
        return false;
    case ScriptOutcome::StopIgnored:
        printError("script did not stop on request, connection closed");
        return false;
    }

    // The request was refused: the server's diagnostic when it gave one, else by status.
    const std::string objectName = m_location.empty() ? std::string() : sanitizeForMessage(m_location.back().name);
    switch (run.refusal)
    {
    case ScriptRefusal::Diagnostic:
        // A refused request carries its message in run.request, while a script that failed after
        // starting carries it in run.errorText.
        printError("%s", formatScriptError(aliasName, run.request.error, run.diagnostic.get()).c_str());
        break;
    case ScriptRefusal::NoRootScripts:
        printError("server does not support script execution without current object");
        break;
    case ScriptRefusal::NoSuchObject:
        printError("object %s [%u] does not exist", objectName.c_str(), objectId);
        // The message above uses local copies of the name and id, so it names the missing object
        // even though this call may cut the location back.
        revalidateLocation();
        break;
    case ScriptRefusal::RootScriptsDenied:
        printError(
            "access denied (script execution without current object requires access right to manage "
            "scripts; use \"cd\" to select an object)");
        break;
    case ScriptRefusal::ObjectDenied:
        printError("access denied (no access right to execute scripts on %s)", objectName.c_str());
        break;
    case ScriptRefusal::Other:
        printError("%s", sanitizeForTerminal(run.request.error).c_str());
        break;
    }
    return false;
}

// ---- aliases ------------------------------------------------------------------------------

bool Shell::runAlias(const std::string& name, const std::string& code, const std::string& arguments)
{
    // Arguments are split before anything is sent, so an unterminated quote stops the alias
    // without running its code.
    std::vector<std::string> parameters;
    if (!splitArguments(arguments, parameters))
    {
        printError("unterminated quote in arguments of \"%s\"", name.c_str());
        return false;
    }
    return executeScript(code, parameters, name.c_str());
}

// The parser fills the name and code and decides which request this is. User aliases are searched
// before the default ones, so a user definition hides a default of the same name.
bool Shell::commandAlias(const std::string& argument)
{
    std::string name;
    std::string code;
    switch (parseAliasDefinition(argument, name, code))
    {
    case AliasRequest::List:
        writeTextReport(formatAliasList(m_aliases));
        return true;
    case AliasRequest::Show:
        if (auto alias = m_aliases.find(name); alias != m_aliases.end())
        {
            writeTextReport(formatAlias(name, alias->second, false));
            return true;
        }
        if (const char* defaultCode = defaultAliasCode(name))
        {
            writeTextReport(formatAlias(name, defaultCode, true));
            return true;
        }
        printError("alias \"%s\" is not defined", name.c_str());
        return false;
    case AliasRequest::Define:
        // Only defining is refused for a builtin name; asking to show one goes through the
        // ordinary lookup above.
        if (isBuiltinCommandName(name))
        {
            printError("\"%s\" is a builtin command and cannot be redefined", name.c_str());
            return false;
        }
        // An existing user alias of this name is replaced without a question.
        m_aliases[name] = std::move(code);
        return true;
    case AliasRequest::Invalid:
        break;
    }
    printError("usage: alias [name [= code | { code }]]");
    return false;
}

// The name is put in lower case before the lookup, so "unalias FOO" removes "foo".
bool Shell::commandUnalias(const std::string& argument)
{
    std::string name = argument;
    toLowerAscii(name);
    if (name.empty())
    {
        printError("usage: unalias <name>");
        return false;
    }
    // Only user aliases are in this table. Removing one that hid a default brings the default
    // back, and repeating the command then reports that the default cannot be removed.
    if (m_aliases.erase(name) > 0)
        return true;
    // The name may be anything the user typed: keep it harmless on the terminal.
    const std::string shown = sanitizeForTerminal(name);
    if (defaultAliasCode(name) != nullptr)
        printError("\"%s\" is a default alias and cannot be removed", shown.c_str());
    else
        printError("alias \"%s\" is not defined", shown.c_str());
    return false;
}

// ---- the server console -------------------------------------------------------------------

bool Shell::openConsoleSession()
{
    std::string error;
    if (m_console.open(&error))
        return true;
    printError("%s", sanitizeForTerminal(error).c_str());
    return false;
}

// Sends the command through the web API and gets its whole output in one result, without using the
// console session in m_console.
bool Shell::executeConsoleCommandRest(const std::string& command)
{
    ConsoleRestResult result = executeConsoleCommandOnce(m_api, command);
    if (!result.ok)
    {
        printError("%s", sanitizeForTerminal(result.error).c_str());
        return false;
    }
    if (m_format == OutputFormat::Text)
        writeOutput(result.output);
    else
    {
        // The sink does not flush, unlike the one for scripts: all the output is already here, so
        // one flush after finish() is enough.
        OutputLines lines(m_format, [](std::string_view record) { writeToTerminal(record); });
        lines.write(result.output);
        lines.finish();
        flushStandardOutput();
    }
    return true;
}

bool Shell::executeConsoleCommand(const std::string& command)
{
    // This return comes before the confirmation below, so a non-interactive shell sends "down"
    // without asking.
    if (!m_interactive)
        return executeConsoleCommandRest(command);

    std::string word;
    std::string rest;
    splitCommandWord(command, word, rest);
    // Getting no answer and answering no both cancel the command before it reaches the server.
    // Only the first word is compared, so text after "down" does not avoid the question.
    bool confirmed = true;
    if (word == "down" && (!askYesNo("Shut down the server?", &confirmed) || !confirmed))
        return false;

    StreamedOutput output;
    ConsoleListener listener{
        [&output](std::string_view text) { output.write(text); },
        [](const std::string& message) { printError("%s", sanitizeForMessage(message).c_str()); },
    };
    ConsoleRun run = m_console.run(command, listener, interruptRequested);
    // The output stream is closed before any outcome message, so a sequence the command left open
    // cannot swallow that message.
    output.finish();
    switch (run.outcome)
    {
    case ConsoleOutcome::Done:
        break;
    case ConsoleOutcome::OpenFailed:
        printError("%s", sanitizeForTerminal(run.error).c_str());
        // A session that could not be opened leaves console mode just as one that has gone; only
        // the first prints an error here.
        [[fallthrough]];
    case ConsoleOutcome::SessionGone:
        // The command may have been sent from another mode. Without this check, a failure in shell
        // mode, when that is the home mode, would make leaveMode() request the shell's exit.
        if (m_mode == ShellMode::Console)
            leaveMode();
        return false;
    case ConsoleOutcome::Refused:
        printError("%s", run.error.c_str());
        return false;
    case ConsoleOutcome::Interrupted:
        // The mode is kept here, as it is for a refused command, although the session is closed.
        printInfo("Command interrupted, console session closed");
        return false;
    case ConsoleOutcome::ConnectionLost:
        printError("connection to server console lost%s%s", run.error.empty() ? "" : "\n",
                   sanitizeForMessage(run.error).c_str());
        if (m_mode == ShellMode::Console)
            leaveMode();
        return false;
    case ConsoleOutcome::Closed:
        // A closed session is not a failure in itself: the result still depends on whether the
        // command was rejected.
        if (run.shutdown)
            printWarning("server shutdown initiated");
        if (m_mode == ShellMode::Console)
            leaveMode();
        break;
    }
    // Only Done and Closed get this far; the other outcomes have already returned false.
    return !run.rejected;
}
