// SPDX-License-Identifier: Apache-2.0
// Fuzzes the WebSocket URL parser: no crash, and an accepted URL has a host, a port and a
// request target that starts with "/".
//   Built by scripts/bootstrap fuzz; run with scripts/fuzz websocket_url SECONDS.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "transport/websocket_url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string url(reinterpret_cast<const char*>(data), size);
    WebSocketUrl parsed;
    std::string error;
    if (parseWebSocketUrl(url, &parsed, &error))
    {
        if (parsed.host.empty() || parsed.port == 0 || !parsed.target.starts_with('/'))
            std::abort();
        (void)parsed.hostHeader();
        (void)parsed.hostAndPort();
    }
    else if (error.empty())
        std::abort();
    return 0;
}
