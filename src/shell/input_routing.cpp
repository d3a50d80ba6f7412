// SPDX-License-Identifier: Apache-2.0
// Where one complete input goes: classification by mode and prefix.
#include "shell/input_routing.h"

#include "shell/command_dispatch.h"
#include "shell/input_assembly.h"
#include "util/text.h"

namespace {

bool isAsciiLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The target of a plain line (one not starting with "/" and a command) in a mode other than shell.
InputKind plainLineKind(ShellMode mode)
{
    switch (mode)
    {
    case ShellMode::Ai:
        return InputKind::AiMessage;
    case ShellMode::Console:
        return InputKind::ConsoleCommand;
    default:
        return InputKind::Script;
    }
}

size_t findWhitespace(const std::string& text, size_t position)
{
    while (position < text.size() && !isWhitespaceByte(text[position]))
        ++position;
    return position;
}

size_t skipWhitespace(const std::string& text, size_t position)
{
    while (position < text.size() && isWhitespaceByte(text[position]))
        ++position;
    return position;
}

// The route of text after its mode's target has been chosen: code may span lines.
InputRoute routeToTarget(InputKind kind, size_t textStart)
{
    return {kind, textStart, false, kind == InputKind::Script ? textStart : std::string::npos};
}

// The route of a command line that starts at `start`: an expression, a mode command with text
// for its target, or a command (with the code after it when it takes code).
InputRoute routeCommandText(ShellMode mode, const std::string& text, size_t start)
{
    if (start < text.size() && text[start] == '=')
    {
        size_t expressionStart = skipWhitespace(text, start + 1);
        return {InputKind::Script, expressionStart, true, expressionStart};
    }
    size_t wordEnd = findWhitespace(text, start);
    std::string word = text.substr(start, wordEnd - start);
    toLowerAscii(word);
    size_t restStart = skipWhitespace(text, wordEnd);
    const CommandSpec* command = findCommand(word, mode);
    if (command && command->switchesTo && restStart < text.size())
        return routeToTarget(plainLineKind(*command->switchesTo), restStart);
    return {InputKind::Command, start, false, command && takesCode(*command) ? restStart : std::string::npos};
}

// Cuts the text that travels along the route out of the input, in place: a piped script may
// take megabytes.
ClassifiedInput handOver(std::string&& text, const InputRoute& route)
{
    if (route.kind == InputKind::None)
        return {};
    std::string carried = std::move(text);
    carried.erase(0, route.textStart);
    // A command is handed over as it was typed.
    if (route.kind == InputKind::Command)
        return {InputKind::Command, std::move(carried)};
    trimWhitespace(carried);
    if (!route.expression)
        return {route.kind, std::move(carried)};
    while (!carried.empty() && carried.back() == ';')
        carried.pop_back();
    // "= 1 // note" must not become "return (1 // note);", whose ");" is part of the comment.
    CodeScanner scanner;
    scanner.scan(carried);
    return {InputKind::Script, "return (" + carried + (scanner.inLineComment() ? "\n" : "") + ");"};
}

// "exit" or "quit" alone, in any ASCII case: nobody asks the assistant that, so in AI mode it
// leaves the mode as "/exit" does.
bool isLeaveWord(const std::string& text)
{
    size_t end = text.size();
    while (end > 0 && isWhitespaceByte(text[end - 1]))
        --end;
    if (end != 4)
        return false;
    std::string word = text.substr(0, end);
    toLowerAscii(word);
    return word == "exit" || word == "quit";
}

} // namespace

void splitCommandWord(const std::string& text, std::string& word, std::string& rest)
{
    size_t separator = findWhitespace(text, 0);
    word = text.substr(0, separator);
    rest = separator < text.size() ? text.substr(separator + 1) : std::string();
    trimWhitespace(rest);
    toLowerAscii(word);
}

InputRoute routeInput(ShellMode mode, const std::string& text)
{
    if (text.empty())
        return {};
    if (mode == ShellMode::Shell)
        return text[0] == '#' ? InputRoute{} : routeCommandText(mode, text, 0);
    if (text.size() >= 2 && text[0] == '/' && (text[1] == '=' || isAsciiLetter(text[1])))
        return routeCommandText(mode, text, 1);
    if (mode == ShellMode::Ai && isLeaveWord(text))
        return routeCommandText(mode, text, 0);
    return routeToTarget(plainLineKind(mode), 0);
}

ClassifiedInput classifyInput(ShellMode mode, std::string line)
{
    trimWhitespace(line);
    const InputRoute route = routeInput(mode, line);
    return handOver(std::move(line), route);
}
