// SPDX-License-Identifier: Apache-2.0
// The console protocol against a scripted server: opening a session, a command and its
// replies, the ways a session ends, and the single-request form.
#include "console/console_session.h"

#include <gtest/gtest.h>

#include "transport/scripted_web_api.h"

namespace {

// Runs the console client against a ScriptedWebApi, so no network or real server is involved. A
// test first registers the HTTP answers and the stream, then opens a session or makes a single
// request, and checks both the results and what the fake recorded in streamTexts, streamsClosed
// and sent. The stream's messages come in groups: the first is there on connection, the next
// follows the first command. The script must therefore be in place before ConsoleSession::open,
// which already consumes the ready greeting.
constexpr const char* kSessionPath = "/v1/server-console/session";
constexpr const char* kReady = R"({"type":"ready"})";

// Interrupt check for calls that must run to their own end.
bool never()
{
    return false;
}

// A server whose console answers the first command with `replies`, then ends as `closeReason` says.
ScriptedWebApi& consoleServer(ScriptedWebApi& api, std::vector<std::string> replies,
                              std::optional<std::string> closeReason = "connection closed by server")
{
    api.on("POST", kSessionPath, 200, R"({"wsUrl":"/v1/console/ws"})");
    // The last field is the text of a failed connection; nullopt lets the stream open. A nullopt
    // closeReason scripts no end, so a reader gets out by its interrupt check.
    api.stream({"/v1/console/ws", {{kReady}, std::move(replies)}, std::move(closeReason), std::nullopt});
    return api;
}

struct Heard
{
    std::string output;
    std::vector<std::string> errors;
    // Both callbacks capture this, so the Heard object must stay in place and alive while
    // readReplies runs.
    ConsoleListener listener()
    {
        return {[this](std::string_view text) { output += text; },
                [this](const std::string& message) { errors.push_back(message); }};
    }
};

TEST(ConsoleSessionTest, CommandRepliesArriveUntilReady)
{
    ScriptedWebApi api;
    // The unknown type must be skipped without ending the reply, and the error without a message
    // must get a default text.
    consoleServer(api, {R"({"type":"output","data":"line 1\n"})", R"({"type":"unknown"})",
                        R"({"type":"error","message":"bad word"})", R"({"type":"error"})",
                        R"({"type":"output","data":"line 2\n"})", kReady});
    std::string error;
    auto session = ConsoleSession::open(api, &error);
    ASSERT_TRUE(session) << error;

    ASSERT_EQ(session->sendCommand("show\xe2\x80\x94x", never, &error), ConsoleSend::Sent);
    ASSERT_EQ(api.streamTexts.size(), 1u);
    EXPECT_EQ(api.streamTexts[0], R"({"type":"command","command":"show—x"})");

    Heard heard;
    ConsoleReplies replies = session->readReplies(heard.listener(), never);
    EXPECT_EQ(replies.end, ConsoleEnd::Ready);
    EXPECT_TRUE(replies.rejected);
    EXPECT_EQ(heard.output, "line 1\nline 2\n");
    EXPECT_EQ(heard.errors, (std::vector<std::string>{"bad word", "command rejected by server"}));

    // Destroying the session must close its stream, exactly once.
    session.reset();
    EXPECT_EQ(api.streamsClosed, 1);
}

TEST(ConsoleSessionTest, OpeningFailsWithTheReason)
{
    struct Case
    {
        const char* name;
        int32_t status;
        const char* reply;
        ScriptedWebApi::Stream stream;
        const char* error;
    };
    // In "stream refused" the first line end of the expected text is the client's own separator,
    // while the one inside the proxy's text comes out as a backslash and an n, so foreign text
    // cannot add lines. In "no greeting" output arrives instead of ready, and the close reason
    // "gone" is not reported.
    const Case cases[] = {
        {"no console", 404, "{}", {}, "server does not support debug console access via web API"},
        {"no right",
         403,
         R"({"reason":"Access denied"})",
         {},
         "access denied (server console access right is required)"},
        {"server's reason", 500, R"({"reason":"down"})", {}, "down"},
        {"no stream named", 200, "{}", {}, "cannot connect to server console"},
        {"stream refused",
         200,
         R"({"wsUrl":"/ws"})",
         {"/ws", {}, {}, "proxy said\nno"},
         "cannot connect to server console\nproxy said\\nno"},
        {"no greeting",
         200,
         R"({"wsUrl":"/ws"})",
         {"/ws", {{R"({"type":"output"})"}}, "gone", {}},
         "server did not accept console session"},
    };
    for (const Case& c : cases)
    {
        ScriptedWebApi api;
        api.on("POST", kSessionPath, c.status, c.reply);
        api.stream(c.stream);
        std::string error;
        EXPECT_FALSE(ConsoleSession::open(api, &error)) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
    }
}

TEST(ConsoleSessionTest, SessionEnds)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> replies;
        std::optional<std::string> closeReason;
        ConsoleEnd end;
        bool shutdown;
        const char* reason;
    };
    // Where the server says closed, its word decides and "gone" must not show up in reason;
    // "timeout" and "shutdown" differ just in the shutdown flag. The stream's own reason is
    // reported when the connection drops without such a message.
    const Case cases[] = {
        {"closed", {R"({"type":"closed","reason":"timeout"})"}, "gone", ConsoleEnd::Closed, false, ""},
        {"shut down", {R"({"type":"closed","reason":"shutdown"})"}, "gone", ConsoleEnd::Closed, true, ""},
        {"not JSON",
         {"<html>"},
         "gone",
         ConsoleEnd::ConnectionLost,
         false,
         "the server sent a message that is not a JSON object"},
        {"connection lost", {}, "connection reset", ConsoleEnd::ConnectionLost, false, "connection reset"},
    };
    for (const Case& c : cases)
    {
        ScriptedWebApi api;
        consoleServer(api, c.replies, c.closeReason);
        std::string error;
        auto session = ConsoleSession::open(api, &error);
        ASSERT_TRUE(session) << c.name;
        ASSERT_EQ(session->sendCommand("x", never, &error), ConsoleSend::Sent) << c.name;
        Heard heard;
        ConsoleReplies replies = session->readReplies(heard.listener(), never);
        EXPECT_EQ(replies.end, c.end) << c.name;
        EXPECT_EQ(replies.shutdown, c.shutdown) << c.name;
        EXPECT_EQ(replies.reason, c.reason) << c.name;
    }
}

