// SPDX-License-Identifier: Apache-2.0
// The session's life against a scripted server: sign in and save, restore and confirm, and what
// it says on the way (it prints nothing itself but its prompts).
#include "session/session_life.h"

#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "transport/scripted_web_api.h"
#include "util/test_support.h"

namespace {

using Notice = std::pair<SessionNoticeKind, std::string>;

// The callback from sink() keeps a pointer to this object, so a Heard must stay in place and
// outlive the session that holds it. The tests declare it before the session for that reason.
struct Heard
{
    std::vector<Notice> notices;
    SessionNotices sink()
    {
        return [this](SessionNoticeKind kind, const std::string& text) { notices.emplace_back(kind, text); };
    }
};

const SessionSettings kGiven{"admin", std::string("secret"), true, std::nullopt};

TEST(SessionLifeTest, SignsInAndSavesThenTheNextRunRestoresIt)
{
    TemporaryAppData appData;
    {
        // The inner scope ends the first run before the second starts, so only the file under
        // appData can carry the token over.
        ScriptedWebApi api;
        api.onBody("POST", "/v1/login", R"({"username":"admin","password":"secret"})", 200, R"({"token":"t1"})");
        Heard heard;
        SessionLife session(api, kGiven, heard.sink());
        EXPECT_TRUE(session.establish());
        EXPECT_EQ(heard.notices,
                  (std::vector<Notice>{{SessionNoticeKind::Info, "Connecting to https://orvane.test:8443..."}}));
    }
    ScriptedWebApi api;
    // This server has no login reply scripted: the restored session is confirmed by the status
    // request alone.
    api.on("GET", "/v1/status", 200, "{}");
    Heard heard;
    SessionLife session(api, kGiven, heard.sink());
    EXPECT_TRUE(session.establish());
    // No login answered here, so "t1" can only have come from the saved file.
    EXPECT_EQ(api.token(), "t1");
    EXPECT_EQ(heard.notices,
              (std::vector<Notice>{{SessionNoticeKind::Info, "Using saved session for https://orvane.test:8443"}}));
    ASSERT_EQ(api.sent.size(), 1u); // no login
}

TEST(SessionLifeTest, FailedSignInIsToldOnceAndSavesNothing)
{
    TemporaryAppData appData;
    ScriptedWebApi api;
    api.on("POST", "/v1/login", 401, R"({"reason":"wrong password"})");
    Heard heard;
    SessionLife session(api, kGiven, heard.sink());
    EXPECT_FALSE(session.establish());
    // ASSERT, as the lines below index both notices.
    ASSERT_EQ(heard.notices.size(), 2u);
    EXPECT_EQ(heard.notices[0].first, SessionNoticeKind::Info);
    EXPECT_EQ(heard.notices[1], (Notice{SessionNoticeKind::Error, "wrong password"}));
    // Saving a token would have created this file.
    EXPECT_FALSE(std::filesystem::exists(appData.userFolder() / "sessions.json"));
}

} // namespace
