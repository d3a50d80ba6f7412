// SPDX-License-Identifier: Apache-2.0
// The console as the shell uses it interactively: one session opened on demand, replaced when
// the server has dropped it, closed when it is lost or interrupted.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "console/console_session.h"

class WebApi;

// How one command at the console ended.
enum class ConsoleOutcome
{
    Done,           // the console is ready for the next command
    OpenFailed,     // the dropped session could not be replaced: `error` says why
    SessionGone,    // the new session was gone before the command too
    Refused,        // the command cannot be sent as it is: `error` says why
    Interrupted,    // the interrupt check fired; the session is closed
    ConnectionLost, // `error`: why, when known; the session is closed
    Closed,         // the server ended the session; it is closed
};

struct ConsoleRun
{
    ConsoleOutcome outcome = ConsoleOutcome::Done;
    bool rejected = false; // Done or Closed: an "error" message came
    bool shutdown = false; // Closed: the server is shutting down
    std::string error;
};

class ConsoleClient
{
public:
    explicit ConsoleClient(WebApi& api);
    ~ConsoleClient();
    ConsoleClient(const ConsoleClient&) = delete;
    ConsoleClient& operator=(const ConsoleClient&) = delete;

    // Opens a new session in place of the current one; false with the reason in words for
    // the user.
    bool open(std::string* error);
    void close();
    bool isOpen() const { return m_session != nullptr; }

    // Sends the command and hands its replies to `listener` until it ends, opening a session
    // first when there is none or the server has dropped it (without a word when that works).
    ConsoleRun run(const std::string& command, const ConsoleListener& listener,
                   const std::function<bool()>& interrupted);

private:
    // Sends on the current session, replacing it once when the server has dropped it.
    ConsoleRun send(const std::string& command, const std::function<bool()>& interrupted);

    WebApi& m_api;
    std::unique_ptr<ConsoleSession> m_session;
};
