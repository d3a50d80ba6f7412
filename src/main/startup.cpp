// SPDX-License-Identifier: Apache-2.0
// The run after a valid command line: connect, sign in, run the input, tear down.
#include "main/startup.h"

#include <ctime>
#include <string>
#include <utility>

#include "session/credentials.h"
#include "session/session_store.h"
#include "terminal/output.h"
#include "terminal/terminal_io.h"
#include "transport/api_client.h"
#include "transport/http_library.h"
#include "util/text.h"

namespace {

constexpr int kExitConnectionFailed = 2;
constexpr int32_t kHttpUnauthorized = 401;

// What the session store found wrong with its file, said once; empties `warning`.
void showStoreWarning(std::string& warning)
{
    if (!warning.empty())
        printWarning("%s", sanitizeForTerminal(warning).c_str());
    warning.clear();
}

// Whether signing in can go on without a saved session: the credentials are given, or can be
// asked for at the terminal.
bool canSignIn(const StartupOptions& options)
{
    return isStdinTerminal() || (!options.user.empty() && options.password);
}

bool confirmSavedSession(const StartupOptions& options, WebApi& api, std::string savedToken)
{
    api.setToken(std::move(savedToken));
    printInfo("Using saved session for %s", sanitizeForTerminal(api.baseUrl(), false).c_str());
    ApiReply reply = api.request("GET", "/v1/status");
    if (reply.ok)
        return true;
    // A rejected token went through the re-login hook, whose reason is the reply's error.
    if (reply.httpStatus == kHttpUnauthorized)
    {
        printError("%s", sanitizeForTerminal(reply.error).c_str());
        return false;
    }
    // Any other answer (a proxy refusing the token's header with 400 or 431, a server error)
    // would end every run that uses this entry: sign in afresh as after a rejected token.
    std::string error;
    if (reply.httpStatus != 0 && canSignIn(options))
    {
        if (relogin(api, options.user, options.password, options.saveSession, &error))
            return true;
        printError("%s", sanitizeForTerminal(error).c_str());
        return false;
    }
    error = sanitizeForTerminal(reply.error);
    if (reply.httpStatus != 0)
        error += "\nto sign in again, forget the saved session with --clear-session";
    printError("%s", error.c_str());
    return false;
}

bool establishSession(const StartupOptions& options, WebApi& api)
{
    std::string savedToken;
    std::string warning;
    const bool saved =
        options.saveSession && SessionStore::getToken(api.baseUrl(), savedToken, std::time(nullptr), &warning);
    showStoreWarning(warning);
    if (saved)
        return confirmSavedSession(options, api, std::move(savedToken));
    std::string error;
    if (!signIn(api, options.user, options.password, &error))
    {
        printError("%s", sanitizeForTerminal(error).c_str());
        return false;
    }
    if (options.saveSession)
    {
        const bool stored = SessionStore::putToken(api.baseUrl(), api.token(), std::time(nullptr), &warning);
        showStoreWarning(warning);
        // A file left alone has been reported already.
        if (!stored && !SessionStore::isLeftAlone())
            printWarning("cannot save session for %s", sanitizeForTerminal(api.baseUrl(), false).c_str());
    }
    return true;
}

} // namespace

int runStartup(const StartupOptions& options)
{
    // Declared before the client, so libcurl is shut down only after its last handle is gone.
    HttpLibrary http;
    if (!http.ready())
    {
        printError("cannot initialize cURL library");
        return kExitConnectionFailed;
    }
    ApiClient api(options.server, options.verifyCertificate);
    if (options.clearSession)
    {
        std::string warning;
        const bool removed = SessionStore::remove(api.baseUrl(), &warning);
        showStoreWarning(warning);
        if (!removed)
        {
            printError("cannot delete saved session for %s", sanitizeForTerminal(api.baseUrl(), false).c_str());
            return 1;
        }
        printInfo("Saved session for %s deleted", sanitizeForTerminal(api.baseUrl(), false).c_str());
        return 0;
    }
    api.setRenewalHook(makeReloginCallback(api, options.user, options.password, options.saveSession));
    // Exit code 2 is for a run in which the server could not be reached or the session could
    // not be renewed, whenever that happened.
    bool connectionFailed = false;
    api.setObserver([&connectionFailed](const ApiEvent& event) {
        connectionFailed = connectionFailed || isConnectionFailure(event.failure);
    });
    if (!establishSession(options, api))
        return kExitConnectionFailed;
    return runInputSources(options, api, connectionFailed);
}
