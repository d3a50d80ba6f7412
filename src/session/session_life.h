// SPDX-License-Identifier: Apache-2.0
// The life of the session with one server: restore a saved session and confirm it, or sign in
// (asking at the terminal for what is missing) and save it; renew it when the server ends it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "transport/web_api.h"

enum class SessionNoticeKind
{
    Info,
    Warning,
    Error,
};

// Where the session says what happens; texts are made harmless for the terminal already.
using SessionNotices = std::function<void(SessionNoticeKind, const std::string&)>;

struct SessionSettings
{
    // As the command line and the environment gave them (never what was typed at a prompt).
    std::string user;
    std::optional<std::string> password;
    bool saveSession = true;
    // An access token given in the environment: used as it is instead of a saved session, and
    // the session file is then neither read nor written.
    std::optional<std::string> token;
};

// Prints nothing but its prompts for a user name and a password; every other message goes to
// the notices.
class SessionLife
{
public:
    SessionLife(WebApi& api, SessionSettings settings, SessionNotices notices);

    // Restores the saved session and confirms it with the server, else signs in and saves the
    // new token. False (with the reason given to the notices) when no session could be had.
    bool establish();

    // Renews a rejected session: forgets the server's saved session, asks again for what the
    // settings leave open, logs in and, when sessions are saved, saves the new token. True when
    // a new token was obtained, else false with the reason in `error`.
    bool renew(std::string* error);

    // The user the session is of: the one who signed in, or the one the saved session names.
    // Empty when that is not known (a given token, a session saved by an older version).
    std::string userName() const { return m_userName; }
    // When the server issued the token in use, in seconds since 1970 (0 before the session).
    int64_t startedAt() const { return m_startedAt; }

    // The hook for WebApi::setRenewalHook; the session must outlive the client's use of it.
    WebApi::RenewalHook renewalHook();

private:
    bool confirmGiven();
    bool confirmSaved(std::string savedToken);
    // Credentials for a new sign-in are given, or can be asked for at the terminal.
    bool canSignIn() const;
    bool signIn(std::string* error);
    void save();
    void tell(SessionNoticeKind kind, const std::string& text) const;
    // What the session store found wrong with its file, said once; empties `warning`.
    void tellStoreWarning(std::string& warning) const;

    WebApi& m_api;
    SessionSettings m_settings;
    SessionNotices m_notices;
    std::string m_userName;
    int64_t m_startedAt = 0;
};
