// SPDX-License-Identifier: Apache-2.0
// The server's AI assistant: a chat's web API operations, the records of its replies, and the
// polling wait for an answer the server works out in the background.
#include "assistant/chat.h"

#include <string_view>

#include "terminal/interrupt.h"
#include "util/json_numbers.h"
#include "util/json_ref.h"
#include "util/text.h"

namespace {

// The tail must bring its own slash: chat 7 with "/clear" gives "/v1/ai/chat/7/clear". The empty
// default names the chat itself, as deleteChat needs.
std::string chatPath(uint32_t chatId, const char* tail = "")
{
    return "/v1/ai/chat/" + std::to_string(chatId) + tail;
}

// A missing member, or one that is not a JSON string, reads as the empty text.
std::string readText(const json_t* object, const char* key)
{
    const char* text = json_string_value(json_object_get(object, key));
    return text ? text : std::string();
}

// The comparison is exact and case counts: "Completed" reads as Unknown, which ends a wait with an
// error.
ChatRequestState readState(const json_t* reply)
{
    const char* status = json_string_value(json_object_get(reply, "status"));
    if (!status)
        return ChatRequestState::Unknown;
    const std::string_view name(status);
    if (name == "idle")
        return ChatRequestState::Idle;
    if (name == "processing")
        return ChatRequestState::Processing;
    if (name == "completed")
        return ChatRequestState::Completed;
    if (name == "error")
        return ChatRequestState::Error;
    return ChatRequestState::Unknown;
}

// Always returns false, so a caller can store the reason and fail in one return statement. A null
// `error` drops the reason.
bool fail(std::string* error, std::string reason)
{
    if (error)
        *error = std::move(reason);
    return false;
}

} // namespace

bool parsePendingQuestion(const json_t* value, PendingQuestion& question)
{
    // Clearing comes before every early return, so a record used before cannot pass off an old
    // question as a new one. Callers here ignore the result and rely on the id being 0.
    question.clear();
    if (!json_is_object(value))
        return false;
    const int64_t id = readJsonInt64(value, "id");
    if (id == 0)
        return false;
    question.id = id;
    const char* type = json_string_value(json_object_get(value, "type"));
    // The null check comes first because a string_view must not be built from a null pointer; a
    // type that is missing or not a text means no multiple choice.
    question.multipleChoice = type != nullptr && std::string_view(type) == "multipleChoice";
    question.confirmationType = readJsonInt32(value, "confirmationType");
    question.text = readText(value, "text");
    question.context = readText(value, "context");
    const json_t* options = json_object_get(value, "options");
    // Jansson reports size 0 for null and for anything but an array, so such "options" leave the
    // list empty.
    for (size_t i = 0; i < json_array_size(options); ++i)
    {
        if (const char* option = json_string_value(json_array_get(options, i)))
            question.options.emplace_back(option);
    }
    return true;
}

// An empty std::function tests as false, so leaving an argument out selects the real interrupt
// check or sleep. Only a reference to `api` is kept: it must outlive this client.
ChatClient::ChatClient(WebApi& api, InterruptCheck interrupted, Sleep sleep)
    : m_api(api),
      m_interrupted(interrupted ? std::move(interrupted) : InterruptCheck(interruptRequested)),
      m_sleep(sleep ? std::move(sleep) : Sleep(sleepUnlessInterrupted))
{
}

// `*chatId` is written only after the request succeeded: a failed request leaves it alone, while a
// reply without a usable identifier sets it to 0 and fails. `chatId` must not be null; `error` may
// be.
bool ChatClient::createChat(uint32_t incidentId, uint32_t objectId, uint32_t* chatId, std::string* error)
{
    JsonRef body(json_object());
    if (incidentId != 0)
        json_object_set_new(body.get(), "incidentId", json_integer(incidentId));
    if (objectId != 0)
        json_object_set_new(body.get(), "objectId", json_integer(objectId));
    ApiReply reply = m_api.request("POST", "/v1/ai/chat", body.get(), ReplyForm::Json);
    if (!reply.ok)
        return fail(error, std::move(reply.error));
    *chatId = static_cast<uint32_t>(readJsonInt32(reply.json.get(), "chatId"));
    if (*chatId == 0)
        return fail(error, "Server did not provide chat ID");
    return true;
}

bool ChatClient::clearChat(uint32_t chatId, std::string* error)
{
    ApiReply reply = m_api.request("POST", chatPath(chatId, "/clear"), nullptr, ReplyForm::None);
    // On success the `||` stops before fail(), so `*error` keeps whatever it held.
    return reply.ok || fail(error, std::move(reply.error));
}

bool ChatClient::deleteChat(uint32_t chatId, std::string* error, const RequestOptions& options)
{
    ApiReply reply = m_api.request("DELETE", chatPath(chatId), nullptr, ReplyForm::None, options);
    return reply.ok || fail(error, std::move(reply.error));
}

