// The "help" and "status" reports, each composed as one text and written in one piece.
#include "shell/help_status.h"

#include <cstdarg>
#include <cstdio>

#include "runtime/terminal_io.h"
#include "shell/shell.h"
#include "terminal/output.h"
#include "transport/api_client.h"

namespace {

constexpr size_t kCommandColumnWidth = 36;

// Each status field is formatted in a 1024-byte buffer: longer text is cut, keeping the report bounded.
void appendFormatted(std::string& text, const char* format, ...) ORV_PRINTF_FORMAT(2, 3);

void appendFormatted(std::string& text, const char* format, ...)
{
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    text += buffer;
}

const CommandHelp kExpressionHelp = {"=", "<expression>", "Evaluate ORVSL expression"};

} // namespace

void appendHelpRows(std::string& text, const CommandHelp* table, size_t count, const char* prefix)
{
    for (size_t i = 0; i < count; ++i)
    {
        std::string command = std::string(prefix) + table[i].name;
        if (table[i].arguments != nullptr)
        {
            command += ' ';
            command += table[i].arguments;
        }
        text += "  ";
        appendColored(text, "36", command);
        // Escape sequences take no column, so the padding counts only what is visible.
        text.append(command.size() < kCommandColumnWidth ? kCommandColumnWidth - command.size() : 1, ' ');
        text += table[i].description;
        text += '\n';
    }
}

void Shell::showHelp()
{
    const char* prefix = mode == ShellMode::Shell ? "" : "/";
    std::string text = "\n";
    appendColored(text, "1", "Available commands:");
    text += "\n\n";
    appendHelpRows(text, generalCommandHelp.data(), generalCommandHelp.size(), prefix);
    if (mode == ShellMode::Ai)
        appendHelpRows(text, aiCommandHelp.data(), aiCommandHelp.size(), prefix);
    appendHelpRows(text, &kExpressionHelp, 1, prefix);
    text += '\n';
    if (mode == ShellMode::Shell)
    {
        text += "Commands ai, console, and orvsl used without arguments switch to corresponding mode,\n"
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
    appendColored(text, "36", "Ctrl+C");
    text += "    Cancel current operation or input\n  ";
    appendColored(text, "36", "Ctrl+D");
    text += "    Leave current mode or exit the shell\n\n";
    WriteToTerminalUtf8(text);
}

void Shell::showStatus()
{
    std::string text = "\n";
    appendColored(text, "1", "Session status:");
    text += "\n\n";
    appendFormatted(text, "  Server:   %s\n  Mode:     %s\n  Location: %s", api->baseUrl.c_str(), modeName(mode),
                    locationText().c_str());
    if (!location.empty())
        appendFormatted(text, " (%s [%u])", location.back().objectClass.c_str(), location.back().id);
    text += '\n';
    if (chatId != 0)
        appendFormatted(text, "  AI chat:  %u\n", chatId);
    else
        text += "  AI chat:  not started\n";
    if (incidentId != 0)
        appendFormatted(text, "  Incident: %u\n", incidentId);
    text += "  Console:  ";
    text += console ? "session open" : "no session";
    text += "\n\n";
    WriteToTerminalUtf8(text);
}
