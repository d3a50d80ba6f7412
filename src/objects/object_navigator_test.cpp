// SPDX-License-Identifier: Apache-2.0
// Resolution of typed paths and paths of objects found by id, on a tree served through the table.
#include "objects/object_navigator.h"

#include <gtest/gtest.h>

#include "objects/scripted_object_tree.h"
#include "objects/object_path.h"

namespace {

// Runs the navigator against a small tree served through the scripted web API, so that resolved
// paths, failures and request counts can be checked together. A test changes the tree, `denied` or
// `reachable` and then calls serve() before it navigates again. Request counts carry on across
// serve(); clearing `api.sent` starts them afresh. Results are mostly compared as path text, in
// which a slash or backslash within a name is escaped.
class NavigatorTest : public testing::Test
{
protected:
    NavigatorTest()
    {
        // The names cover the matching rules: 4 and 5 differ only in case, 6 and 7 are equal, 8
        // needs case folding beyond ASCII, and 3 and 9 contain characters that a typed path must
        // escape.
        tree.add(1, "Infrastructure");
        tree.add(2, "Servers", {1});
        tree.add(3, "web/01", {2});
        tree.add(4, "Server", {1});
        tree.add(5, "server", {1});
        tree.add(6, "srv", {1});
        tree.add(7, "srv", {1});
        tree.add(8, "\xc3\xa4rger", {1}); // ärger
        tree.add(9, "router\\edge", {1});
        tree.serve();
    }

    // Puts success and each kind of failure into one text, so that a table of cases needs a single
    // expected string. Candidates are shown by id, since their names can be equal.
    std::string resolve(const ObjectPath& location, const std::string& text)
    {
        ObjectPath out;
        ResolveResult result = navigator.resolvePath(location, text, out);
        switch (result.failure)
        {
        case ResolveFailure::None:
            return locationText(out);
        case ResolveFailure::Lookup:
            return "lookup: " + result.query.error;
        case ResolveFailure::NotFound:
            return "not found: " + result.component;
        case ResolveFailure::Ambiguous:
        {
            std::string text = "ambiguous: " + result.component;
            for (const ObjectInfo& candidate : result.candidates)
                text += " #" + std::to_string(candidate.id);
            return text;
        }
        }
        return {};
    }

