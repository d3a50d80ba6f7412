// Process-wide set-up that must happen before anything else runs.
#include "runtime/process.h"

#include <clocale>
#include <csignal>

#include <curl/curl.h>

void InitOrvaneProcess(bool initLocale, bool ignoreBrokenPipe)
{
    if (initLocale)
    {
        // Names and messages are UTF-8; fall back to C.UTF-8 when the user's locale is unusable.
        if (std::setlocale(LC_ALL, "") == nullptr)
            std::setlocale(LC_ALL, "C.UTF-8");
        std::setlocale(LC_NUMERIC, "C");
    }
    if (ignoreBrokenPipe)
        std::signal(SIGPIPE, SIG_IGN);
}

bool InitializeLibCURL(const char* sslBackend)
{
    if (sslBackend != nullptr && curl_global_sslset(CURLSSLBACKEND_NONE, sslBackend, nullptr) != CURLSSLSET_OK)
        return false;
    return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
}
