// SPDX-License-Identifier: Apache-2.0
// The three object requests of the web API: one object, the children of an object, a name search.
#include "objects/object_client.h"

#include "objects/object_records.h"
#include "transport/web_api.h"
#include "util/json_ref.h"

namespace {

// Turns each object request into a call of the web API client, and the reply into records plus an
// ObjectQuery. A single object and a search are asked for as JSON, while a children list is asked
// for as raw text, because its parser takes the interrupt check. A failed reply passes through
// with its status and error, except that a search reads 404 as an empty result.
constexpr int32_t kHttpNotFound = 404;

// Moves the error text out of the reply, so this must be the last use of `reply.error`.
ObjectQuery queryOf(ApiReply& reply)
{
    return ObjectQuery{reply.ok, reply.httpStatus, std::move(reply.error)};
}

} // namespace

ObjectQuery ObjectClient::getObject(uint32_t id, ObjectInfo& out)
{
    ApiReply reply = m_api.request("GET", "/v1/objects/" + std::to_string(id), nullptr, ReplyForm::Json);
    if (reply.ok)
        parseObjectInfo(reply.json.get(), out);
    return queryOf(reply);
}

ObjectQuery ObjectClient::getChildren(uint32_t parentId, std::vector<ObjectInfo>& out, const RequestOptions& options)
{
    std::string path = parentId == 0 ? "/v1/objects" : "/v1/objects?parent=" + std::to_string(parentId);
    ApiReply reply = m_api.request("GET", path, nullptr, ReplyForm::Raw, options);
    if (!reply.ok)
        return queryOf(reply);
    // Read into a list of its own, so that a parse that fails or is broken off leaves `out` as it
    // was.
    std::vector<ObjectInfo> children;
    // The HTTP exchange itself succeeded here, so a failed parse is reported with a success
    // status: `ok` tells the outcome, not the status.
    if (!parseObjectListText(reply.raw, children, &reply.error, m_interrupted))
        return ObjectQuery{false, reply.httpStatus, std::move(reply.error)};
    out = std::move(children);
    return queryOf(reply);
}

ObjectQuery ObjectClient::searchObjects(const std::string& name, std::vector<ObjectInfo>& out,
                                        const RequestOptions& options)
{
    JsonRef body(json_object());
    // json_object_set_new takes over the reference to the new value, so only the body has to be
    // released.
    json_object_set_new(body.get(), "name", jsonText(name));
    ApiReply reply = m_api.request("POST", "/v1/objects/search", body.get(), ReplyForm::Json, options);
    if (reply.ok)
    {
        parseObjectList(reply.json.get(), out);
        return queryOf(reply);
    }
    // Unlike the other two requests, a failed search empties `out`, so matches of an earlier
    // search cannot be taken for its result.
    out.clear();
    if (reply.httpStatus == kHttpNotFound)
        return ObjectQuery{true, reply.httpStatus, {}};
    return queryOf(reply);
}
