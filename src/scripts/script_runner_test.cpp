// SPDX-License-Identifier: Apache-2.0
// Script executions against a scripted server: the request, immediate results, the streamed
// output and each way a stream ends.
#include "scripts/script_runner.h"

#include <tuple>

#include <gtest/gtest.h>

#include "transport/scripted_web_api.h"

namespace {

struct Execution
{
    ScriptRun run;
    std::string output;
    // What the stop notice was told, in order: whether the output ended inside a line.
    std::vector<bool> notices;
};

Execution execute(
    ScriptedWebApi& api, const std::string& script = "return 1;", const std::vector<std::string>& parameters = {},
    uint32_t objectId = 7, ScriptRunner::InterruptCount interrupts = [] { return 0; })
{
    Execution execution;
    ScriptRunner runner(
        api, [&](std::string_view text, bool) { execution.output += text; }, std::move(interrupts),
        [&](bool midLine) { execution.notices.push_back(midLine); });
    execution.run = runner.run(script, parameters, objectId);
    return execution;
}

// A server that streams `messages` for the script on object 7, then ends the stream.
void streamingServer(ScriptedWebApi& api, std::vector<std::string> messages)
{
    api.on("POST", "/v1/objects/7/execute-script", 200, R"({"wsUrl":"/v1/ws/run"})");
    api.stream({"/v1/ws/run", {std::move(messages)}, "connection reset", {}});
}

TEST(ScriptRunnerTest, RequestCarriesScriptAndParameters)
{
    ScriptedWebApi api;
    api.onBody("POST", "/v1/execute-script", R"({"script":"return $1;","stream":true,"parameters":["a","b c"]})", 200,
               R"({"result":42})");
    Execution done = execute(api, "return $1;", {"a", "b c"}, 0);
    EXPECT_EQ(done.run.outcome, ScriptOutcome::Completed);
    EXPECT_EQ(json_integer_value(done.run.result.get()), 42);
    EXPECT_TRUE(api.streamTexts.empty());
}

TEST(ScriptRunnerTest, StreamedOutputAndEnds)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> messages;
        ScriptOutcome outcome;
        std::string output;
        bool endsMidLine;
        std::string errorText;
    };
    const Case cases[] = {
        {"completed",
         {R"({"type":"output","data":"a\n"})", R"({"type":"output","data":"b"})", R"({"type":"result","data":5})",
          R"({"type":"completed"})"},
         ScriptOutcome::Completed,
         "a\nb",
         true,
         ""},
        {"failed with message",
         {R"({"type":"output","data":"x\n"})", R"({"type":"error","message":"line 3: bad"})"},
         ScriptOutcome::Failed,
         "x\n",
         false,
         "line 3: bad"},
        {"unknown type is skipped",
         {R"({"type":"output","data":"a"})", R"({"type":"later","message":"x"})", R"({"type":"completed"})"},
         ScriptOutcome::Completed,
         "a",
         true,
         ""},
        {"no type fails", {R"({"data":"a"})"}, ScriptOutcome::Failed, "", false, "Script execution failed"},
        {"type not a string fails", {R"({"type":5,"message":"odd"})"}, ScriptOutcome::Failed, "", false, "odd"},
        {"not JSON",
         {"[1]"},
         ScriptOutcome::StreamLost,
         "",
         false,
         "the server sent a message that is not a JSON object"},
        {"stream ends", {R"({"type":"output","data":"x"})"}, ScriptOutcome::StreamLost, "x", false, "connection reset"},
    };
    for (const Case& c : cases)
    {
        ScriptedWebApi api;
        streamingServer(api, c.messages);
        Execution done = execute(api);
        EXPECT_EQ(done.run.outcome, c.outcome) << c.name;
        EXPECT_EQ(done.output, c.output) << c.name;
        EXPECT_EQ(done.run.endsMidLine, c.endsMidLine) << c.name;
        EXPECT_EQ(done.run.errorText, c.errorText) << c.name;
        EXPECT_EQ(api.streamsClosed, 1) << c.name;
    }
}

