// SPDX-License-Identifier: Apache-2.0
// The session file against a private APPDATA folder: lookup, expiry, clean-up, format and safety.
#include "session/session_store.h"

#include "terminal/interrupt.h"
#include "terminal/interrupt_test_support.h"
#include "util/files.h"
#include "util/test_support.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// Passed as `now` to the operations that take a time, so expiry comes out the same whatever the
// clock says. The oldest live "savedAt" is then 1699985601, one second above kNow - 14400.
constexpr int64_t kNow = 1700000000;
const std::string kServer = "https://srv.example:8443";

// Gives each test its own APPDATA folder and raw access to the session file, so that tests can
// compare exact bytes, names and times. The store remembers a file left alone by its path for the
// whole process; tests that share a process therefore depend on each having a different path.
class SessionFile : public testing::Test
{
protected:
    fs::path folder() const { return m_appData.userFolder(); }
    fs::path file() const { return folder() / "sessions.json"; }

    // Puts the bytes in place without the store, replacing what was there. The folder is made
    // first because no save may have made it yet. The unnamed stream closes at the end of its
    // statement, so the content is on disk when the store reads it.
    void writeFile(const std::string& content)
    {
        fs::create_directories(folder());
        std::ofstream(file(), std::ios::binary) << content;
    }

    // Nothing for a missing file, an empty string for an empty one. Inserting an empty buffer sets
    // the fail bit of `text`, but str() still returns the empty string.
    std::optional<std::string> readFile() const
    {
        std::ifstream in(file(), std::ios::binary);
        if (!in)
            return std::nullopt;
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Throws when the folder does not exist, so call it only after a write or a save has made it.
    std::set<std::string> fileNames() const
    {
        std::set<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder()))
            names.insert(entry.path().filename().string());
        return names;
    }

    // Sets the file's modification time far into the past, so any rewrite shows.
    void ageFile()
    {
        // File times may count from another epoch than system time, hence the conversion here and
        // back in modificationTime().
        fs::last_write_time(file(), fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(kAged)));
    }

    // Rounded down to whole seconds, so that the time set by ageFile() compares equal whatever
    // precision the file system keeps beyond that.
    std::chrono::seconds modificationTime() const
    {
        return std::chrono::floor<std::chrono::seconds>(
            fs::file_time_type::clock::to_sys(fs::last_write_time(file())).time_since_epoch());
    }
    static constexpr std::chrono::seconds kAged{1000000000};

    TemporaryAppData m_appData;
    // Refers into m_appData, so it must stay declared after it.
    const fs::path& m_root = m_appData.root();
};

// Both arguments are raw JSON text, which lets a case pass a quoted string, `true` or a real
// number. entry("3") gives one server with "savedAt": 3 and the token "tok". It is on one line,
// unlike what the store writes, so a rewrite also shows in the bytes.
std::string entry(const std::string& savedAt, const std::string& token = "\"tok\"")
{
    return "{\"" + kServer + "\": {\"token\": " + token + ", \"savedAt\": " + savedAt + "}}";
}

struct LookupCase
{
    // Becomes part of the test's name, so it must be unique in its table and hold only letters and
    // digits.
    const char* name;
    std::string content;
    std::optional<std::string> token;     // nothing: no usable token
    std::optional<std::string> fileAfter; // nothing: the file is left as it was
};

// An entry that is dropped leaves an empty object behind, as jansson writes it.
const std::string kDropped = "{}";

