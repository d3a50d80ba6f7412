// SPDX-License-Identifier: Apache-2.0
// One monitored object as the web API reports it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ObjectInfo
{
    uint32_t id = 0; // 0: no object
    int32_t status = 0;
    std::string name;
    std::string objectClass;
    std::vector<uint32_t> parents;
};

// A location in the object tree, from the topmost object down; empty is the root "/".
using ObjectPath = std::vector<ObjectInfo>;
