// SPDX-License-Identifier: Apache-2.0
// The session with one server: restoring, confirming, signing in, saving and renewing it.
#include "session/session_life.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

#include "session/session_store.h"
#include "terminal/interrupt.h"
#include "terminal/line_input.h"
#include "terminal/progress_indicator.h"
#include "terminal/secret_input.h"
#include "terminal/terminal_io.h"
#include "transport/web_api.h"
#include "util/process.h"
#include "util/text.h"

namespace {

constexpr size_t kPromptBufferSize = 256;
constexpr size_t kPasswordBufferSize = 256;

// A password on its way to the login request; its bytes are overwritten with zeros when it
// goes, whatever became of the login.
class SecretText
{
public:
    SecretText() = default;
    explicit SecretText(std::string text) : m_text(std::move(text)) {}
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    ~SecretText() { wipeMemory(m_text.data(), m_text.size()); }

    const std::string& text() const { return m_text; }
    void assign(const char* text) { m_text.assign(text); }

private:
    std::string m_text;
};

struct PasswordBuffer
{
    char text[kPasswordBufferSize] = {};
    ~PasswordBuffer() { wipeMemory(text, sizeof(text)); }
};

constexpr int32_t kHttpUnauthorized = 401;

bool askUserName(const std::string& baseUrl, bool stdinTerminal, std::string& user, std::string* error)
{
    if (!stdinTerminal)
    {
        *error = "user name is not specified (use -u option or ORVANE_USER environment variable)";
        return false;
    }
    char prompt[kPromptBufferSize];
    std::snprintf(prompt, sizeof(prompt), "User name for %s: ", baseUrl.c_str());
    if (!readLine(prompt, user) || user.empty())
    {
        *error = "user name not provided";
        return false;
    }
    return true;
}

bool askPassword(const std::string& user, const std::string& baseUrl, bool stdinTerminal, SecretText& password,
                 std::string* error)
{
    if (!stdinTerminal)
    {
        *error = "password is not specified (use -p option or ORVANE_PASSWORD environment variable)";
        return false;
    }
    char prompt[kPromptBufferSize];
    std::snprintf(prompt, sizeof(prompt), "Password for %s@%s: ", user.c_str(), baseUrl.c_str());
    PasswordBuffer typed;
    if (!readSecretLine(prompt, typed.text, sizeof(typed.text)))
    {
        *error = "password not provided";
        return false;
    }
    password.assign(typed.text);
    return true;
}

} // namespace

SessionLife::SessionLife(WebApi& api, SessionSettings settings, SessionNotices notices)
    : m_api(api),
      m_settings(std::move(settings)),
      m_notices(std::move(notices))
{
}

void SessionLife::tell(SessionNoticeKind kind, const std::string& text) const
{
    if (m_notices)
        m_notices(kind, text);
}

void SessionLife::tellStoreWarning(std::string& warning) const
{
    if (!warning.empty())
        tell(SessionNoticeKind::Warning, sanitizeForTerminal(warning));
    warning.clear();
}

bool SessionLife::establish()
{
    if (m_settings.token)
        return confirmGiven();
    std::string savedToken;
    std::string savedUser;
    std::string warning;
    int64_t savedAt = 0;
    const bool saved = m_settings.saveSession && SessionStore::getToken(m_api.baseUrl(), savedToken, std::time(nullptr),
                                                                        &warning, &savedUser, &savedAt);
    tellStoreWarning(warning);
    // A user named with -u (or ORVANE_USER) gets a session of their own: a saved one of another
    // user, or one that does not say whose it is, stays in the file until the sign-in as the
    // named user has succeeded and replaces it.
    if (saved && (m_settings.user.empty() || m_settings.user == savedUser))
    {
        m_userName = std::move(savedUser);
        m_startedAt = savedAt;
        return confirmSaved(std::move(savedToken));
    }
    std::string error;
    if (!signIn(&error))
    {
        tell(SessionNoticeKind::Error, sanitizeForTerminal(error));
        return false;
    }
    save();
    return true;
}

