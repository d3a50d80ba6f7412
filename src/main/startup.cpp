// SPDX-License-Identifier: Apache-2.0
// The run after a valid command line: connect, sign in, run the input, tear down.
#include "main/startup.h"

#include <cstdio>
#include <string>

#include "session/session_life.h"
#include "session/session_store.h"
#include "terminal/output.h"
#include "transport/api_client.h"
#include "transport/http_library.h"
#include "util/text.h"

namespace {

constexpr int kExitConnectionFailed = 2;

// What the session store found wrong with its file, said once; empties `warning`.
void showStoreWarning(std::string& warning)
{
    if (!warning.empty())
        printWarning("%s", sanitizeForTerminal(warning).c_str());
    warning.clear();
}

// The session's messages, as the terminal shows them; with -q only warnings and errors.
void showSessionNotice(bool quiet, SessionNoticeKind kind, const std::string& text)
{
    switch (kind)
    {
    case SessionNoticeKind::Info:
        if (!quiet)
            printInfo("%s", text.c_str());
        break;
    case SessionNoticeKind::Warning:
        printWarning("%s", text.c_str());
        break;
    case SessionNoticeKind::Error:
        printError("%s", text.c_str());
        break;
    }
}

// One line of --verbose on standard error: "* " and the event, made harmless for the terminal.
void showTrace(const std::string& line)
{
    const std::string shown = "* " + sanitizeForTerminal(line, false) + "\n";
    std::fputs(shown.c_str(), stderr);
    std::fflush(stderr);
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
    api.setRequestTimeout(options.requestTimeout);
    api.setAssistantTimeout(options.assistantTimeout);
    if (options.verbose)
        api.setTrace(showTrace);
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
        if (!options.quiet)
            printInfo("Saved session for %s deleted", sanitizeForTerminal(api.baseUrl(), false).c_str());
        return 0;
    }
    // Sent in a header as it is: one that could end the header never leaves the program.
    if (options.token && options.token->size() > WebApi::kTokenSizeLimit)
    {
        printError("ORVANE_TOKEN holds an access token longer than %zu bytes", WebApi::kTokenSizeLimit);
        return 1;
    }
    if (options.token && !isBearerTokenSyntax(*options.token))
    {
        printError("ORVANE_TOKEN holds characters not allowed in an access token");
        return 1;
    }
    // Before the sign-in, which would be for nothing.
    FileHandle commandFile;
    if (!openCommandFile(options, commandFile))
        return 1;
    SessionLife session(api, SessionSettings{options.user, options.password, options.saveSession, options.token},
                        [quiet = options.quiet](SessionNoticeKind kind, const std::string& text) {
                            showSessionNotice(quiet, kind, text);
                        });
    api.setRenewalHook(session.renewalHook());
    // Exit code 2 is for a run in which the server could not be reached or the session could
    // not be renewed, whenever that happened.
    bool connectionFailed = false;
    api.setObserver([&connectionFailed](const ApiEvent& event) {
        connectionFailed = connectionFailed || isConnectionFailure(event.failure);
    });
    if (!session.establish())
        return kExitConnectionFailed;
    return runInputSources(options, api, connectionFailed, commandFile.get(), [&session] {
        return SessionFacts{session.userName(), session.startedAt()};
    });
}