TEST(ConsoleSessionTest, SessionClosedWhileIdleIsFoundBeforeTheCommand)
{
    ScriptedWebApi api;
    api.on("POST", kSessionPath, 200, R"({"wsUrl":"/ws"})");
    // All three messages are in the first group, so the old output and the closed message are
    // already waiting when the command is about to go out.
    api.stream({"/ws", {{kReady, R"({"type":"output","data":"old"})", R"({"type":"closed"})"}}, {}, {}});
    std::string error;
    auto session = ConsoleSession::open(api, &error);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->sendCommand("x", never, &error), ConsoleSend::SessionGone);
    // Nothing was sent, so a caller can repeat the command in a new session without running it
    // twice.
    EXPECT_TRUE(api.streamTexts.empty());
}

TEST(ConsoleSessionTest, InterruptEndsTheWait)
{
    ScriptedWebApi api;
    consoleServer(api, {}, std::nullopt);
    std::string error;
    auto session = ConsoleSession::open(api, &error);
    ASSERT_TRUE(session);
    // The check is true from the start, so the send gives up; the session stays usable, as the
    // next send shows.
    EXPECT_EQ(session->sendCommand(
                  "x", [] { return true; }, &error),
              ConsoleSend::Interrupted);
    ASSERT_EQ(session->sendCommand("x", never, &error), ConsoleSend::Sent);
    int polls = 0;
    Heard heard;
    // Polls 1 to 3 return false and the fourth returns true, so the wait has to keep asking, not
    // just once at its start.
    EXPECT_EQ(session->readReplies(heard.listener(), [&] { return ++polls > 3; }).end, ConsoleEnd::Interrupted);
}

// JSON text carries only UTF-8: a command that is not is refused, never sent without its text.
TEST(ConsoleSessionTest, CommandThatIsNotUtf8IsRefusedUnsent)
{
    ScriptedWebApi api;
    consoleServer(api, {kReady});
    std::string error;
    auto session = ConsoleSession::open(api, &error);
    ASSERT_TRUE(session);
    // A lone 0xE9 is a Latin-1 letter, but in UTF-8 it opens a three-byte sequence that never
    // follows.
    EXPECT_EQ(session->sendCommand("caf\xe9", never, &error), ConsoleSend::Refused);
    EXPECT_EQ(error, "console command is not valid UTF-8");
    EXPECT_TRUE(api.streamTexts.empty());
    // A refusal leaves the session intact for the next command.
    EXPECT_EQ(session->sendCommand("x", never, &error), ConsoleSend::Sent);

    ConsoleRestResult result = executeConsoleCommandOnce(api, "caf\xe9");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "console command is not valid UTF-8");
    EXPECT_EQ(api.sent.size(), 1u); // the session's request only
}

TEST(ConsoleSessionTest, SingleRequest)
{
    ScriptedWebApi api;
    // The answer tied to this exact body serves "show"; any other body falls to the 403 below.
    api.onBody("POST", "/v1/server-console/execute", R"({"command":"show"})", 200, R"({"output":"all\n"})");
    api.on("POST", "/v1/server-console/execute", 403, "{}");
    ConsoleRestResult result = executeConsoleCommandOnce(api, "show");
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.output, "all\n");

    result = executeConsoleCommandOnce(api, "other");
    EXPECT_FALSE(result.ok);
    // The 403 reply carries no reason, yet the text is the same as when opening a session is
    // denied.
    EXPECT_EQ(result.error, "access denied (server console access right is required)");
}

} // namespace
