// SPDX-License-Identifier: Apache-2.0
// The three object requests of the web API: one object, the children of an object, a name search.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "objects/object_info.h"

class ApiClient;

// The outcome of one object request.
struct ObjectQuery
{
    bool ok = false;
    int32_t httpStatus = 0; // 0 when no HTTP reply arrived
    std::string error;      // why it failed, in words for the user (from the server: untrusted)
};

// Where object records come from; the navigator works on this, so it can be tested without a server.
class ObjectSource
{
public:
    virtual ~ObjectSource() = default;
    // On failure `out` is not touched.
    virtual ObjectQuery getObject(uint32_t id, ObjectInfo& out) = 0;
    // Parent 0: the top-level objects. On failure `out` is not touched.
    virtual ObjectQuery getChildren(uint32_t parentId, std::vector<ObjectInfo>& out) = 0;
    // In the server's order. A 404 answer means nothing matched: success with an empty list.
    virtual ObjectQuery searchObjects(const std::string& name, std::vector<ObjectInfo>& out) = 0;
};

// The requests through the web API client, renewing the session once after HTTP 401.
class ObjectClient : public ObjectSource
{
public:
    explicit ObjectClient(ApiClient& api) : m_api(api) {}

    ObjectQuery getObject(uint32_t id, ObjectInfo& out) override;
    ObjectQuery getChildren(uint32_t parentId, std::vector<ObjectInfo>& out) override;
    ObjectQuery searchObjects(const std::string& name, std::vector<ObjectInfo>& out) override;

private:
    ApiClient& m_api;
};