// The limit is exact: with a lifetime of 14400, an entry saved at kNow - 14400 is dropped and one
// saved a second later serves. A "savedAt" that reads as 0 or 1 lies far below the limit and is
// dropped too. Where the server has no object entry, getToken returns before its clean-up, so
// "OtherServerOnly" keeps even an expired entry. The strings used here must be defined above the
// table, as they are initialized in order of definition.
const LookupCase kLookupCases[] = {
    {"Fresh", entry(std::to_string(kNow - 100)), "tok", std::nullopt},
    {"OneSecondShortOfFourHours", entry(std::to_string(kNow - 14399)), "tok", std::nullopt},
    {"ExactlyFourHours", entry(std::to_string(kNow - 14400)), std::nullopt, kDropped},
    {"DecimalString", entry("\"" + std::to_string(kNow - 10) + "\""), "tok", std::nullopt},
    {"HexString", entry("\"0x6553F0F6\""), "tok", std::nullopt}, // kNow - 10
    {"StringWithTrailingText", entry("\"1699999990 s\""), "tok", std::nullopt},
    {"TrueCountsAsOne", entry("true"), std::nullopt, kDropped},
    {"RealCountsAsZero", entry("1699999990.0"), std::nullopt, kDropped},
    {"HugeStringDoesNotWrapAround", entry("\"99999999999999999999999\""), "tok", std::nullopt},
    {"MissingSavedAt", "{\"" + kServer + "\": {\"token\": \"tok\"}}", std::nullopt, kDropped},
    {"NumericToken", entry(std::to_string(kNow), "42"), std::nullopt, kDropped},
    {"MissingToken", "{\"" + kServer + "\": {\"savedAt\": " + std::to_string(kNow) + "}}", std::nullopt, kDropped},
    {"LongestToken", entry(std::to_string(kNow), "\"" + std::string(8168, 't') + "\""), std::string(8168, 't'),
     std::nullopt},
    // Sent with every request, it would make each of them fail: signing in again replaces it.
    {"TokenTooLong", entry(std::to_string(kNow), "\"" + std::string(8169, 't') + "\""), std::nullopt, kDropped},
    // It would be sent as no token at all.
    {"EmptyToken", entry(std::to_string(kNow), "\"\""), std::nullopt, kDropped},
    {"MemberNotAnObject", "{\"" + kServer + "\":\"tok\"}", std::nullopt, std::nullopt},
    {"OtherServerOnly", "{\"https://other\":{\"token\":\"o\",\"savedAt\":1}}", std::nullopt, std::nullopt},
    // Other servers' live entries are written back as read; their expired ones go as well.
    {"StaleEntryBesideOthers",
     "{\"https://a\":{\"token\":\"a\",\"savedAt\":\"" + std::to_string(kNow - 14399) +
         "\",\"note\":[1,{\"x\":null}]},\"https://old\":{\"token\":\"o\",\"savedAt\":" + std::to_string(kNow - 14400) +
         "},\"" + kServer + "\":{\"token\":\"tok\",\"savedAt\":7},\"https://b\":\"kept\"}",
     std::nullopt,
     "{\n  \"https://a\": {\n    \"token\": \"a\",\n    \"savedAt\": \"" + std::to_string(kNow - 14399) +
         "\",\n    \"note\": [\n      1,\n"
         "      {\n        \"x\": null\n      }\n    ]\n  },\n  \"https://b\": \"kept\"\n}"},
};

class TokenLookup : public SessionFile, public testing::WithParamInterface<LookupCase>
{
};