    ScriptedObjectTree tree;
    // No test advances it, so cached lists do not age and a second load of the same list means
    // that the cache was emptied.
    int64_t now = 0;
    // Declared after `tree`, because it keeps a reference to `tree.client`, which must exist first
    // and be destroyed last.
    ObjectNavigator navigator{tree.client, [this] { return now; }};
};

TEST_F(NavigatorTest, ResolvesTypedPaths)
{
    ObjectPath servers{tree.objects[1], tree.objects[2]};
    struct Case
    {
        // A reference, so the paths named in the table must be variables that outlive it.
        const ObjectPath& location;
        std::string text;
        std::string expected;
    };
    const ObjectPath root;
    // An exact match wins over one that differs in case: "server" and "Server" each resolve, while
    // "SERVER" fits both and is ambiguous. "srv" is ambiguous even when typed exactly, because two
    // objects have that name. An escaped slash belongs to the name and does not split it, repeated
    // slashes count as one, and a quote that is never closed is taken as part of the name.
    const Case cases[] = {
        {root, "", "/"},
        {servers, "", "/Infrastructure/Servers"},
        {servers, "\"\"", "/Infrastructure/Servers"},
        {servers, "/", "/"},
        {servers, "..", "/Infrastructure"},
        {root, "..", "/"},
        {root, "../../Infrastructure/./Servers", "/Infrastructure/Servers"},
        {servers, "web\\/01", "/Infrastructure/Servers/web\\/01"},
        {servers, "WEB\\/01", "/Infrastructure/Servers/web\\/01"},
        {root, "//infrastructure///servers/", "/Infrastructure/Servers"},
        {root, "/Infrastructure/Servers/../srv", "ambiguous: srv #6 #7"},
        {root, "/Infrastructure/Nope/../Servers", "not found: Nope"},
        {root, "Infrastructure/server", "/Infrastructure/server"},
        {root, "Infrastructure/Server", "/Infrastructure/Server"},
        {root, "Infrastructure/SERVER", "ambiguous: SERVER #4 #5"},
        {root, "Infrastructure/\xc3\x84RGER", "/Infrastructure/\xc3\xa4rger"},
        {root, "\"/Infrastructure/router\\\\edge\"", "/Infrastructure/router\\\\edge"},
        {root, "\"Infrastructure", "not found: \"Infrastructure"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(resolve(c.location, c.text), c.expected) << c.text;
}

TEST_F(NavigatorTest, LookupFailureStopsResolution)
{
    tree.reachable = false;
    tree.serve();
    EXPECT_EQ(resolve({}, "Infrastructure/Servers"), "lookup: Could not connect to server");
    // Resolution ends at the failed top-level lookup: no second attempt, and no request for
    // Servers.
    EXPECT_EQ(tree.childrenRequests(0), 1);
}

TEST_F(NavigatorTest, PathToObjectWalksFirstReadableParents)
{
    ObjectPath path;
    ASSERT_TRUE(navigator.pathToObject(3, path).ok);
    EXPECT_EQ(locationText(path), "/Infrastructure/Servers/web\\/01");

    // A cycle: each names the other as parent.
    tree.add(20, "A", {21});
    tree.add(21, "B", {20});
    tree.serve();
    ASSERT_TRUE(navigator.pathToObject(20, path).ok);
    // From 20 the walk adds 21, whose only parent 20 is already in the path, so it ends with B on
    // top.
    EXPECT_EQ(locationText(path), "/B/A");

    // The first parent denied, the second readable; then a denied only parent.
    tree.add(30, "leaf", {2, 1});
    tree.denied = {2};
    tree.serve();
    ASSERT_TRUE(navigator.pathToObject(30, path).ok);
    // Parent 2 answers 403, so parent 1 takes its place on the same level, and Servers is missing
    // from the path.
    EXPECT_EQ(locationText(path), "/Infrastructure/leaf");
    tree.add(31, "orphan", {2});
    tree.serve();
    // An unreadable parent only shortens the path: the object then stands at the top, and the call
    // succeeds.
    ASSERT_TRUE(navigator.pathToObject(31, path).ok);
    EXPECT_EQ(locationText(path), "/orphan");

    ObjectPath untouched{tree.objects[1]};
    // Here the requested object itself is denied, which is a failure, and the record already in
    // `untouched` must remain.
    ObjectQuery query = navigator.pathToObject(2, untouched);
    EXPECT_FALSE(query.ok);
    EXPECT_EQ(query.httpStatus, 403);
    EXPECT_EQ(untouched.size(), 1u);
    EXPECT_EQ(navigator.pathToObject(999, untouched).httpStatus, 404);
}

TEST_F(NavigatorTest, PathsOfSeveralObjectsFetchEachParentOnce)
{
    tree.add(60, "srv", {2});
    tree.add(61, "srv", {70, 2}); // 70 is denied: tried once for both objects that name it
    tree.add(62, "srv", {70});
    tree.add(70, "hidden", {1});
    tree.denied = {70};
    tree.serve();
    // The four objects are passed as records and not fetched. 6 causes the request for 1, and 60
    // the one for 2, whose parent 1 is then known. 61 tries 70 in vain and goes on with the known
    // 2. 62 finds 70 already marked as unreadable, so it stays alone as "/srv" without a request.
    const std::vector<ObjectInfo> found = {tree.objects[6], tree.objects[60], tree.objects[61], tree.objects[62]};
    std::vector<ObjectPath> paths;
    ASSERT_TRUE(navigator.pathsOf(found, paths));
    std::vector<std::string> texts;
    for (const ObjectPath& path : paths)
        texts.push_back(locationText(path));
    EXPECT_EQ(texts, (std::vector<std::string>{"/Infrastructure/srv", "/Infrastructure/Servers/srv",
                                               "/Infrastructure/Servers/srv", "/srv"}));
    EXPECT_EQ(tree.objectRequests(), 3); // 1, 2 and 70
}

TEST_F(NavigatorTest, PathsOfSeveralObjectsShareOneRequestLimit)
{
    // Five objects with chains of parents of their own: each walk stops at 64 levels (63
    // requests) until the fifth gets the 4 requests left of 256.
    std::vector<ObjectInfo> found;
    for (uint32_t chain = 1; chain <= 5; ++chain)
    {
        // Bases 10000 apart give each chain its own ids, so no walk profits from parents fetched
        // by another.
        const uint32_t base = 10000 * chain;
        // 101 objects in a chain: the first four walks end at the depth limit and not at the top
        // of the chain.
        for (uint32_t id = base; id <= base + 100; ++id)
            tree.add(id, "n", id == base ? std::vector<uint32_t>{} : std::vector<uint32_t>{id - 1});
        found.push_back(tree.objects[base + 100]);
    }
    tree.serve();
    std::vector<ObjectPath> paths;
    ASSERT_TRUE(navigator.pathsOf(found, paths));
    EXPECT_EQ(tree.objectRequests(), 256);
    std::vector<size_t> sizes;
    for (const ObjectPath& path : paths)
        sizes.push_back(path.size());
    // The last path is the object and the 4 parents it could still fetch. Running out of requests
    // shortens a path but does not fail the call.
    EXPECT_EQ(sizes, (std::vector<size_t>{64, 64, 64, 64, 5}));
}

TEST_F(NavigatorTest, PathToObjectStopsAtSixtyFourLevels)
{
    for (uint32_t id = 1000; id < 1070; ++id)
        tree.add(id, "level-" + std::to_string(id),
                 id == 1000 ? std::vector<uint32_t>{} : std::vector<uint32_t>{id - 1});
    tree.serve();
    ObjectPath path;
    ASSERT_TRUE(navigator.pathToObject(1069, path).ok);
    ASSERT_EQ(path.size(), 64u);
    // The limit includes the object itself: 1069 - 63 = 1006, so the six levels from 1000 to 1005
    // are left out.
    EXPECT_EQ(path.front().id, 1006u);
    EXPECT_EQ(path.back().id, 1069u);
}

// A server's parent lists cannot make the walk send thousands of requests.
TEST_F(NavigatorTest, ParentWalkIsCappedPerLevelAndInAll)
{
    // None of these ids is in the tree, so each request for one fails and the next parent is
    // tried.
    std::vector<uint32_t> missing(2000);
    for (uint32_t i = 0; i < missing.size(); ++i)
        missing[i] = 100000 + i;
    tree.add(40, "many parents", missing);
    tree.serve();
    ObjectPath path;
    ASSERT_TRUE(navigator.pathToObject(40, path).ok);
    EXPECT_EQ(locationText(path), "/many parents");
    // One request for object 40, then 16 of its 2000 parents before the level is given up.
    EXPECT_EQ(tree.objectRequests(), 1 + 16);

    // Every level: fifteen missing parents, then the real one.
    for (uint32_t id = 2000; id < 2064; ++id)
    {
        std::vector<uint32_t> parents(missing.begin(), missing.begin() + 15);
        // The real parent is sixteenth in the list, the last position that the limit per level
        // still reaches.
        if (id > 2000)
            parents.push_back(id - 1);
        tree.add(id, "level-" + std::to_string(id), parents);
    }
    tree.serve();
    // Forgets the 17 requests of the first walk, so that the count below covers the second alone.
    tree.api.sent.clear();
    ASSERT_TRUE(navigator.pathToObject(2063, path).ok);
    EXPECT_EQ(tree.objectRequests(), 1 + 256);
    // Each level costs 16 requests, so 256 pay for 16 parents. With the object that makes 17, well
    // below the depth limit: here the requests end the walk.
    EXPECT_EQ(path.size(), 1u + 256 / 16);
    EXPECT_EQ(path.back().id, 2063u);
}

TEST_F(NavigatorTest, InterruptEndsTheWholeParentWalk)
{
    tree.add(50, "leaf", {100001, 100002, 100003, 100004, 1});
    tree.serve();
    bool interrupted = false;
    ObjectNavigator interruptible(
        tree.client, [] { return 0; },
        [&] {
            // Turns true after the third request (50, 100001, 100002) and then stays true,
            // although the count moves on in the second half of the test.
            interrupted = interrupted || tree.objectRequests() == 3;
            return interrupted;
        });
    ObjectPath untouched{tree.objects[1]};
    ObjectQuery query = interruptible.pathToObject(50, untouched);
    EXPECT_FALSE(query.ok);
    EXPECT_EQ(query.error, "Request cancelled");
    // 100003, 100004 and the readable parent 1 are no longer asked for.
    EXPECT_EQ(tree.objectRequests(), 3);
    EXPECT_EQ(untouched.size(), 1u);

    // The paths of several objects too.
    std::vector<ObjectPath> paths(1);
    // The check still says stop, so the walk for the first object ends after one parent request,
    // and the single empty path in `paths` is kept.
    EXPECT_FALSE(interruptible.pathsOf(std::vector<ObjectInfo>{tree.objects[3], tree.objects[50]}, paths));
    EXPECT_EQ(paths.size(), 1u);
}

TEST_F(NavigatorTest, RevalidateCutsBackToWhatTheServerKnows)
{
    ObjectPath location{tree.objects[1], tree.objects[2], tree.objects[3]};
    // Puts the children of 2 into the cache, so that the request count can later show whether
    // revalidate() emptied it.
    ASSERT_TRUE(navigator.children(2, nullptr));

    tree.reachable = false;
    tree.serve();
    // An unreachable server gives neither 403 nor 404, so the location keeps all three objects.
    EXPECT_FALSE(navigator.revalidate(location));
    EXPECT_EQ(location.size(), 3u);
    tree.reachable = true;
    tree.serve();
    // Still the one load from the start: revalidate() asks for objects, not for children lists.
    EXPECT_EQ(tree.childrenRequests(2), 1);
    ASSERT_TRUE(navigator.children(2, nullptr)); // the cache was emptied all the same
    EXPECT_EQ(tree.childrenRequests(2), 2);

    // False for a different reason this time: the deepest object answers, so there is nothing to
    // cut.
    EXPECT_FALSE(navigator.revalidate(location));
    tree.objects.erase(3);
    tree.denied = {2};
    tree.serve();
    // 3 now answers 404 and 2 answers 403; both are removed, and the walk stops at 1.
    EXPECT_TRUE(navigator.revalidate(location));
    EXPECT_EQ(locationText(location), "/Infrastructure");
    tree.objects.erase(1);
    tree.serve();
    // The last object is gone too, which leaves the empty path, the root, and still counts as a
    // cut.
    EXPECT_TRUE(navigator.revalidate(location));
    EXPECT_TRUE(location.empty());
}

} // namespace
