// SPDX-License-Identifier: Apache-2.0
// The console session's life around commands against a scripted server: opened on demand,
// replaced when dropped, closed when lost, closed or interrupted, kept otherwise.
#include "console/console_client.h"

#include <gtest/gtest.h>

#include "transport/scripted_web_api.h"

namespace {

// Drives ConsoleClient against scripted sessions and checks the outcome of each command, whether
// the session stays open and how many streams were closed. A scripted stream lists its messages in
// groups: the first is there on connecting, the next follows a sent command. A "closed" in the
// first group therefore waits unread when the first command is about to go out, which is how a
// session dropped while idle is played.
constexpr const char* kSessionPath = "/v1/server-console/session";
constexpr const char* kReady = R"({"type":"ready"})";

bool never()
{
    return false;
}

// The listener's functions hold a pointer to this object, so it has to outlive the run they are
// passed to.
struct Heard
{
    std::string output;
    std::vector<std::string> errors;
    ConsoleListener listener()
    {
        return {[this](std::string_view text) { output += text; },
                [this](const std::string& message) { errors.push_back(message); }};
    }
};

// The first session the server hands out ends while idle; what the second does is up to the test.
ScriptedWebApi& droppingServer(ScriptedWebApi& api)
{
    // Limited to one use, so the caller can script what the second request for a session gets.
    api.on("POST", kSessionPath, 200, R"({"wsUrl":"/ws/1"})", 1);
    api.stream({"/ws/1", {{kReady, R"({"type":"closed"})"}}, {}, {}});
    return api;
}

TEST(ConsoleClientTest, ReplacesADroppedSessionWithoutAWord)
{
    ScriptedWebApi api;
    droppingServer(api).on("POST", kSessionPath, 200, R"({"wsUrl":"/ws/2"})");
    api.stream({"/ws/2", {{kReady}, {R"({"type":"output","data":"fine\n"})", kReady}}, {}, {}});
    ConsoleClient console(api);
    std::string error;
    ASSERT_TRUE(console.open(&error)) << error;

    Heard heard;
    ConsoleRun run = console.run("show", heard.listener(), never);
    EXPECT_EQ(run.outcome, ConsoleOutcome::Done);
    EXPECT_FALSE(run.rejected);
    EXPECT_EQ(heard.output, "fine\n");
    // The command went out once, on the second session: the first was found closed before anything
    // was sent on it.
    EXPECT_EQ(api.streamTexts, (std::vector<std::string>{R"({"type":"command","command":"show"})"}));
    EXPECT_EQ(api.sent.size(), 2u);
    EXPECT_EQ(api.streamsClosed, 1); // the dropped one
    EXPECT_TRUE(console.isOpen());

    console.close();
    EXPECT_FALSE(console.isOpen());
    EXPECT_EQ(api.streamsClosed, 2);
}

TEST(ConsoleClientTest, ReplacementThatFails)
{
    ScriptedWebApi api;
    // The replacement is refused with 404, which the session code turns into the words checked
    // below.
    droppingServer(api).on("POST", kSessionPath, 404, "{}");
    ConsoleClient console(api);
    std::string error;
    ASSERT_TRUE(console.open(&error)) << error;
    Heard heard;
    ConsoleRun run = console.run("show", heard.listener(), never);
    EXPECT_EQ(run.outcome, ConsoleOutcome::OpenFailed);
    EXPECT_EQ(run.error, "server does not support debug console access via web API");
    // The dropped session was closed before the new one was requested, so none is left after the
    // failure.
    EXPECT_FALSE(console.isOpen());
    EXPECT_TRUE(api.streamTexts.empty());

    // A new session that is gone before the command as well: nothing is sent, nothing kept.
    ScriptedWebApi again;
    again.on("POST", kSessionPath, 200, R"({"wsUrl":"/ws/1"})");
    again.stream({"/ws/1", {{kReady, R"({"type":"closed"})"}}, {}, {}});
    ConsoleClient twice(again);
    // No open() before this: run() opens the session itself, finds it closed and does not try a
    // second one.
    run = twice.run("show", heard.listener(), never);
    EXPECT_EQ(run.outcome, ConsoleOutcome::SessionGone);
    EXPECT_FALSE(twice.isOpen());
    EXPECT_TRUE(again.streamTexts.empty());
}

TEST(ConsoleClientTest, HowTheCommandEndsDecidesWhetherTheSessionStays)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> replies;
        std::optional<std::string> closeReason;
        ConsoleOutcome outcome;
        bool rejected;
        bool shutdown;
        const char* error;
        bool kept;
    };
    // In "rejected" the server's error goes to the listener and sets the flag, while the run's own
    // error stays empty and the session is kept. In "closed" the message ends the reading before
    // the stream's close reason "gone" is reached, so that reason is not reported; in "lost" there
    // is no such message and the reason becomes the error.
    const Case cases[] = {
        {"ready", {kReady}, std::nullopt, ConsoleOutcome::Done, false, false, "", true},
        {"rejected", {R"({"type":"error"})", kReady}, std::nullopt, ConsoleOutcome::Done, true, false, "", true},
        {"closed", {R"({"type":"closed"})"}, "gone", ConsoleOutcome::Closed, false, false, "", false},
        {"shut down",
         {R"({"type":"closed","reason":"shutdown"})"},
         "gone",
         ConsoleOutcome::Closed,
         false,
         true,
         "",
         false},
        {"lost", {}, "connection reset", ConsoleOutcome::ConnectionLost, false, false, "connection reset", false},
        {"interrupted", {}, std::nullopt, ConsoleOutcome::Interrupted, false, false, "", false},
    };
    for (const Case& c : cases)
    {
        ScriptedWebApi api;
        api.on("POST", kSessionPath, 200, R"({"wsUrl":"/ws"})");
        api.stream({"/ws", {{kReady}, c.replies}, c.closeReason, std::nullopt});
        ConsoleClient console(api);
        int polls = 0;
        Heard heard;
        // The check fires on its fourth call. Sending uses one call and each read of a reply
        // another, so "rejected" with its two replies ends after three. With no replies at all,
        // two quiet reads pass and the fourth call interrupts.
        ConsoleRun run = console.run("x", heard.listener(), [&] { return ++polls > 3; });
        EXPECT_EQ(run.outcome, c.outcome) << c.name;
        EXPECT_EQ(run.rejected, c.rejected) << c.name;
        EXPECT_EQ(run.shutdown, c.shutdown) << c.name;
        EXPECT_EQ(run.error, c.error) << c.name;
        EXPECT_EQ(console.isOpen(), c.kept) << c.name;
        // The client is still alive here, so a kept session has not been closed yet.
        EXPECT_EQ(api.streamsClosed, c.kept ? 0 : 1) << c.name;
    }
}

TEST(ConsoleClientTest, RefusedCommandKeepsTheSession)
{
    ScriptedWebApi api;
    api.on("POST", kSessionPath, 200, R"({"wsUrl":"/ws"})");
    api.stream({"/ws", {{kReady}, {kReady}}, std::nullopt, std::nullopt});
    ConsoleClient console(api);
    Heard heard;
    // The byte E9 starts a three-byte sequence in UTF-8, but nothing follows it, so the text
    // cannot be encoded.
    ConsoleRun run = console.run("caf\xe9", heard.listener(), never);
    EXPECT_EQ(run.outcome, ConsoleOutcome::Refused);
    EXPECT_EQ(run.error, "console command is not valid UTF-8");
    EXPECT_TRUE(console.isOpen());
    // The refused command sent nothing, so the scripted "ready" is still there to answer this one
    // on the same session.
    EXPECT_EQ(console.run("x", heard.listener(), never).outcome, ConsoleOutcome::Done);
}

} // namespace
