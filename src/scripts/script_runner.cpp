// SPDX-License-Identifier: Apache-2.0
// Runs ORVSL code on the server: the request, the immediate result or the streamed output,
// and the stop request after Ctrl+C.
#include "scripts/script_runner.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "scripts/output_message.h"
#include "util/json_text.h"

namespace {

constexpr std::string_view kStopMessage = R"({"type":"stop"})";
// How often the interrupt check runs while the stream is quiet.
constexpr std::chrono::milliseconds kPollInterval{250};
// Decoded output gathered from messages that follow one another is written at this size at the
// latest.
constexpr size_t kGatherLimit = 256 * 1024;
constexpr const char* kNotAnObject = "the server sent a message that is not a JSON object";
// How long a script may go on after the stop request before the stream is closed.
constexpr std::chrono::milliseconds kStopGrace{5000};

std::string_view stringMember(const json_t* object, const char* key)
{
    const json_t* value = json_object_get(object, key);
    return json_is_string(value) ? std::string_view(json_string_value(value), json_string_length(value))
                                 : std::string_view();
}

// A new reference to the member, or none.
JsonRef memberRef(const json_t* object, const char* key)
{
    return JsonRef(json_incref(json_object_get(object, key)));
}

// The member's value as written in `objectText` (the text `object` was parsed from), on one
// line; the parsed value written out when the text names the key only with escapes.
std::string memberText(std::string_view objectText, const json_t* object, const char* key)
{
    if (std::optional<std::string_view> text = jsonMemberText(objectText, key))
        return compactJsonText(*text);
    const json_t* value = json_object_get(object, key);
    if (value == nullptr)
        return {};
    std::unique_ptr<char, decltype(&std::free)> dumped(json_dumps(value, JSON_COMPACT | JSON_ENCODE_ANY), &std::free);
    return dumped ? std::string(dumped.get()) : std::string();
}

} // namespace

JsonObjectBody scriptRequestBody(std::string_view script, const std::vector<std::string>& parameters)
{
    JsonObjectBody body;
    body.text("script", script).flag("stream", true).textList("parameters", parameters);
    return body;
}

std::string scriptRequestPath(uint32_t objectId)
{
    if (objectId == 0)
        return "/v1/execute-script";
    return "/v1/objects/" + std::to_string(objectId) + "/execute-script";
}

ScriptRunner::ScriptRunner(WebApi& api, OutputSink output, InterruptCount interrupts, StopNotice stopping)
    : m_api(api),
      m_output(std::move(output)),
      m_interrupts(std::move(interrupts)),
      m_stopping(std::move(stopping))
{
}

ScriptRun ScriptRunner::run(std::string_view script, const std::vector<std::string>& parameters, uint32_t objectId)
{
    ScriptRun run;
    // The reply's bytes are kept: its result is handed on as the server wrote it.
    ApiReply reply =
        m_api.request("POST", scriptRequestPath(objectId), scriptRequestBody(script, parameters), ReplyForm::Raw);
    if (reply.ok)
    {
        reply.json.reset(parseJsonText(reply.raw));
        if (!json_is_object(reply.json.get()) && !json_is_array(reply.json.get()))
        {
            reply.ok = false;
            reply.failure = FailureKind::Reply;
            reply.error = "Empty or malformed response received from server";
        }
    }
    if (!reply.ok)
    {
        run.outcome = ScriptOutcome::RequestFailed;
        run.refusal = scriptRefusal(reply, objectId);
        if (run.refusal == ScriptRefusal::Diagnostic)
            run.diagnostic = JsonRef(json_incref(json_object_get(reply.json.get(), "diagnostic")));
        run.request = std::move(reply);
        return run;
    }

    const std::string streamPath(stringMember(reply.json.get(), "wsUrl"));
    if (streamPath.empty())
    {
        run.outcome = ScriptOutcome::Completed;
        run.result = memberRef(reply.json.get(), "result");
        if (run.result)
            run.resultText = memberText(reply.raw, reply.json.get(), "result");
        return run;
    }
    reply = ApiReply();

    // The stream lives for this execution only; its destructor closes it on every way out.
    StreamOpen opened = m_api.openStream(streamPath);
    if (!opened.stream)
    {
        run.outcome = ScriptOutcome::StreamUnavailable;
        run.errorText = std::move(opened.error);
        return run;
    }
    readStream(*opened.stream, run);
    opened.stream->close();
    return run;
}

