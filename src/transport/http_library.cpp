// SPDX-License-Identifier: Apache-2.0
// libcurl's process-wide set-up, held for the life of every client.
#include "transport/http_library.h"

#include <curl/curl.h>

HttpLibrary::HttpLibrary() : m_ready(curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK) {}

HttpLibrary::~HttpLibrary()
{
    if (m_ready)
        curl_global_cleanup();
}
