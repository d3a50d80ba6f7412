// SPDX-License-Identifier: Apache-2.0
// The server's debug console: a kept WebSocket session for interactive use, and single
// requests for everything else.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class MessageStream;
class WebApi;

// How the replies to one command ended.
enum class ConsoleEnd
{
    Ready,          // the console is ready for the next command
    Interrupted,    // the interrupt check fired; the session must be closed
    ConnectionLost, // the connection broke or sent something that is not a JSON object
    Closed,         // the server ended the session ("closed")
};

// How sending a command ended.
enum class ConsoleSend
{
    Sent,
    SessionGone, // the server ended the session: open a new one
    Refused,     // the command cannot be sent as it is (text that is not valid UTF-8)
    Interrupted, // the interrupt check fired before the command went out
};

struct ConsoleReplies
{
    ConsoleEnd end = ConsoleEnd::Ready;
    bool rejected = false; // an "error" message came
    bool shutdown = false; // Closed with the reason "shutdown"
    std::string reason;    // ConnectionLost: why, when known
};

// What the command's replies are handed to as they arrive.
struct ConsoleListener
{
    std::function<void(std::string_view text)> output;
    // An "error" message: its text, or "command rejected by server" when it had none.
    std::function<void(const std::string& message)> error;
};

class ConsoleSession
{
public:
    ~ConsoleSession();
    ConsoleSession(const ConsoleSession&) = delete;
    ConsoleSession& operator=(const ConsoleSession&) = delete;

    // Asks the server for a session, connects its WebSocket and waits for "ready". Null on
    // failure, with the reason in words for the user.
    static std::unique_ptr<ConsoleSession> open(WebApi& api, std::string* error);

    // Sends {"type":"command","command":...}. What earlier commands left unread is read and
    // dropped first, for a bounded time and number of messages (a console that never stops
    // talking cannot hold the command back), polling `interrupted` between messages.
    // Refused: the reason in `error`.
    ConsoleSend sendCommand(const std::string& command, const std::function<bool()>& interrupted, std::string* error);

    // Reads the replies to the command sent last until it ends; `interrupted` is polled
    // before the first read, after every message that does not end the command, and after
    // every quiet quarter of a second.
    ConsoleReplies readReplies(const ConsoleListener& listener, const std::function<bool()>& interrupted);

    // How long the server may take to accept a new session.
    static constexpr std::chrono::milliseconds kGreetingTimeout{10000};
    // How much of what earlier commands left unread is dropped before a command at most.
    static constexpr std::chrono::milliseconds kLeftoverTime{200};
    static constexpr int kLeftoverMessages = 1000;

private:
    explicit ConsoleSession(std::unique_ptr<MessageStream> stream);

    std::unique_ptr<MessageStream> m_stream;
};

struct ConsoleRestResult
{
    bool ok = false;
    std::string output; // the command's whole output
    std::string error;  // in words for the user
};

// Runs one command with a single request ("/v1/server-console/execute").
ConsoleRestResult executeConsoleCommandOnce(WebApi& api, const std::string& command);
