// The state of one shell session and the operations that act on it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <cstdio>
#include <string>
#include <vector>

#include "objects/object_info.h"

class ApiClient;
class WebSocketClient;

enum class ShellMode : uint32_t
{
    Shell = 0,
    Ai = 1,
    Console = 2,
    Orvsl = 3,
};

// "shell", "ai", "console" or "orvsl".
const char* modeName(ShellMode mode);

// Receives the assistant's progress: the function it is running, or null while it thinks.
using ProgressCallback = std::function<void(const char* functionName)>;

class Shell
{
public:
    Shell(ApiClient& api, bool aiFrontEnd, bool inputIsTerminal, bool interactive);
    ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    // Routing and modes.
    bool execute(const std::string& input);
    bool switchMode(const std::string& word, bool& result);
    void leaveMode();
    std::string promptText() const;

    // Commands.
    bool executeCommand(const std::string& text);
    void showHelp();
    void showStatus();

    // Location text of the current object ("/" at the root).
    std::string locationText() const;

    // Input sources.
    bool runBatch(FILE* stream, const char* sourceName, bool stopOnFailure);
    void runStartupFile();
    void runInteractive();

    // Targets that other parts of the shell provide.
    bool sendAiMessage(const char* message);
    bool executeConsoleCommand(const std::string& command);
    bool executeScript(const std::string& code, const std::vector<std::string>& parameters, const char* scriptName);
    bool changeLocation(const std::string& argument);
    bool listObjects(const std::string& argument);
    bool aliasCommand(const std::string& argument);
    bool unaliasCommand(const std::string& argument);
    bool incidentCommand(const std::string& argument);
    bool clearChat();
    // Opens the server console's WebSocket session into `console`.
    bool openConsoleSession();
    // Clears the history of an existing chat on the server and says so.
    bool clearChatOnServer();

    ApiClient* api;
    std::string serverName;
    bool inputIsTerminal;
    bool interactive;
    bool exitRequested = false;
    ShellMode mode;
    ShellMode homeMode;
    ObjectPath location;
    ObjectPath previousLocation;
    uint32_t chatId = 0;
    uint32_t incidentId = 0;
    std::unique_ptr<WebSocketClient> console;
    ProgressCallback progressCallback;
};
