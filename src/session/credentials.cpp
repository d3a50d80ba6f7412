// SPDX-License-Identifier: Apache-2.0
// Sign-in: asking for the credentials that are missing, logging in, and renewing a session the
// server has ended.
#include "session/credentials.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

#include "terminal/terminal_io.h"
#include "session/session_store.h"
#include "terminal/interrupt.h"
#include "terminal/line_input.h"
#include "terminal/output.h"
#include "terminal/progress_indicator.h"
#include "terminal/secret_input.h"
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

// What the session store found wrong with its file, said once; empties `warning`.
void showStoreWarning(std::string& warning)
{
    if (!warning.empty())
        printWarning("%s", sanitizeForTerminal(warning).c_str());
    warning.clear();
}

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

bool signIn(WebApi& api, const std::string& givenUser, const std::optional<std::string>& givenPassword,
            std::string* error)
{
    const bool stdinTerminal = isStdinTerminal();
    // The server as given may hold controls; it is shown in prompts and messages.
    const std::string baseUrl = sanitizeForTerminal(api.baseUrl(), false);
    std::string user = givenUser;
    if (user.empty() && !askUserName(baseUrl, stdinTerminal, user, error))
        return false;
    SecretText password(givenPassword.value_or(std::string()));
    if (!givenPassword && !askPassword(user, baseUrl, stdinTerminal, password, error))
        return false;
    printInfo("Connecting to %s...", baseUrl.c_str());
    ApiReply reply = api.login(user, password.text());
    if (!reply.ok)
    {
        *error = reply.error;
        return false;
    }
    return true;
}

bool relogin(WebApi& api, const std::string& user, const std::optional<std::string>& password, bool saveSession,
             std::string* error)
{
    // Even in a run that saves nothing: a token the server rejected must not be offered again.
    std::string warning;
    SessionStore::remove(api.baseUrl(), &warning);
    // Ctrl+C (while waiting for another run's hold on the session file, say) gives up the renewal.
    if (interruptRequested())
    {
        *error = "Request cancelled";
        return false;
    }
    api.setToken({});
    // The session can end while the assistant works: its spinner must not mix with the prompts.
    g_progressIndicator.stop();
    printInfo("Session is not valid, authentication required");
    showStoreWarning(warning);
    if (!signIn(api, user, password, error))
        return false;
    if (saveSession)
    {
        const bool stored = SessionStore::putToken(api.baseUrl(), api.token(), std::time(nullptr), &warning);
        showStoreWarning(warning);
        // A file left alone has been reported already.
        if (!stored && !SessionStore::isLeftAlone())
            printWarning("cannot save session for %s", sanitizeForTerminal(api.baseUrl(), false).c_str());
    }
    return true;
}

WebApi::RenewalHook makeReloginCallback(WebApi& api, std::string user, std::optional<std::string> password,
                                        bool saveSession)
{
    return [&api, user = std::move(user), password = std::move(password), saveSession](std::string* error) {
        return relogin(api, user, password, saveSession, error);
    };
}
