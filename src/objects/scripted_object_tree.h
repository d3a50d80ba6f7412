// SPDX-License-Identifier: Apache-2.0
// A tree of objects for the tests of the cache and the navigator, written into a ScriptedWebApi
// table as the server answers the object requests, with the requests counted from what was sent.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <jansson.h>

#include "objects/object_client.h"
#include "objects/object_info.h"
#include "transport/scripted_web_api.h"
#include "util/json_ref.h"

class ScriptedObjectTree
{
public:
    ObjectInfo& add(uint32_t id, const std::string& name, std::vector<uint32_t> parents = {},
                    const std::string& objectClass = "Node")
    {
        ObjectInfo& object = objects[id];
        object.id = id;
        object.name = name;
        object.objectClass = objectClass;
        object.parents = std::move(parents);
        return object;
    }

    // Replaces the table's rows with the tree's answers; call it after each change. Each object
    // and its children list (descending ids, as the server sends them: the cache sorts), 403 for
    // a denied object and its list, 404 for any other id; no answer at all while unreachable.
    void serve()
    {
        api.rows.clear();
        if (!reachable)
            return;
        std::map<uint32_t, JsonRef> lists;
        lists[0] = JsonRef(json_array());
        for (const auto& [id, object] : objects)
            lists[id] = JsonRef(json_array());
        for (auto it = objects.rbegin(); it != objects.rend(); ++it)
        {
            std::vector<uint32_t> parents = it->second.parents;
            if (parents.empty())
                parents.push_back(0);
            for (uint32_t parent : parents)
                if (auto list = lists.find(parent); list != lists.end())
                    json_array_append_new(list->second.get(), objectJson(it->second));
        }
        api.on("GET", "/v1/objects", 200, text(lists[0].get()));
        for (const auto& [id, object] : objects)
        {
            const std::string path = "/v1/objects/" + std::to_string(id);
            const std::string listPath = "/v1/objects?parent=" + std::to_string(id);
            if (denied.count(id))
            {
                api.on("GET", path, 403, R"({"reason":"Access denied"})");
                api.on("GET", listPath, 403, R"({"reason":"Access denied"})");
                continue;
            }
            JsonRef single(objectJson(object));
            api.on("GET", path, 200, text(single.get()));
            api.on("GET", listPath, 200, text(lists[id].get()));
        }
        api.on("GET", "", 404, R"({"reason":"Invalid object identifier"})");
    }

    // The requests for one object, and for the children of `parentId` (0: the top level).
    int objectRequests() const
    {
        return static_cast<int>(std::count_if(api.sent.begin(), api.sent.end(), [](const auto& sent) {
            return sent.method == "GET" && sent.path.rfind("/v1/objects/", 0) == 0;
        }));
    }
    int childrenRequests(uint32_t parentId) const
    {
        const std::string path = parentId == 0 ? "/v1/objects" : "/v1/objects?parent=" + std::to_string(parentId);
        return static_cast<int>(
            std::count_if(api.sent.begin(), api.sent.end(), [&](const auto& sent) { return sent.path == path; }));
    }

    std::map<uint32_t, ObjectInfo> objects;
    std::set<uint32_t> denied;
    bool reachable = true;
    ScriptedWebApi api;
    ObjectClient client{api};

private:
    static json_t* objectJson(const ObjectInfo& object)
    {
        json_t* parents = json_array();
        for (uint32_t parent : object.parents)
            json_array_append_new(parents, json_integer(parent));
        return json_pack("{s:I, s:s#, s:s#, s:i, s:o}", "id", static_cast<json_int_t>(object.id), "name",
                         object.name.data(), object.name.size(), "class", object.objectClass.data(),
                         object.objectClass.size(), "status", object.status, "parents", parents);
    }

    static std::string text(const json_t* value)
    {
        std::unique_ptr<char, JsonTextDeleter> dumped(json_dumps(value, JSON_COMPACT));
        return dumped.get();
    }
};
