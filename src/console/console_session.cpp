// SPDX-License-Identifier: Apache-2.0
// The server's debug console: a kept WebSocket session for interactive use, and single
// requests for everything else.
#include "console/console_session.h"

#include "transport/json_channel.h"
#include "transport/web_api.h"
#include "util/json_ref.h"
#include "util/text.h"

namespace {

// How often the interrupt check runs while the console is quiet.
constexpr std::chrono::milliseconds kPollInterval{250};

std::string stringMember(const json_t* object, const char* key)
{
    const json_t* value = json_object_get(object, key);
    return json_is_string(value) ? std::string(json_string_value(value), json_string_length(value)) : std::string();
}

// Why the console refused a request, as the user reads it.
std::string consoleRequestError(const ApiReply& reply)
{
    switch (reply.httpStatus)
    {
    case 404:
        return "server does not support debug console access via web API";
    case 403:
        return "access denied (server console access right is required)";
    default:
        return reply.error;
    }
}

} // namespace

ConsoleSession::ConsoleSession(std::unique_ptr<MessageStream> stream) : m_stream(std::move(stream)) {}

ConsoleSession::~ConsoleSession()
{
    m_stream->close();
}

std::unique_ptr<ConsoleSession> ConsoleSession::open(WebApi& api, std::string* error)
{
    ApiReply reply = api.request("POST", "/v1/server-console/session", nullptr, ReplyForm::Json);
    if (!reply.ok)
    {
        *error = consoleRequestError(reply);
        return nullptr;
    }
    const std::string path = stringMember(reply.json.get(), "wsUrl");

    StreamOpen opened = path.empty() ? StreamOpen() : api.openStream(path);
    if (!opened.stream)
    {
        // What went wrong, when known, on a line of its own (a refusing proxy names itself).
        *error =
            "cannot connect to server console" + (opened.error.empty() ? "" : "\n" + escapeLineFeeds(opened.error));
        return nullptr;
    }
    JsonMessageRead greeting = readJsonMessage(*opened.stream, kGreetingTimeout);
    if (greeting.kind != JsonMessageKind::Object || stringMember(greeting.message.get(), "type") != "ready")
    {
        opened.stream->close();
        *error = "server did not accept console session";
        return nullptr;
    }
    return std::unique_ptr<ConsoleSession>(new ConsoleSession(std::move(opened.stream)));
}

ConsoleSend ConsoleSession::sendCommand(const std::string& command, const std::function<bool()>& interrupted,
                                        std::string* error)
{
    JsonRef message(json_object());
    json_object_set_new(message.get(), "type", json_string("command"));
    json_object_set_new(message.get(), "command", jsonText(command));
    std::string text;
    if (!encodeJsonText(message.get(), JSON_COMPACT, &text, error))
        return ConsoleSend::Refused;

    // A session the server ended while we were idle has its close (or "closed") waiting
    // unread; a send would still reach the socket and the loss would show only as a broken
    // reply. Looking first lets the caller replace such a session before the command is sent.
    // A console that keeps talking would keep this loop busy for ever: after the bound, what
    // it still sends is read as the command's output.
    const auto deadline = std::chrono::steady_clock::now() + kLeftoverTime;
    for (int read = 0; read < kLeftoverMessages && std::chrono::steady_clock::now() < deadline; ++read)
    {
        if (interrupted())
            return ConsoleSend::Interrupted;
        JsonMessageRead waiting = readJsonMessage(*m_stream, std::chrono::milliseconds(0));
        if (waiting.kind == JsonMessageKind::Timeout)
            break;
        if (waiting.kind == JsonMessageKind::Closed || stringMember(waiting.message.get(), "type") == "closed")
            return ConsoleSend::SessionGone;
        // Anything else left over from an earlier command is of no use now.
    }

    return m_stream->sendText(text, error) ? ConsoleSend::Sent : ConsoleSend::SessionGone;
}

ConsoleReplies ConsoleSession::readReplies(const ConsoleListener& listener, const std::function<bool()>& interrupted)
{
    ConsoleReplies replies;
    for (;;)
    {
        if (interrupted())
        {
            replies.end = ConsoleEnd::Interrupted;
            return replies;
        }
        JsonMessageRead read = readJsonMessage(*m_stream, kPollInterval);
        switch (read.kind)
        {
        case JsonMessageKind::Timeout:
            continue;
        case JsonMessageKind::NotJson:
            replies.end = ConsoleEnd::ConnectionLost;
            replies.reason = "the server sent a message that is not a JSON object";
            return replies;
        case JsonMessageKind::Closed:
            replies.end = ConsoleEnd::ConnectionLost;
            replies.reason = std::move(read.reason);
            return replies;
        case JsonMessageKind::Object:
            break;
        }
        const JsonRef& message = read.message;

        const std::string type = stringMember(message.get(), "type");
        if (type == "output")
        {
            const json_t* data = json_object_get(message.get(), "data");
            if (json_is_string(data) && json_string_length(data) > 0)
                listener.output(std::string_view(json_string_value(data), json_string_length(data)));
        }
        else if (type == "error")
        {
            const json_t* text = json_object_get(message.get(), "message");
            replies.rejected = true;
            listener.error(json_is_string(text) ? std::string(json_string_value(text), json_string_length(text))
                                                : std::string("command rejected by server"));
        }
        else if (type == "ready")
        {
            replies.end = ConsoleEnd::Ready;
            return replies;
        }
        else if (type == "closed")
        {
            replies.end = ConsoleEnd::Closed;
            replies.shutdown = stringMember(message.get(), "reason") == "shutdown";
            return replies;
        }
    }
}

ConsoleRestResult executeConsoleCommandOnce(WebApi& api, const std::string& command)
{
    JsonRef body(json_object());
    json_object_set_new(body.get(), "command", jsonText(command));
    ApiReply reply = api.request("POST", "/v1/server-console/execute", body.get(), ReplyForm::Json);
    ConsoleRestResult result;
    if (!reply.ok)
    {
        result.error = consoleRequestError(reply);
        return result;
    }
    result.ok = true;
    result.output = stringMember(reply.json.get(), "output");
    return result;
}
