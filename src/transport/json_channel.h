// SPDX-License-Identifier: Apache-2.0
// WebSocket streams named by the server, read as JSON messages.
#pragma once

#include <chrono>
#include <string>

#include "util/json_ref.h"

class WebSocketClient;

enum class JsonMessageRead
{
    Object,  // `out` holds a JSON object
    Timeout, // nothing within the time-out
    NotJson, // a message that is not JSON or not an object; `out` holds a non-object value, if any
    Closed,  // the connection failed or closed; the reason is in `error`
};

// Waits for one WebSocket message and parses it as JSON.
JsonMessageRead readJsonMessage(WebSocketClient& client, std::chrono::milliseconds timeout, JsonRef& out,
                                std::string* error);