bool SessionLife::confirmGiven()
{
    m_api.setToken(*m_settings.token);
    tell(SessionNoticeKind::Info,
         "Using access token from ORVANE_TOKEN for " + sanitizeForTerminal(m_api.baseUrl(), false));
    // A rejected token went through the renewal hook, whose reason is the reply's error.
    ApiReply reply = m_api.request("GET", "/v1/status");
    if (reply.ok)
        return true;
    tell(SessionNoticeKind::Error, sanitizeForTerminal(reply.error));
    return false;
}

bool SessionLife::canSignIn() const
{
    return isStdinTerminal() || (!m_settings.user.empty() && m_settings.password);
}

bool SessionLife::confirmSaved(std::string savedToken)
{
    m_api.setToken(std::move(savedToken));
    tell(SessionNoticeKind::Info, "Using saved session for " + sanitizeForTerminal(m_api.baseUrl(), false));
    ApiReply reply = m_api.request("GET", "/v1/status");
    if (reply.ok)
        return true;
    // A rejected token went through the renewal hook, whose reason is the reply's error.
    if (reply.httpStatus == kHttpUnauthorized)
    {
        tell(SessionNoticeKind::Error, sanitizeForTerminal(reply.error));
        return false;
    }
    // Any other answer (a proxy refusing the token's header with 400 or 431, a server error)
    // would end every run that uses this entry: sign in afresh as after a rejected token, when
    // the credentials are given or can be asked for at the terminal.
    std::string error;
    if (reply.httpStatus != 0 && canSignIn())
    {
        if (renew(&error))
            return true;
        tell(SessionNoticeKind::Error, sanitizeForTerminal(error));
        return false;
    }
    error = sanitizeForTerminal(reply.error);
    if (reply.httpStatus != 0)
        error += "\nto sign in again, forget the saved session with --clear-session";
    tell(SessionNoticeKind::Error, error);
    return false;
}

bool SessionLife::signIn(std::string* error)
{
    const bool stdinTerminal = isStdinTerminal();
    // The server as given may hold controls; it is shown in prompts and messages.
    const std::string baseUrl = sanitizeForTerminal(m_api.baseUrl(), false);
    std::string user = m_settings.user;
    if (user.empty() && !askUserName(baseUrl, stdinTerminal, user, error))
        return false;
    SecretText password(m_settings.password.value_or(std::string()));
    if (!m_settings.password && !askPassword(user, baseUrl, stdinTerminal, password, error))
        return false;
    tell(SessionNoticeKind::Info, "Connecting to " + baseUrl + "...");
    ApiReply reply = m_api.login(user, password.text());
    if (!reply.ok)
    {
        *error = reply.error;
        return false;
    }
    m_userName = std::move(user);
    m_startedAt = std::time(nullptr);
    return true;
}

void SessionLife::save()
{
    // A run on a token from the environment leaves the session file to the runs without one.
    if (!m_settings.saveSession || m_settings.token)
        return;
    std::string warning;
    const bool stored =
        SessionStore::putToken(m_api.baseUrl(), m_api.token(), std::time(nullptr), &warning, m_userName);
    tellStoreWarning(warning);
    // A file left alone has been reported already.
    if (!stored && !SessionStore::isLeftAlone())
        tell(SessionNoticeKind::Warning, "cannot save session for " + sanitizeForTerminal(m_api.baseUrl(), false));
}

bool SessionLife::renew(std::string* error)
{
    // Even in a run that saves nothing: a token the server rejected must not be offered again.
    // A token from the environment was never in the file, and the file's is not ours to judge.
    std::string warning;
    if (!m_settings.token)
        SessionStore::remove(m_api.baseUrl(), &warning);
    // Ctrl+C (while waiting for another run's hold on the session file, say) gives up the renewal.
    if (interruptRequested())
    {
        *error = "Request cancelled";
        return false;
    }
    m_api.setToken({});
    // The session can end while the assistant works: its spinner must not mix with the prompts.
    g_progressIndicator.stop();
    if (m_settings.token && !canSignIn())
    {
        // One line: the shell shows a request's error inside its own message.
        *error = "access token from ORVANE_TOKEN was not accepted (set a valid one, or give -u and -p to sign in)";
        return false;
    }
    tell(SessionNoticeKind::Info, "Session is not valid, authentication required");
    tellStoreWarning(warning);
    if (!signIn(error))
        return false;
    save();
    return true;
}

WebApi::RenewalHook SessionLife::renewalHook()
{
    return [this](std::string* error) { return renew(error); };
}
