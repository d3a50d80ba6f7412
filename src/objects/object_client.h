// SPDX-License-Identifier: Apache-2.0
// The three object requests of the web API: one object, the children of an object, a name search.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "objects/object_info.h"
#include "transport/web_api.h"

// Asked during long work (reading and sorting a huge list, walking up many parents): true when
// Ctrl+C was pressed and the work should stop.
using InterruptCheck = std::function<bool()>;

// The error of work that Ctrl+C ended, in the words of the web API client.
inline constexpr const char* kCancelledError = "Request cancelled";

// The outcome of one object request.
struct ObjectQuery
{
    bool ok = false;
    int32_t httpStatus = 0; // 0 when no HTTP reply arrived
    std::string error;      // why it failed, in words for the user (from the server: untrusted)
};

// The requests through the web API client, renewing the session once after HTTP 401. Reading a
// children list stops when `interrupted` says so.
class ObjectClient
{
public:
    explicit ObjectClient(WebApi& api, InterruptCheck interrupted = {})
        : m_api(api),
          m_interrupted(std::move(interrupted))
    {
    }

    // On failure `out` is not touched.
    ObjectQuery getObject(uint32_t id, ObjectInfo& out);
    // Parent 0: the top-level objects. On failure `out` is not touched.
    ObjectQuery getChildren(uint32_t parentId, std::vector<ObjectInfo>& out, const RequestOptions& options = {});
    // In the server's order. A 404 answer means nothing matched: success with an empty list.
    ObjectQuery searchObjects(const std::string& name, std::vector<ObjectInfo>& out,
                              const RequestOptions& options = {});

private:
    WebApi& m_api;
    InterruptCheck m_interrupted;
};
