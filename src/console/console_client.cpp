// SPDX-License-Identifier: Apache-2.0
// The console as the shell uses it interactively: one session opened on demand, replaced when
// the server has dropped it, closed when it is lost or interrupted.
#include "console/console_client.h"

// Runs console commands over a session that it replaces when needed. run() first calls send(),
// which opens a session if there is none or the old one is gone, and then reads the replies from
// that same session. The session survives a finished or refused command; other endings leave none.
ConsoleClient::ConsoleClient(WebApi& api) : m_api(api) {}

ConsoleClient::~ConsoleClient() = default;

bool ConsoleClient::open(std::string* error)
{
    // The old session goes first, so a failed opening leaves the client without any.
    close();
    m_session = ConsoleSession::open(m_api, error);
    return m_session != nullptr;
}

void ConsoleClient::close()
{
    m_session.reset();
}

ConsoleRun ConsoleClient::send(const std::string& command, const std::function<bool()>& interrupted)
{
    ConsoleRun run;
    // Having no session counts as a dropped one, so both cases share the opening below.
    ConsoleSend sent = m_session ? m_session->sendCommand(command, interrupted, &run.error) : ConsoleSend::SessionGone;
    if (sent == ConsoleSend::SessionGone)
    {
        if (!open(&run.error))
        {
            run.outcome = ConsoleOutcome::OpenFailed;
            return run;
        }
        // Tried once more only: a server that drops every new session cannot cause endless
        // reopening.
        sent = m_session->sendCommand(command, interrupted, &run.error);
    }
    switch (sent)
    {
    case ConsoleSend::Sent:
        break;
    case ConsoleSend::SessionGone:
        close();
        run.outcome = ConsoleOutcome::SessionGone;
        break;
    case ConsoleSend::Refused:
        // The command failed to encode before anything was sent, so the session is still usable.
        run.outcome = ConsoleOutcome::Refused;
        break;
    case ConsoleSend::Interrupted:
        close();
        run.outcome = ConsoleOutcome::Interrupted;
        break;
    }
    return run;
}

ConsoleRun ConsoleClient::run(const std::string& command, const ConsoleListener& listener,
                              const std::function<bool()>& interrupted)
{
    ConsoleRun run = send(command, interrupted);
    if (run.outcome != ConsoleOutcome::Done)
        return run;
    // Done from send() means the command went out, so there is a session here.
    ConsoleReplies replies = m_session->readReplies(listener, interrupted);
    run.rejected = replies.rejected;
    run.shutdown = replies.shutdown;
    switch (replies.end)
    {
    case ConsoleEnd::Ready:
        return run;
    case ConsoleEnd::Interrupted:
        run.outcome = ConsoleOutcome::Interrupted;
        break;
    case ConsoleEnd::ConnectionLost:
        run.outcome = ConsoleOutcome::ConnectionLost;
        run.error = std::move(replies.reason);
        break;
    case ConsoleEnd::Closed:
        run.outcome = ConsoleOutcome::Closed;
        break;
    }
    // Replies may still be unread or the stream broken, so the next command starts on a new
    // session.
    close();
    return run;
}
