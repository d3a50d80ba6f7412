// SPDX-License-Identifier: Apache-2.0
// The object requests against a scripted server: what a search sends and how its answers read.
#include "objects/object_client.h"

#include <gtest/gtest.h>

#include "transport/scripted_web_api.h"

namespace {

TEST(ObjectClientTest, Search)
{
    ScriptedWebApi api;
    api.onBody("POST", "/v1/objects/search", R"({"name":"café"})", 200, R"([{"id":5,"name":"café","class":"Node"}])");
    api.on("POST", "/v1/objects/search", 404, R"({"reason":"nothing"})");
    ObjectClient client(api);
    std::vector<ObjectInfo> found;
    ObjectQuery query = client.searchObjects("caf\xc3\xa9", found);
    ASSERT_TRUE(query.ok) << query.error;
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].id, 5u);
    EXPECT_EQ(found[0].name, "café");
    EXPECT_EQ(found[0].objectClass, "Node");

    // Nothing matched: success with an empty list.
    query = client.searchObjects("other", found);
    EXPECT_TRUE(query.ok);
    EXPECT_TRUE(found.empty());

    // A name that is not UTF-8 (a Latin-1 "café") is refused, never sent without its text.
    api.sent.clear();
    query = client.searchObjects("caf\xe9", found);
    EXPECT_FALSE(query.ok);
    EXPECT_EQ(query.error, "object name is not valid UTF-8");
    EXPECT_TRUE(api.sent.empty());
}

} // namespace
