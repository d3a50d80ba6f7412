// The run after a valid command line: connect, sign in, run the input, tear down.
#include "main/startup.h"

#include <string>
#include <utility>

#include <curl/curl.h>

#include "runtime/process.h"
#include "session/credentials.h"
#include "session/session_store.h"
#include "terminal/output.h"
#include "transport/api_client.h"

namespace {

constexpr int kExitConnectionFailed = 2;

// Declared before the client, so libcurl is shut down only after its last handle is gone.
struct CurlGlobalCleanup
{
    CurlGlobalCleanup() = default;
    CurlGlobalCleanup(const CurlGlobalCleanup&) = delete;
    CurlGlobalCleanup& operator=(const CurlGlobalCleanup&) = delete;
    ~CurlGlobalCleanup() { curl_global_cleanup(); }
};

bool confirmSavedSession(ApiClient& api, std::string savedToken)
{
    api.token = std::move(savedToken);
    printInfo("Using saved session for %s", api.baseUrl.c_str());
    if (api.checkSession())
        return true;
    // A rejected token went through the re-login hook, which empties the token and reports
    // every way it fails; saying it again would only repeat that.
    if (!api.token.empty())
        printError("%s", api.lastError.c_str());
    return false;
}

bool establishSession(const StartupOptions& options, ApiClient& api)
{
    std::string savedToken;
    if (options.saveSession && SessionStore::getToken(api.baseUrl, savedToken))
        return confirmSavedSession(api, std::move(savedToken));
    if (!api.connect(options.user, options.password))
        return false;
    if (options.saveSession)
        SessionStore::putToken(api.baseUrl, api.token);
    return true;
}

} // namespace

int runStartup(const StartupOptions& options)
{
    if (!InitializeLibCURL(nullptr))
    {
        printError("cannot initialize cURL library");
        return kExitConnectionFailed;
    }
    CurlGlobalCleanup curlCleanup;
    ApiClient api(options.server, options.verifyCertificate);
    if (options.clearSession)
    {
        SessionStore::remove(api.baseUrl);
        printInfo("Saved session for %s deleted", api.baseUrl.c_str());
        return 0;
    }
    api.reloginCallback = makeReloginCallback(api, options.user, options.password, options.saveSession);
    if (!establishSession(options, api))
        return kExitConnectionFailed;
    return runInputSources(options, api);
}