bool ChatClient::sendChatMessage(uint32_t chatId, const std::string& message, const json_t* context, ChatReply& reply,
                                 const ProgressCallback& progress, std::string* error)
{
    // Reset before anything can fail, so no failure leaves the answer of an earlier message
    // behind. The wait count is zeroed here and not in waitForChatResponse, which carries it on
    // across questions.
    reply.response.clear();
    reply.question.clear();
    reply.waited = std::chrono::milliseconds(0);
    // JSON text is UTF-8: a message that is not cannot be sent as it is.
    json_t* text = json_stringn(message.data(), message.size());
    if (!text)
        return fail(error, "message is not valid UTF-8");
    JsonRef body(json_object());
    // The object takes over the reference to `text`, so it must not be released here.
    json_object_set_new(body.get(), "message", text);
    // The body takes a reference of its own (which counts as a change to the value, hence
    // the cast); the caller's stays with the caller.
    if (context)
        json_object_set(body.get(), "context", const_cast<json_t*>(context));
    // A JSON body is asked for even when the answer is to come later: a 202 with an empty body
    // fails here, before any poll.
    ApiReply sent = m_api.request("POST", chatPath(chatId, "/message"), body.get(), ReplyForm::Json);
    if (!sent.ok)
        return fail(error, std::move(sent.error));
    // 202: the server works on it in the background.
    if (sent.httpStatus == 202)
        return waitForChatResponse(chatId, reply, progress, error);
    reply.response = readText(sent.json.get(), "response");
    // The result can be ignored: without a question the record is left cleared, with id 0.
    parsePendingQuestion(json_object_get(sent.json.get(), "pendingQuestion"), reply.question);
    return true;
}

// `status` is filled only after the request succeeded; on failure it keeps its former content.
bool ChatClient::getChatStatus(uint32_t chatId, ChatStatus& status, std::string* error)
{
    ApiReply reply = m_api.request("GET", chatPath(chatId, "/status"), nullptr, ReplyForm::Json);
    if (!reply.ok)
        return fail(error, std::move(reply.error));
    const json_t* json = reply.json.get();
    status.state = readState(json);
    status.response = readText(json, "response");
    status.errorMessage = readText(json, "errorMessage");
    status.currentFunction = readText(json, "currentFunction");
    parsePendingQuestion(json_object_get(json, "pendingQuestion"), status.pendingQuestion);
    return true;
}

bool ChatClient::answerQuestion(uint32_t chatId, int64_t questionId, bool positive, int32_t selectedOption,
                                std::string* error)
{
    JsonRef body(json_object());
    json_object_set_new(body.get(), "questionId", json_integer(questionId));
    json_object_set_new(body.get(), "positive", json_boolean(positive));
    json_object_set_new(body.get(), "selectedOption", json_integer(selectedOption));
    ApiReply reply = m_api.request("POST", chatPath(chatId, "/answer"), body.get(), ReplyForm::None);
    return reply.ok || fail(error, std::move(reply.error));
}

// Each round checks for an interrupt, polls, acts on the state, reports progress, checks the limit
// and only then sleeps. As the limit comes after the poll, an answer is still taken when the count
// is already used up.
bool ChatClient::waitForChatResponse(uint32_t chatId, ChatReply& reply, const ProgressCallback& progress,
                                     std::string* error)
{
    reply.response.clear();
    reply.question.clear();
    for (;;)
    {
        if (m_interrupted())
            return fail(error, "Request cancelled");
        ChatStatus status;
        if (!getChatStatus(chatId, status, error))
            return false;
        switch (status.state)
        {
        // Leaves the switch only, not the loop: the question, progress and limit steps below run
        // for this state alone.
        case ChatRequestState::Processing:
            break;
        case ChatRequestState::Completed:
            // A question sent along with a completed answer is not passed on.
            reply.response = std::move(status.response);
            return true;
        case ChatRequestState::Idle:
            return fail(error, "Server is not processing any request");
        case ChatRequestState::Error:
            return fail(error, status.errorMessage.empty() ? "Request processing failed"
                                                           : escapeLineFeeds(status.errorMessage));
        case ChatRequestState::Unknown:
            return fail(error, "Unexpected request status received from server");
        }
        // A question ends the wait with success although the request is still being processed; the
        // caller tells it from an answer by its id.
        if (status.pendingQuestion.id != 0)
        {
            reply.question = std::move(status.pendingQuestion);
            return true;
        }
        // The name points into this round's `status`, so the callback must copy it to keep it.
        if (progress)
            progress(status.currentFunction.empty() ? nullptr : status.currentFunction.c_str());
        // Counts whole poll intervals, not the time the requests take. With a limit of 1250 ms the
        // counts 0, 500 and 1000 go on, and 1500 fails after the fourth poll.
        if (reply.waited >= m_api.assistantTimeout())
            return fail(error, "Timeout waiting for assistant response after " +
                                   describeSeconds(m_api.assistantTimeout()) + "; raise the limit with --ai-timeout");
        m_sleep(kPollInterval);
        reply.waited += kPollInterval;
    }
}