// Output of messages that are already waiting one after another goes out as one piece: written
// once no message waits, before the stop notice or a message of another kind, at 256 KiB, and
// before a message whose text needs no decoding (written as it is, a view of the message).
TEST(ScriptRunnerTest, OutputOfWaitingMessagesIsWrittenTogether)
{
    const auto out = [](const std::string& text) { return R"({"type":"output","data":")" + text + R"("})"; };
    // 100 KiB of JSON, one byte less once decoded.
    const std::string big = out(std::string(100 * 1024 - 2, 'x') + "\\n");
    const std::string stopped = R"({"type":"stopped"})";
    struct Case
    {
        const char* name;
        std::vector<std::vector<std::string>> batches; // the second comes with the stop request
        std::vector<int> interrupts;                   // the count at each poll (the last one repeats)
        // Each write and the stop notice, in order: the poll it came at, and the text (its size
        // when long).
        std::vector<std::string> events;
    };
    const Case cases[] = {
        // Polls 1 to 4 read the messages, poll 5 finds nothing waiting.
        {"a burst, then silence",
         {{out("a\\n"), out("b\\n"), out("plain"), out("c\\n")}, {stopped}},
         {0, 0, 0, 0, 0, 0, 1},
         {"3 a\n"
          "b\n",
          "3 plain", "5 c\n", "7 (stop notice)"}},
        {"stopped in a burst",
         {{out("a\\n"), out("b\\n"), out("c\\n")}, {out("d\\n"), big, big, big, big, stopped}},
         {0, 0, 1},
         {"3 a\n"
          "b\n",
          "3 (stop notice)", "7 307201 bytes", "9 102399 bytes"}},
    };
    for (const Case& c : cases)
    {
        ScriptedWebApi api;
        api.on("POST", "/v1/objects/7/execute-script", 200, R"({"wsUrl":"/v1/ws/run"})");
        api.stream({"/v1/ws/run", c.batches, {}, {}});
        std::vector<std::string> events;
        size_t poll = 0;
        const auto event = [&](std::string_view text) {
            events.push_back(std::to_string(poll) + " " +
                             (text.size() > 20 ? std::to_string(text.size()) + " bytes" : std::string(text)));
        };
        ScriptRunner runner(
            api, [&](std::string_view text, bool) { event(text); },
            [&] { return c.interrupts[std::min(poll++, c.interrupts.size() - 1)]; },
            [&](bool) { event("(stop notice)"); });
        EXPECT_EQ(runner.run("loop();", {}, 7).outcome, ScriptOutcome::Stopped) << c.name;
        EXPECT_EQ(events, c.events) << c.name;
    }
}

// Results are handed on as the server wrote them: no number goes through a double.
TEST(ScriptRunnerTest, ResultTextAsWritten)
{
    struct Case
    {
        const char* name;
        std::string data; // as written in the reply or the "result" message
        std::string resultText;
    };
    const Case cases[] = {
        {"beyond 64 bits", "123456789012345678901234567890", "123456789012345678901234567890"},
        {"beyond doubles", "9007199254740993", "9007199254740993"},
        {"real as written", "0.10", "0.10"},
        {"null", "null", "null"},
        {"structure on one line", "{ \"a\" : [1,\n 2 ], \"s\": \"x  y\" }", R"({"a":[1,2],"s":"x  y"})"},
    };
    for (const Case& c : cases)
    {
        ScriptedWebApi immediate;
        immediate.on("POST", "/v1/objects/7/execute-script", 200, "{\"result\": " + c.data + "}");
        Execution done = execute(immediate);
        EXPECT_EQ(done.run.outcome, ScriptOutcome::Completed) << c.name;
        EXPECT_EQ(done.run.resultText, c.resultText) << c.name;

        ScriptedWebApi streamed;
        streamingServer(streamed, {R"({"type":"result","data":"first"})",
                                   "{\"type\":\"result\",\"data\":" + c.data + "}", R"({"type":"completed"})"});
        done = execute(streamed);
        EXPECT_EQ(done.run.outcome, ScriptOutcome::Completed) << c.name;
        EXPECT_EQ(done.run.resultText, c.resultText) << c.name;
    }

    // No result: no text, also after a result that an error ended.
    ScriptedWebApi failed;
    streamingServer(failed, {R"({"type":"result","data":1})", R"({"type":"error","message":"x"})"});
    EXPECT_EQ(execute(failed).run.resultText, "");
    ScriptedWebApi none;
    none.on("POST", "/v1/objects/7/execute-script", 200, "{}");
    EXPECT_EQ(execute(none).run.resultText, "");
}

