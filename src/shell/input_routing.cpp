// Routing of complete inputs to their targets, the modes, and the shell's lifetime.
#include "shell/input_routing.h"

#include "runtime/websocket_client.h"
#include "transport/api_client.h"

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

// The route of a command line that starts at `start`: an expression, a mode word with text
// for its target, or a command (with its definition when the command is "alias").
InputRoute routeCommandText(const std::string& text, size_t start)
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
    if (restStart < text.size())
    {
        if (word == "ai")
            return {InputKind::AiMessage, restStart};
        if (word == "con" || word == "console")
            return {InputKind::ConsoleCommand, restStart};
        if (word == "orvsl")
            return {InputKind::Script, restStart, false, restStart};
    }
    return {InputKind::Command, start, false, word == "alias" ? restStart : std::string::npos};
}

// Cuts the text that travels along the route out of the input.
ClassifiedInput handOver(const std::string& text, const InputRoute& route)
{
    if (route.kind == InputKind::None)
        return {};
    std::string carried = text.substr(route.textStart);
    // A command is handed over as it was typed.
    if (route.kind == InputKind::Command)
        return {InputKind::Command, std::move(carried)};
    trimWhitespace(carried);
    if (!route.expression)
        return {route.kind, std::move(carried)};
    while (!carried.empty() && carried.back() == ';')
        carried.pop_back();
    return {InputKind::Script, "return (" + carried + ");"};
}

std::string serverNameFromUrl(const std::string& url)
{
    size_t scheme = url.find("://");
    return scheme == std::string::npos ? url : url.substr(scheme + 3);
}

} // namespace

const char* modeName(ShellMode mode)
{
    static const char* const names[] = {"shell", "ai", "console", "orvsl"};
    auto index = static_cast<uint32_t>(mode);
    return index >= 1 && index <= 3 ? names[index] : names[0];
}

void toLowerAscii(std::string& s)
{
    for (char& c : s)
    {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
}

void trimWhitespace(std::string& s)
{
    size_t end = s.size();
    while (end > 0 && isWhitespaceByte(s[end - 1]))
        --end;
    size_t begin = 0;
    while (begin < end && isWhitespaceByte(s[begin]))
        ++begin;
    s.erase(end);
    s.erase(0, begin);
}

void splitCommandWord(const std::string& text, std::string& word, std::string& rest)
{
    size_t separator = findWhitespace(text, 0);
    word = text.substr(0, separator);
    rest = separator < text.size() ? text.substr(separator + 1) : std::string();
    trimWhitespace(rest);
    toLowerAscii(word);
}

ClassifiedInput classifyCommandText(const std::string& text)
{
    return handOver(text, routeCommandText(text, 0));
}

InputRoute routeInput(ShellMode mode, const std::string& text)
{
    if (text.empty())
        return {};
    if (mode == ShellMode::Shell)
        return text[0] == '#' ? InputRoute{} : routeCommandText(text, 0);
    if (text.size() >= 2 && text[0] == '/' && (text[1] == '=' || isAsciiLetter(text[1])))
        return routeCommandText(text, 1);
    InputKind kind = plainLineKind(mode);
    return {kind, 0, false, kind == InputKind::Script ? 0 : std::string::npos};
}

ClassifiedInput classifyInput(ShellMode mode, const std::string& line)
{
    std::string text = line;
    trimWhitespace(text);
    return handOver(text, routeInput(mode, text));
}

Shell::Shell(ApiClient& api, bool aiFrontEnd, bool inputIsTerminal, bool interactive)
    : api(&api),
      serverName(serverNameFromUrl(api.baseUrl)),
      inputIsTerminal(inputIsTerminal),
      interactive(interactive),
      mode(aiFrontEnd ? ShellMode::Ai : ShellMode::Shell),
      homeMode(mode)
{
}

Shell::~Shell()
{
    if (console)
    {
        console->disconnect();
        console.reset();
    }
    if (chatId != 0)
    {
        // Nothing may ask for credentials while the program ends.
        api->reloginCallback = nullptr;
        // The chat is deleted on the server here, its outcome ignored, once the chat API exists.
    }
}

bool Shell::execute(const std::string& input)
{
    ClassifiedInput classified = classifyInput(mode, input);
    switch (classified.kind)
    {
    case InputKind::None:
        return true;
    case InputKind::Command:
        return executeCommand(classified.text);
    case InputKind::AiMessage:
        return sendAiMessage(classified.text.c_str());
    case InputKind::ConsoleCommand:
        return executeConsoleCommand(classified.text);
    case InputKind::Script:
        return executeScript(classified.text, {}, nullptr);
    }
    return true;
}

bool Shell::switchMode(const std::string& word, bool& result)
{
    if (word == "ai" || word == "orvsl")
    {
        mode = word == "ai" ? ShellMode::Ai : ShellMode::Orvsl;
        result = true;
        return true;
    }
    if (word != "con" && word != "console")
        return false;
    // A session that is not interactive sends each console command through the web API instead.
    result = !interactive || console || openConsoleSession();
    if (result)
        mode = ShellMode::Console;
    return true;
}

void Shell::leaveMode()
{
    if (mode == homeMode)
        exitRequested = true;
    else
        mode = homeMode;
}

std::string Shell::promptText() const
{
    std::string text = serverName + ":" + locationText();
    if (mode != ShellMode::Shell)
    {
        text += ' ';
        text += modeName(mode);
    }
    return text;
}
