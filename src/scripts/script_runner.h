// SPDX-License-Identifier: Apache-2.0
// Runs ORVSL code on the server: the request, the immediate result or the streamed output,
// and the stop request after Ctrl+C.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "transport/web_api.h"
#include "util/json_ref.h"

// How one execution ended.
enum class ScriptOutcome
{
    Completed,         // immediate result, or "completed" on the stream
    RequestFailed,     // the request was refused or failed: see ScriptRun::request
    StreamUnavailable, // the stream named in the reply could not be connected
    StreamLost,        // the stream broke, or sent something that is not a JSON object
    Failed,            // the script reported an error (or the stream a message of unknown type)
    Stopped,           // "stopped" after our stop request
    StopIgnored,       // no end within the grace time after the stop request, or another
                       // interrupt after it: the stream was closed
};

// Why the request was refused (RequestFailed), by the server's reply.
enum class ScriptRefusal
{
    Diagnostic,        // the reply names the fault in the script: ScriptRun::diagnostic
    NoRootScripts,     // 404 at the root: the server runs scripts only on an object
    NoSuchObject,      // 404 on an object: it is gone
    RootScriptsDenied, // 403 at the root: running scripts there needs the right to manage scripts
    ObjectDenied,      // 403 on an object
    Other,             // anything else: ScriptRun::request's error says what
};

struct ScriptRun
{
    ScriptOutcome outcome = ScriptOutcome::Failed;
    // RequestFailed: the refused request (HTTP status, error text, the server's error body)
    // and what the refusal means.
    ApiReply request;
    ScriptRefusal refusal = ScriptRefusal::Other;
    // Failed and a Diagnostic refusal: the script's error message ("Script execution failed"
    // when it sent none; a refusal's in `request`) and its "diagnostic" member, if any.
    // StreamUnavailable: why the stream could not be connected, when known. StreamLost: why,
    // when known.
    std::string errorText;
    JsonRef diagnostic;
    // Completed: the script's result value, if it gave one, and its JSON text as the server
    // wrote it, on one line (numbers exactly as sent; empty when there is no result).
    JsonRef result;
    std::string resultText;
    // Completed, Stopped or Failed after output that did not end with a line feed: the
    // caller ends the line before it writes the result or the message.
    bool endsMidLine = false;
};

class ScriptRunner
{
public:
    // `mayHoldControls` is false when the text is known to hold no NUL, ESC or 0xC2 byte.
    using OutputSink = std::function<void(std::string_view text, bool mayHoldControls)>;
    // The number of interrupts so far.
    using InterruptCount = std::function<int()>;
    // Told whether the script's output so far ends inside a line; the notice ends that line.
    using StopNotice = std::function<void(bool midLine)>;

    // `output` receives the script's printed text as each message arrives (only that: the
    // program's own text never passes through it); `interrupts` is polled while the stream
    // is read: above 0 it asks the script to stop, and `stopping` is told right after the
    // request has gone out; a rise after that closes the stream at once.
    ScriptRunner(WebApi& api, OutputSink output, InterruptCount interrupts, StopNotice stopping = {});

    // Runs the script on the object (0: the root) with the parameters as $1, $2, ...
    ScriptRun run(std::string_view script, const std::vector<std::string>& parameters, uint32_t objectId);

private:
    void readStream(MessageStream& stream, ScriptRun& run);

    WebApi& m_api;
    OutputSink m_output;
    InterruptCount m_interrupts;
    StopNotice m_stopping;
};

// What a refused request means for a script posted to the object (0: the root).
ScriptRefusal scriptRefusal(const ApiReply& reply, uint32_t objectId);

// The request body: {"script": ..., "stream": true, "parameters": [...]}.
// It keeps views of the texts given.
JsonObjectBody scriptRequestBody(std::string_view script, const std::vector<std::string>& parameters);

// The path the script is posted to: the root's or the object's.
std::string scriptRequestPath(uint32_t objectId);