// Checks the result, the output argument and the file together, since a lookup may also rewrite
// the file.
TEST_P(TokenLookup, UsesOrDropsTheEntry)
{
    const LookupCase& c = GetParam();
    writeFile(c.content);
    ageFile();
    // A failed lookup must not touch the caller's token; this value would show it.
    std::string token = "unchanged";
    bool found = SessionStore::getToken(kServer, token, kNow);
    EXPECT_EQ(found, c.token.has_value());
    EXPECT_EQ(token, c.token.value_or("unchanged"));
    EXPECT_EQ(readFile(), c.fileAfter.value_or(c.content));
    // Equal bytes do not prove that nothing was written, so the time is checked too. The lookup
    // may tighten the file's mode, which leaves the modification time alone.
    if (!c.fileAfter)
    {
        EXPECT_EQ(modificationTime(), kAged);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TokenLookup, testing::ValuesIn(kLookupCases),
                         [](const testing::TestParamInfo<LookupCase>& info) { return info.param.name; });

TEST_F(SessionFile, NoFileMeansNoTokenAndNoFileWritten)
{
    std::string token;
    EXPECT_FALSE(SessionStore::getToken(kServer, token, kNow));
    // The missing entry ends the lookup before it gets to save(), so no empty session file
    // appears.
    EXPECT_FALSE(fs::exists(file()));
}

// The exact text of a save: indented by 2, members in the order they were added, no final line end
// and no "user", as none is given.
const std::string kNewEntryOnly =
    "{\n  \"" + kServer + "\": {\n    \"token\": \"new-token\",\n    \"savedAt\": " + std::to_string(kNow) + "\n  }\n}";

struct SaveCase
{
    const char* name;
    // No file and an empty file both load as an empty object; the empty one is not treated as
    // damaged and moved aside.
    std::optional<std::string> before; // nothing: no file yet
    std::string after;
};

const SaveCase kSaveCases[] = {
    {"NoFile", std::nullopt, kNewEntryOnly},
    {"EmptyFile", "", kNewEntryOnly},
    {"ReplacesOwnEntryInPlace",
     "{\"https://a\":{\"token\":\"a\",\"savedAt\":\"" + std::to_string(kNow) + "\",\"extra\":true}," +
         entry("3").substr(1, entry("3").size() - 2) + ",\"https://z\":[]}",
     "{\n  \"https://a\": {\n    \"token\": \"a\",\n    \"savedAt\": \"" + std::to_string(kNow) +
         "\",\n    \"extra\": true\n  },\n  \"" + kServer + "\": {\n    \"token\": \"new-token\",\n    \"savedAt\": " +
         std::to_string(kNow) + "\n  },\n  \"https://z\": []\n}"},
    // Entries of servers not used for four hours or more are gone with the next save.
    {"DropsExpiredEntries",
     "{\"https://gone\":{\"token\":\"g\",\"savedAt\":" + std::to_string(kNow - 14400) +
         "},\"https://undated\":{\"token\":\"u\"},\"https://kept\":{\"token\":\"k\",\"savedAt\":" +
         std::to_string(kNow - 14399) + "}}",
     "{\n  \"https://kept\": {\n    \"token\": \"k\",\n    \"savedAt\": " + std::to_string(kNow - 14399) +
         "\n  },\n  \"" + kServer + "\": {\n    \"token\": \"new-token\",\n    \"savedAt\": " + std::to_string(kNow) +
         "\n  }\n}"},
};

class TokenSave : public SessionFile, public testing::WithParamInterface<SaveCase>
{
};

TEST_P(TokenSave, WritesTheExactFileOwnerOnly)
{
    const SaveCase& c = GetParam();
    if (c.before)
    {
        writeFile(*c.before);
        // The old file starts out readable by everyone, so the owner-only check below fails if a
        // save carries the old mode over.
        fs::permissions(file(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                    fs::perms::others_read);
    }
    ASSERT_TRUE(SessionStore::putToken(kServer, "new-token", kNow));
    EXPECT_EQ(readFile(), c.after);
    expectOwnerOnlyFile(file());
    // Only the session file and its lock file are left behind: no temporary file.
    EXPECT_EQ(fileNames(), (std::set<std::string>{"sessions.json", "sessions.json.lock"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, TokenSave, testing::ValuesIn(kSaveCases),
                         [](const testing::TestParamInfo<SaveCase>& info) { return info.param.name; });

TEST_F(SessionFile, SavedTokenIsFoundAgainUntilItExpires)
{
    ASSERT_TRUE(SessionStore::putToken(kServer, "t1", kNow));
    std::string token;
    // Here the limit is kNow - 1, just below the saved time; one second later it equals the saved
    // time and the token is expired.
    EXPECT_TRUE(SessionStore::getToken(kServer, token, kNow + 14399));
    EXPECT_EQ(token, "t1");
    EXPECT_FALSE(SessionStore::getToken(kServer, token, kNow + 14400));
    // At kNow the token would be live again, so a failure here shows that the expired lookup
    // deleted the entry and did not just refuse it.
    EXPECT_FALSE(SessionStore::getToken(kServer, token, kNow));
}

// Entries name the user the token was issued to; entries saved before that still serve, as
// ones that do not say whose they are.
TEST_F(SessionFile, EntryTellsWhoseTokenItIs)
{
    const std::string savedAt = std::to_string(kNow - 100);
    // A "user" that is missing, empty or not text gives an empty name but never costs the token.
    const struct
    {
        const char* entry;
        const char* user;
    } cases[] = {
        {R"({"token": "tok", "savedAt": SAVED})", ""},
        {R"({"token": "tok", "savedAt": SAVED, "user": "bob"})", "bob"},
        {R"({"token": "tok", "savedAt": SAVED, "user": 42})", ""},
        {R"({"token": "tok", "savedAt": SAVED, "user": ""})", ""},
    };
    for (const auto& c : cases)
    {
        std::string entry = c.entry;
        // Until the placeholder is replaced by the number, the text is not valid JSON.
        entry.replace(entry.find("SAVED"), 5, savedAt);
        writeFile("{\"" + kServer + "\": " + entry + "}");
        std::string token;
        // Tells a name that was set to empty from one that was never set.
        std::string user = "unchanged";
        EXPECT_TRUE(SessionStore::getToken(kServer, token, kNow, nullptr, &user)) << c.entry;
        EXPECT_EQ(token, "tok") << c.entry;
        EXPECT_EQ(user, c.user) << c.entry;
    }
}

TEST_F(SessionFile, SavedUserComesAfterTheMembersOlderVersionsRead)
{
    // The name has a letter outside ASCII and quotes: the letter is written as plain UTF-8, the
    // quotes are escaped, and both must come back unchanged.
    ASSERT_TRUE(SessionStore::putToken(kServer, "t1", kNow, nullptr, "J\u00fcrg \"admin\""));
    EXPECT_EQ(readFile(), "{\n  \"" + kServer + "\": {\n    \"token\": \"t1\",\n    \"savedAt\": " +
                              std::to_string(kNow) + ",\n    \"user\": \"J\u00fcrg \\\"admin\\\"\"\n  }\n}");
    std::string token;
    std::string user;
    ASSERT_TRUE(SessionStore::getToken(kServer, token, kNow, nullptr, &user));
    EXPECT_EQ(user, "J\u00fcrg \"admin\"");
    // Saved again without a user (as an older version would), the entry no longer names one.
    ASSERT_TRUE(SessionStore::putToken(kServer, "t2", kNow));
    // `user` still holds the name from the lookup above, so the empty string below proves that it
    // was overwritten.
    ASSERT_TRUE(SessionStore::getToken(kServer, token, kNow, nullptr, &user));
    EXPECT_EQ(token, "t2");
    EXPECT_EQ(user, "");
}

TEST_F(SessionFile, RemoveRewritesOnlyWhenTheServerHadAnEntry)
{
    // remove() judges expiry by the clock, so the entries here are dated now.
    const std::string now = std::to_string(std::time(nullptr));
    const std::string content =
        "{\"https://other\":{\"token\":\"o\",\"savedAt\":" + now + "},\"https://old\":{\"token\":\"x\",\"savedAt\":1}}";
    writeFile(content);
    ageFile();
    SessionStore::remove(kServer);
    EXPECT_EQ(readFile(), content);
    EXPECT_EQ(modificationTime(), kAged);

    writeFile("{\"" + kServer + "\":{\"token\":\"t\",\"savedAt\":" + now + "}," + content.substr(1));
    SessionStore::remove(kServer);
    EXPECT_EQ(readFile(), "{\n  \"https://other\": {\n    \"token\": \"o\",\n    \"savedAt\": " + now + "\n  }\n}");
}

TEST_F(SessionFile, ConcurrentSavesKeepEveryEntry)
{
    // Every thread opens the lock file itself, so the threads exclude each other as runs do.
    constexpr int kThreads = 8;
    // 8 threads with 25 saves each make 200 different addresses. If two read-modify-write rounds
    // overlapped, the later write would lose the other's entry and the count would fall short. A
    // thread's wait starts afresh whenever the file is replaced, so steady saves by the others do
    // not time it out.
    constexpr int kSavesEach = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back([t] {
            for (int i = 0; i < kSavesEach; ++i)
            {
                std::string warning;
                EXPECT_TRUE(SessionStore::putToken("https://s" + std::to_string(t) + "-" + std::to_string(i), "t", kNow,
                                                   &warning))
                    << warning;
            }
        });
    }
    // load() takes no lock, so all saves must be over before the entries are counted.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(json_object_size(SessionStore::load().get()), size_t{kThreads * kSavesEach});
}

TEST_F(SessionFile, LockHeldByAnotherRunIsWaitedForAFewSecondsOnce)
{
    const std::string content = entry(std::to_string(kNow));
    writeFile(content);
    // Holds the lock until the test ends. Nothing changes the session file meanwhile, so the
    // deadline is never moved on.
    LockHeldElsewhere other(folder() / "sessions.json.lock");
    std::string token;
    std::string warning;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(SessionStore::getToken(kServer, token, kNow, &warning));
    const auto waited = std::chrono::steady_clock::now() - start;
    // The wait is 3000 ms; the bounds allow for timer tolerance below and a slow machine above.
    EXPECT_GE(waited, std::chrono::milliseconds(2900));
    EXPECT_LT(waited, std::chrono::milliseconds(6000));
    EXPECT_EQ(warning, "session file " + file().string() +
                           " is locked by another run; it is left as it is and no session is saved");
    // The rest of the run goes on without the file, at once and without a second warning.
    warning.clear();
    const auto later = std::chrono::steady_clock::now();
    // The first timeout marked the file as left alone, and each operation checks that before it
    // tries the lock. Otherwise these two calls would wait about 3 seconds each and miss the 500
    // ms bound.
    EXPECT_FALSE(SessionStore::putToken(kServer, "new", kNow, &warning));
    EXPECT_FALSE(SessionStore::remove(kServer, &warning));
    EXPECT_LT(std::chrono::steady_clock::now() - later, std::chrono::milliseconds(500));
    EXPECT_EQ(warning, "");
    EXPECT_EQ(readFile(), content);
}

// Runs that hold the lock one after another, each saving, are waited for however long it takes.
TEST_F(SessionFile, RunsThatKeepSavingAreWaitedFor)
{
    writeFile(entry(std::to_string(kNow)));
    // Held through a pointer so that the saver thread can let go of the lock while the main thread
    // is waiting for it.
    auto other = std::make_unique<LockHeldElsewhere>(folder() / "sessions.json.lock");
    std::thread saver([this, &other] {
        // Nine rounds of 500 ms hold the lock for about 4.5 seconds, longer than one wait of 3
        // seconds. The lookup succeeds only because each replaced file moves its deadline on.
        for (int i = 0; i < 9; ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            const std::string temporary = file().string() + ".new";
            std::ofstream(temporary) << entry(std::to_string(kNow));
            // Renaming swaps the file in one step, as a real save does. The content is the same
            // each time, so the change has to be seen from the file and not from its text.
            fs::rename(temporary, file());
        }
        other.reset();
    });
    std::string token;
    std::string warning;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(SessionStore::getToken(kServer, token, kNow, &warning));
    // More than the 3000 ms of a single wait, which proves that the deadline did move.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4000));
    saver.join();
    EXPECT_EQ(warning, "");
}

TEST_F(SessionFile, InterruptEndsTheWaitForTheLock)
{
    const std::string content = entry(std::to_string(kNow));
    writeFile(content);
    LockHeldElsewhere other(folder() / "sessions.json.lock");
    // Has to come before the thread starts: without a handler, Ctrl+C would end the test process.
    installInterruptHandler();
    std::thread presser([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        pressCtrlC();
    });
    std::string warning;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(SessionStore::putToken(kServer, "new", kNow, &warning));
    // The press comes after 200 ms and the lock is polled every 10 ms, so the call ends well
    // before the 3 seconds of a full wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    presser.join();
    // A request left standing would end the next wait for a lock in this process at once.
    resetInterrupts();
    EXPECT_EQ(warning, "");
    // Unlike a timeout, an interrupted wait does not mark the file, so a later operation may try
    // again.
    EXPECT_FALSE(SessionStore::isLeftAlone());
    EXPECT_EQ(readFile(), content);
}

TEST_F(SessionFile, EveryDamagedFileIsKeptAsideWithOneWarning)
{
    // Some of these do not parse, and the array parses but is no object; both count as damaged. In
    // the third text the "g" ends the \x01 escape, where a hex digit would have become part of it.
    const std::vector<std::string> contents = {"[{\"token\":\"tok\"}]", "token=tok", "\x01garbage{", "null",
                                               "{\"a\": 1"};
    for (size_t i = 0; i < contents.size(); ++i)
    {
        writeFile(contents[i]);
        // The first copy has no number and the second is "-2", so i = 4 gives ".damaged-5".
        const std::string kept = file().string() + ".damaged" + (i == 0 ? "" : "-" + std::to_string(i + 1));
        std::string token;
        std::string warning;
        EXPECT_FALSE(SessionStore::getToken(kServer, token, kNow, &warning));
        EXPECT_EQ(warning, "session file " + file().string() + " was damaged and has been moved to " + kept);
        EXPECT_FALSE(fs::exists(file()));

        warning.clear();
        // Moving the file aside does not mark it as left alone, so saving works again at once. The
        // next round overwrites this new file with damaged content.
        EXPECT_TRUE(SessionStore::putToken(kServer, "new", kNow, &warning));
        EXPECT_EQ(warning, "");
        EXPECT_TRUE(SessionStore::getToken(kServer, token, kNow, &warning));
        EXPECT_EQ(warning, "");
    }
    // No copy overwrote an earlier one.
    for (size_t i = 0; i < contents.size(); ++i)
    {
        std::ifstream kept(file().string() + ".damaged" + (i == 0 ? "" : "-" + std::to_string(i + 1)),
                           std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), contents[i]);
    }
}

// A file whose content is unknown is never replaced: no token is read from it, nothing is
// saved over it or removed from it, and the warning comes once for the run.
struct LeftAloneCase
{
    const char* name;
    // Makes the unreadable file at the given path; the folder above it already exists.
    std::function<void(const fs::path& file)> makeFile;
    std::string reason; // after "session file PATH "
};

class FileLeftAlone : public SessionFile, public testing::WithParamInterface<LeftAloneCase>
{
};

// The first lookup meets the bad file and warns. The three calls after it find it marked and fail
// without a warning, and the file must come through all four unchanged.
TEST_P(FileLeftAlone, IsNeitherUsedNorReplaced)
{
    const LeftAloneCase& c = GetParam();
    fs::create_directories(folder());
    c.makeFile(file());
    // A folder has no content to compare, so `before` stays empty and the last check only asks
    // that the folder is still there.
    const auto before = fs::is_directory(file()) ? std::nullopt : readFile();
    std::string token;
    std::string warning;
    EXPECT_FALSE(SessionStore::getToken(kServer, token, kNow, &warning));
    EXPECT_EQ(warning,
              "session file " + file().string() + " " + c.reason + "; it is left as it is and no session is saved");
    EXPECT_TRUE(SessionStore::isLeftAlone());
    warning.clear();
    EXPECT_FALSE(SessionStore::putToken(kServer, "new", kNow, &warning));
    EXPECT_FALSE(SessionStore::remove(kServer, &warning));
    EXPECT_FALSE(SessionStore::getToken(kServer, token, kNow, &warning));
    EXPECT_EQ(warning, "");
    if (before)
        EXPECT_EQ(readFile(), before);
    else
        EXPECT_TRUE(fs::is_directory(file()));
}

// The sessions of `head` (an object left open) padded to exactly `size` bytes.
std::string sessionsOfSize(std::string head, size_t size)
{
    // The added text around the padding takes 10 bytes: 8 for `,"pad":"` and 2 for `"}`. A head of
    // 50 bytes and a size of 100 thus get 40 letters. `head` must be at least 10 bytes shorter
    // than `size`, or the subtraction wraps around.
    return head + ",\"pad\":\"" + std::string(size - head.size() - 10, 'x') + "\"}";
}

// The last brace closes only the server's entry; sessionsOfSize() adds the one that closes the
// whole object.
const std::string kOtherServerOpen = "{\"https://other\":{\"token\":\"o\",\"savedAt\":1700000000}";

// One case for each way a file ends up left alone: too large, damaged with no free name, and not
// readable. The last reason is the C library's own text for the error, so it depends on platform
// and locale.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileLeftAlone,
    testing::Values(LeftAloneCase{"Above16MiB",
                                  [](const fs::path& file) {
                                      // One byte above the limit; the test below shows that
                                      // exactly 16 MiB is still read.
                                      std::ofstream(file, std::ios::binary)
                                          << sessionsOfSize(kOtherServerOpen, (size_t{16} << 20) + 1);
                                  },
                                  "is larger than 16 MiB"},
                    LeftAloneCase{"DamagedWithNoNameLeftAside",
                                  [](const fs::path& file) {
                                      std::ofstream(file, std::ios::binary) << "[damaged]";
                                      std::ofstream(file.string() + ".damaged") << "1";
                                      // Together with the plain ".damaged" these take all 100
                                      // names that moveAside() tries, so it finds none free and
                                      // the file has to stay where it is.
                                      for (int i = 2; i <= 100; ++i)
                                          std::ofstream(file.string() + ".damaged-" + std::to_string(i)) << i;
                                  },
                                  "is damaged and cannot be moved aside"},
                    LeftAloneCase{"Folder", [](const fs::path& file) { fs::create_directory(file); },
                                  "cannot be read (Is a directory)"}),
    [](const testing::TestParamInfo<LeftAloneCase>& info) { return std::string(info.param.name); });

TEST_F(SessionFile, FileOf16MiBIsRead)
{
    std::string head = entry(std::to_string(kNow));
    head.pop_back(); // the object stays open for a long member
    writeFile(sessionsOfSize(head, size_t{16} << 20));
    std::string token;
    std::string warning;
    EXPECT_TRUE(SessionStore::getToken(kServer, token, kNow, &warning));
    EXPECT_EQ(warning, "");
}

TEST_F(SessionFile, SaveRemovesTemporaryFilesOfKilledSaves)
{
    writeFile("{}");
    // Only names that begin with "sessions.json.tmp-" are leftovers, the bare prefix included. The
    // damaged copy and the unrelated file must survive the save.
    for (const char* name : {"sessions.json.tmp-Ab12Cd", "sessions.json.tmp-", "sessions.json.damaged", "other"})
        std::ofstream(folder() / name) << "x";
    ASSERT_TRUE(SessionStore::putToken(kServer, "t", kNow));
    EXPECT_EQ(fileNames(),
              (std::set<std::string>{"sessions.json", "sessions.json.lock", "sessions.json.damaged", "other"}));
}

TEST_F(SessionFile, WithoutAnyPerUserFolderNothingIsKept)
{
    // APPDATA naming a file: the folder cannot be made under it.
    std::ofstream(m_root / "plain-file") << "x";
    setEnvironmentVariable("APPDATA", (m_root / "plain-file").string());
    // The save has nowhere to write and fails, while the lookup and load() just find no sessions.
    EXPECT_FALSE(SessionStore::putToken(kServer, "t", kNow));
    std::string token;
    EXPECT_FALSE(SessionStore::getToken(kServer, token, kNow));
    EXPECT_TRUE(json_object_size(SessionStore::load().get()) == 0);
}

// Root may write anywhere, so the read-only case runs in a child that gives up root first.
TEST_F(SessionFile, ReadOnlyFolderKeepsTheOldFileAndReportsFailure)
{
    if (!kUnprivilegedChildren)
        GTEST_SKIP() << "needs POSIX modes and fork()";
    const std::string content = entry(std::to_string(kNow));
    writeFile(content);
    // The child runs as another user, so it needs the right to pass through the root folder to
    // reach the session file.
    fs::permissions(m_root, fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
    // Readable for others, or the child could not read the token; writable for nobody.
    fs::permissions(file(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // Set last, once the file is in place. Without write permission the child can create neither
    // the lock file nor a temporary file, so operations go on unlocked and reading still works.
    fs::permissions(folder(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                  fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    // Each step has its own exit code, so a failure tells which one went wrong: 11 for the lookup,
    // 12 for the save, 13 for the removal.
    const std::optional<int> code = exitCodeOfUnprivilegedChild([] {
        std::string token;
        if (!SessionStore::getToken(kServer, token, kNow) || token != "tok")
            return 11;
        if (SessionStore::putToken(kServer, "new", kNow))
            return 12;
        // The server has an entry, so the removal needs a rewrite and must report that it failed.
        if (SessionStore::remove(kServer))
            return 13;
        return 0;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(readFile(), content);
    // Just the session file: no lock file and no temporary file were left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 1);
}

} // namespace