void ScriptRunner::readStream(MessageStream& stream, ScriptRun& run)
{
    using Clock = std::chrono::steady_clock;
    bool lineStart = true;
    bool stopSent = false;
    int interruptsAtStop = 0;
    Clock::time_point stopSentAt;
    std::string error;
    // The text of the common "output" messages skips the JSON parser (output_message.h); the
    // rest is parsed in full.
    std::string output;
    // The decoded text of "output" messages that arrive one right after another is gathered at
    // the start of `output` and written as one piece once no further message is waiting, at
    // kGatherLimit, or before anything else is done: a write for each burst, not each message.
    size_t gathered = 0;
    bool gatheredControls = false;
    const auto writeGathered = [&] {
        if (gathered == 0)
            return;
        m_output(std::string_view(output.data(), gathered), gatheredControls);
        gathered = 0;
        gatheredControls = false;
    };
    struct WriteOnReturn
    {
        const decltype(writeGathered)& write;
        ~WriteOnReturn() { write(); }
    } writeOnReturn{writeGathered};
    JsonRef message;
    for (;;)
    {
        if (const int interrupts = m_interrupts(); interrupts > 0)
        {
            if (!stopSent)
            {
                // Whether it arrives or not, the grace time below ends the wait.
                stream.sendText(kStopMessage, &error);
                stopSent = true;
                interruptsAtStop = interrupts;
                stopSentAt = Clock::now();
                if (m_stopping)
                {
                    writeGathered();
                    m_stopping(!lineStart);
                    lineStart = true;
                }
            }
            else if (interrupts > interruptsAtStop)
            {
                // Asked again: whoever waits has given up on the script, and on the server's
                // answer to the close as well.
                stream.closeNow();
                run.outcome = ScriptOutcome::StopIgnored;
                return;
            }
            else if (Clock::now() - stopSentAt > kStopGrace)
            {
                run.outcome = ScriptOutcome::StopIgnored;
                return;
            }
        }

        // With text gathered, only a message already waiting is read before it is written.
        StreamRead frame = stream.read(gathered > 0 ? std::chrono::milliseconds(0) : kPollInterval);
        switch (frame.result)
        {
        case StreamWait::Timeout:
            writeGathered();
            continue;
        case StreamWait::Closed:
            run.outcome = ScriptOutcome::StreamLost;
            run.errorText = std::move(frame.reason);
            return;
        case StreamWait::Message:
            break;
        }

        std::string_view type = "output";
        std::string_view data;
        bool mayHoldControls = true;
        if (!frame.text || !decodeOutputMessage(frame.data, output, data, mayHoldControls, gathered))
        {
            mayHoldControls = true;
            // Output and results may hold NUL like any other character.
            message.reset(parseJsonText(frame.data));
            if (!json_is_object(message.get()))
            {
                run.outcome = ScriptOutcome::StreamLost;
                run.errorText = kNotAnObject;
                return;
            }
            type = stringMember(message.get(), "type");
            data = stringMember(message.get(), "data");
        }

        if (type == "output")
        {
            if (data.empty())
                continue;
            lineStart = data.back() == '\n';
            if (data.data() == output.data() + gathered)
            {
                gathered += data.size();
                gatheredControls = gatheredControls || mayHoldControls;
                if (gathered >= kGatherLimit)
                    writeGathered();
            }
            else
            {
                writeGathered();
                m_output(data, mayHoldControls);
            }
            continue;
        }
        writeGathered();
        if (type == "result")
        {
            run.result = memberRef(message.get(), "data");
            run.resultText = run.result ? memberText(frame.data, message.get(), "data") : std::string();
            continue;
        }

        // A type this client does not know is skipped: a newer server may send more. One with
        // no type (or not a string) is no message the script can go on after.
        if (!type.empty() && type != "completed" && type != "stopped" && type != "error")
            continue;

        // Every other message ends the script, on a line of its own.
        run.endsMidLine = !lineStart;
        if (type == "completed")
        {
            run.outcome = ScriptOutcome::Completed;
            return;
        }
        run.result.reset();
        run.resultText.clear();
        if (type == "stopped")
        {
            run.outcome = ScriptOutcome::Stopped;
            return;
        }
        run.outcome = ScriptOutcome::Failed;
        const json_t* text = json_object_get(message.get(), "message");
        run.errorText = json_is_string(text) ? std::string(json_string_value(text), json_string_length(text))
                                             : std::string("Script execution failed");
        run.diagnostic = memberRef(message.get(), "diagnostic");
        return;
    }
}

ScriptRefusal scriptRefusal(const ApiReply& reply, uint32_t objectId)
{
    if (json_is_object(json_object_get(reply.json.get(), "diagnostic")))
        return ScriptRefusal::Diagnostic;
    if (reply.httpStatus == 404)
        return objectId == 0 ? ScriptRefusal::NoRootScripts : ScriptRefusal::NoSuchObject;
    if (reply.httpStatus == 403)
        return objectId == 0 ? ScriptRefusal::RootScriptsDenied : ScriptRefusal::ObjectDenied;
    return ScriptRefusal::Other;
}
