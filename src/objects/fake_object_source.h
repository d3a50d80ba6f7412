// SPDX-License-Identifier: Apache-2.0
// A tree of objects in memory for the navigation tests, counting the requests made.
#pragma once

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "objects/object_client.h"

// Answers object and children requests from a map in memory, so that navigation can run without a
// server. A test fills the map through add(), sets `denied` or `reachable` to provoke failures,
// and reads the counters afterwards. Both kinds of request are counted before their outcome is
// decided, so failed ones count too. Children are not stored: a request finds them by scanning the
// parent lists of all objects.
class FakeObjectSource : public ObjectSource
{
public:
    // The reference stays valid while more objects are added, since std::map does not move its
    // elements. Adding an id again overwrites the fields set here and keeps its status.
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

    ObjectQuery getObject(uint32_t id, ObjectInfo& out) override
    {
        ++objectRequests;
        // The order of the checks matters: a denied id answers 403 even when no object has it, and
        // an unreachable server hides both.
        if (!reachable)
            return {false, 0, "Could not connect to server"};
        if (denied.count(id))
            return {false, 403, "Access denied"};
        auto found = objects.find(id);
        if (found == objects.end())
            return {false, 404, "Invalid object identifier"};
        out = found->second;
        return {true, 200, {}};
    }

    ObjectQuery getChildren(uint32_t parentId, std::vector<ObjectInfo>& out, const RequestOptions&) override
    {
        ++childrenRequests[parentId];
        if (!reachable)
            return {false, 0, "Could not connect to server"};
        // Parent 0 is the top level and needs no record. `denied` is not consulted, so the
        // children of a denied object can still be listed.
        if (parentId != 0 && !objects.count(parentId))
            return {false, 404, "Invalid object identifier"};
        out.clear();
        // Descending ids, as the server sends them: the cache sorts.
        for (auto it = objects.rbegin(); it != objects.rend(); ++it)
        {
            const auto& parents = it->second.parents;
            // An object without parents appears under 0; one with parents {1, 2} appears under
            // both 1 and 2.
            bool top = parents.empty() && parentId == 0;
            if (top || std::find(parents.begin(), parents.end(), parentId) != parents.end())
                out.push_back(it->second);
        }
        return {true, 200, {}};
    }

    ObjectQuery searchObjects(const std::string&, std::vector<ObjectInfo>& out) override
    {
        out.clear();
        // No name ever matches: success with status 404 and an empty list, the same form
        // ObjectClient gives a search without matches.
        return {true, 404, {}};
    }

    std::map<uint32_t, ObjectInfo> objects;
    std::set<uint32_t> denied;
    bool reachable = true;
    int objectRequests = 0;
    std::map<uint32_t, int> childrenRequests;
};
