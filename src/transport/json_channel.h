// SPDX-License-Identifier: Apache-2.0
// WebSocket streams named by the server, read as JSON messages.
#pragma once

#include <chrono>
#include <string>

#include "transport/web_api.h"
#include "util/json_ref.h"

enum class JsonMessageKind
{
    Object,  // `message` holds a JSON object
    Timeout, // nothing within the time-out
    NotJson, // a message that is not JSON or not an object; `message` holds a non-object value, if any
    Closed,  // the stream failed or closed: `reason` says why
};

struct JsonMessageRead
{
    JsonMessageKind kind = JsonMessageKind::Closed;
    JsonRef message;
    std::string reason;
};

// Waits for one message and parses it as JSON.
JsonMessageRead readJsonMessage(MessageStream& stream, std::chrono::milliseconds timeout);