TEST(ScriptRunnerTest, InterruptsStopTheScriptAndASecondOneClosesTheStream)
{
    const std::string line = R"({"type":"output","data":"x\n"})";
    const std::string stopped = R"({"type":"stopped"})";
    struct Case
    {
        const char* name;
        std::string output;
        std::vector<std::string> answerToStop; // none: the server ignores the stop
        std::vector<int> interrupts;           // the count at each poll (the last one repeats)
        ScriptOutcome outcome;
        bool midLine;
        int closedAtOnce;
    };
    const Case cases[] = {
        {"stopped on request", line, {stopped}, {0, 1}, ScriptOutcome::Stopped, false, 0},
        // The notice ends the open line: the end of the run does not end it again.
        {"stopped mid-line", R"({"type":"output","data":"x"})", {stopped}, {0, 1}, ScriptOutcome::Stopped, true, 0},
        // Only a rise after the stop request counts as asking again.
        {"stop asked at a later count", line, {stopped}, {0, 3}, ScriptOutcome::Stopped, false, 0},
        // Asked again while the script winds down: nothing more is sent and the stream goes.
        {"second interrupt", line, {}, {0, 1, 1, 2}, ScriptOutcome::StopIgnored, false, 1},
    };
    for (const Case& c : cases)
    {
        ScriptedWebApi api;
        api.on("POST", "/v1/objects/7/execute-script", 200, R"({"wsUrl":"/v1/ws/run"})");
        // The stop request releases the server's answer to it; without one the stream stays silent.
        api.stream({"/v1/ws/run", {{c.output}, c.answerToStop}, {}, {}});
        size_t poll = 0;
        Execution done =
            execute(api, "loop();", {}, 7, [&] { return c.interrupts[std::min(poll++, c.interrupts.size() - 1)]; });
        EXPECT_EQ(done.run.outcome, c.outcome) << c.name;
        EXPECT_EQ(api.streamTexts, (std::vector<std::string>{R"({"type":"stop"})"})) << c.name;
        EXPECT_EQ(done.notices, std::vector<bool>{c.midLine}) << c.name;
        EXPECT_FALSE(done.run.endsMidLine) << c.name;
        EXPECT_EQ(api.streamsClosed, 1) << c.name;
        EXPECT_EQ(api.streamsClosedAtOnce, c.closedAtOnce) << c.name;
    }
}

TEST(ScriptRunnerTest, RequestAndStreamFailures)
{
    ScriptedWebApi refused;
    refused.on("POST", "/v1/objects/7/execute-script", 400, R"({"reason":"Syntax error","diagnostic":{"line":1}})");
    Execution done = execute(refused);
    EXPECT_EQ(done.run.outcome, ScriptOutcome::RequestFailed);
    EXPECT_EQ(done.run.request.httpStatus, 400);
    EXPECT_EQ(done.run.request.error, "Syntax error");
    EXPECT_TRUE(json_is_object(json_object_get(done.run.request.json.get(), "diagnostic")));

    ScriptedWebApi noStream;
    noStream.on("POST", "/v1/objects/7/execute-script", 200, R"({"wsUrl":"/v1/ws/run"})");
    noStream.stream({"/v1/ws/run", {}, {}, "403 from proxy"});
    done = execute(noStream);
    EXPECT_EQ(done.run.outcome, ScriptOutcome::StreamUnavailable);
    EXPECT_EQ(done.run.errorText, "403 from proxy");

    // JSON text carries only UTF-8: such a script is refused, never sent without its text.
    ScriptedWebApi any;
    any.on("POST", "", 200, "{}");
    for (auto [script, parameter, error] : {std::tuple{"caf\xe9", "x", "script is not valid UTF-8"},
                                            {"x", "caf\xe9", "script parameter is not valid UTF-8"}})
    {
        done = execute(any, script, {parameter});
        EXPECT_EQ(done.run.outcome, ScriptOutcome::RequestFailed) << error;
        EXPECT_EQ(done.run.request.error, error);
        EXPECT_TRUE(any.sent.empty()) << error;
    }
}

TEST(ScriptRunnerTest, RefusalsByStatusAndPlace)
{
    struct Case
    {
        const char* name;
        int32_t status;
        const char* reply;
        uint32_t objectId;
        ScriptRefusal refusal;
    };
    const Case cases[] = {
        {"diagnostic wins over the status", 404, R"({"reason":"Syntax error","diagnostic":{"line":1}})", 0,
         ScriptRefusal::Diagnostic},
        {"no scripts at the root", 404, "{}", 0, ScriptRefusal::NoRootScripts},
        {"object gone", 404, "{}", 7, ScriptRefusal::NoSuchObject},
        {"root denied", 403, "{}", 0, ScriptRefusal::RootScriptsDenied},
        {"object denied", 403, R"({"diagnostic":"not an object"})", 7, ScriptRefusal::ObjectDenied},
        {"anything else", 500, R"({"reason":"down"})", 7, ScriptRefusal::Other},
    };
    for (const Case& c : cases)
    {
        ScriptedWebApi api;
        api.on("POST", "", c.status, c.reply);
        Execution done = execute(api, "return 1;", {}, c.objectId);
        EXPECT_EQ(done.run.outcome, ScriptOutcome::RequestFailed) << c.name;
        EXPECT_EQ(done.run.refusal, c.refusal) << c.name;
        EXPECT_EQ(json_is_object(done.run.diagnostic.get()), c.refusal == ScriptRefusal::Diagnostic) << c.name;
    }
}

} // namespace
