// SPDX-License-Identifier: Apache-2.0
// Access tokens kept per server in "sessions.json" in the per-user folder, usable for four hours.
#include "session/session_store.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include <sys/stat.h>

#include "terminal/interrupt.h"
#include "transport/web_api.h"
#include "util/files.h"
#include "util/json_numbers.h"
#include "util/user_files.h"

namespace {

constexpr const char* kSessionFileName = "sessions.json";
constexpr const char* kLockFileName = "sessions.json.lock";
// A file that is not a JSON object is kept under this name for the user to look at; later ones
// get ".damaged-2", ".damaged-3" and so on, up to this many copies.
constexpr const char* kDamagedSuffix = ".damaged";
constexpr int kMaxDamagedCopies = 100;
// Saves write to "sessions.json.tmp-XXXXXX" first and rename it into place.
constexpr const char* kTemporarySuffix = ".tmp-";
// The file holds a few tokens; a larger one is not read, whatever it holds.
constexpr size_t kFileSizeLimit = size_t{16} << 20;
// How long another run's hold on the file is waited for, and how often it is looked at.
constexpr std::chrono::milliseconds kLockWait{3000};
constexpr std::chrono::milliseconds kLockPoll{10};
// Ends the warning about a file that is not read.
constexpr const char* kLeftAlone = "; it is left as it is and no session is saved";

// Holds an exclusive lock on a file beside the session file for its lifetime, so that one
// run's read-modify-write of the file never interleaves with another's (each would otherwise
// write back what it read and lose what the other saved meanwhile). Without a lock file (a
// read-only folder) it locks nothing: nothing can be written there either. Other runs that
// hold the lock are waited for only while they make progress: a few seconds without a change
// to the session file end the wait, and so does Ctrl+C.
class SessionFileLock
{
public:
    enum class State
    {
        Held,        // or no lock file to hold
        Busy,        // another run held it for the whole wait
        Interrupted, // Ctrl+C ended the wait
    };

    SessionFileLock()
    {
        std::optional<std::string> path = userFilePath(kLockFileName);
        if (!path)
            return;
        m_file.emplace(*path);
        if (!m_file->isOpen())
            return;
        auto deadline = std::chrono::steady_clock::now() + kLockWait;
        const std::string sessionsPath = userFilePath(kSessionFileName).value_or(std::string());
        std::optional<FileVersion> seen = fileVersion(sessionsPath);
        for (LockFile::Attempt attempt; (attempt = m_file->tryLock()) != LockFile::Attempt::Locked;)
        {
            // Any other failure leaves the file unlocked, as without a lock file.
            if (attempt == LockFile::Attempt::Failed)
                return;
            // Any Ctrl+C of the current command, also one just before the wait began.
            if (interruptRequested())
            {
                m_state = State::Interrupted;
                return;
            }
            // Runs that save one after another (each replaces the file) are no run that hangs.
            if (std::optional<FileVersion> now = fileVersion(sessionsPath); now != seen)
            {
                seen = now;
                deadline = std::chrono::steady_clock::now() + kLockWait;
            }
            if (std::chrono::steady_clock::now() >= deadline)
            {
                m_state = State::Busy;
                return;
            }
            std::this_thread::sleep_for(kLockPoll);
        }
    }
    SessionFileLock(const SessionFileLock&) = delete;
    SessionFileLock& operator=(const SessionFileLock&) = delete;

    State state() const { return m_state; }

private:
    std::optional<LockFile> m_file;
    State m_state = State::Held;
};

JsonRef emptySessions()
{
    return JsonRef(json_object());
}

enum class FileState
{
    Read,      // the file's object, or no file at all
    LeftAlone, // a file is there that was not read: it must not be replaced
};

// The session file of this run once it was found one that must be left alone: later
// operations then leave it at once, without a second warning. Empty while there is none.
std::string leftAlonePath;

// Marks the file as one this run leaves alone, saying why in `warning`.
FileState leaveAlone(const std::string& path, const std::string& reason, std::string* warning)
{
    leftAlonePath = path;
    if (warning)
        *warning = "session file " + path + " " + reason;
    return FileState::LeftAlone;
}

// Locks the file for one operation; false when the operation must leave the file alone: so
// found earlier in the run, held by another run for too long (said in `warning`, and so for the
// rest of the run), or the wait ended by Ctrl+C.
bool lockForOperation(const SessionFileLock& lock, std::string* warning)
{
    switch (lock.state())
    {
    case SessionFileLock::State::Held:
        return true;
    case SessionFileLock::State::Busy:
        if (std::optional<std::string> path = userFilePath(kSessionFileName))
            leaveAlone(*path, std::string("is locked by another run") + kLeftAlone, warning);
        return false;
    case SessionFileLock::State::Interrupted:
        return false;
    }
    return false;
}

enum class TextRead
{
    Read,
    Missing,
    Unreadable, // errno tells why
    TooLarge,
};

// Reads the whole file unless it is larger than the limit. `error`: the errno of a failed read.
TextRead readBoundedText(const std::string& path, std::string& text, int& error)
{
    FileHandle file = openFile(path, "rb");
    error = errno;
    if (!file)
        return error == ENOENT ? TextRead::Missing : TextRead::Unreadable;
    struct stat info;
    if (fstat(fileno(file.get()), &info) != 0)
    {
        error = errno;
        return TextRead::Unreadable;
    }
    if (static_cast<uintmax_t>(info.st_size) > kFileSizeLimit)
        return TextRead::TooLarge;
    // The file can grow after the look at its size: stop one block past the limit.
    text.clear();
    text.reserve(static_cast<size_t>(info.st_size));
    char block[65536];
    size_t count;
    while ((count = std::fread(block, 1, sizeof(block), file.get())) > 0)
    {
        text.append(block, count);
        if (text.size() > kFileSizeLimit)
            return TextRead::TooLarge;
    }
    error = errno;
    return std::ferror(file.get()) ? TextRead::Unreadable : TextRead::Read;
}

// Moves a damaged file to the first free name of ".damaged", ".damaged-2", ... so that no
// earlier copy is overwritten. The name it went to; nothing when it could not be moved.
std::optional<std::string> moveAside(const std::string& path)
{
    for (int number = 1; number <= kMaxDamagedCopies; ++number)
    {
        std::string keptPath = path + kDamagedSuffix + (number == 1 ? "" : "-" + std::to_string(number));
        // The lock keeps other runs from taking the name between the look and the move.
        if (pathMayExist(keptPath))
            continue;
        if (!replaceFile(path, keptPath))
            return std::nullopt;
        return keptPath;
    }
    return std::nullopt;
}

// The file's object; an empty one when there is no file. A file that holds no JSON object is
// moved aside (with a warning). One that cannot be read, is above the size limit or cannot be
// moved aside is left alone for the rest of the run (with a warning): what it holds is unknown,
// so nothing may replace it.
FileState loadFile(JsonRef& sessions, std::string* warning)
{
    sessions = emptySessions();
    std::optional<std::string> path = userFilePath(kSessionFileName);
    if (!path)
        return FileState::Read;
    if (*path == leftAlonePath)
        return FileState::LeftAlone;
    tightenPermissions(*path, S_IRUSR | S_IWUSR);
    std::string text;
    int error = 0;
    switch (readBoundedText(*path, text, error))
    {
    case TextRead::Missing:
        return FileState::Read;
    case TextRead::Unreadable:
        return leaveAlone(*path, std::string("cannot be read (") + std::strerror(error) + ")" + kLeftAlone, warning);
    case TextRead::TooLarge:
        return leaveAlone(*path, std::string("is larger than 16 MiB") + kLeftAlone, warning);
    case TextRead::Read:
        break;
    }
    if (text.empty())
        return FileState::Read;
    JsonRef parsed(json_loadb(text.data(), text.size(), 0, nullptr));
    if (json_is_object(parsed.get()))
    {
        sessions = std::move(parsed);
        return FileState::Read;
    }
    // Kept rather than overwritten by the next save, so whatever damaged it can be looked into.
    std::optional<std::string> keptPath = moveAside(*path);
    if (!keptPath)
        return leaveAlone(*path, std::string("is damaged and cannot be moved aside") + kLeftAlone, warning);
    if (warning)
        *warning = "session file " + *path + " was damaged and has been moved to " + *keptPath;
    return FileState::Read;
}

// Removes what saves killed before their rename left behind. Only called under the lock, when
// no other save can be in progress.
void removeLeftoverTemporaryFiles(const std::string& path)
{
    removeFilesStartingWith(path + kTemporarySuffix);
}

} // namespace

namespace SessionStore {

JsonRef load(std::string* warning)
{
    JsonRef sessions;
    loadFile(sessions, warning);
    return sessions;
}

namespace {

bool isExpired(const json_t* entry, int64_t now)
{
    // Compared as savedAt > now - lifetime: a huge "savedAt" from the file cannot overflow.
    return readJsonInt64(entry, "savedAt") <= now - kTokenLifetimeSeconds;
}

// Every run against a new address adds an entry; without this the file would only grow.
// Members that are no entry at all are not ours to judge and stay.
void removeExpiredEntries(json_t* sessions, int64_t now)
{
    const char* key;
    json_t* entry;
    void* next;
    json_object_foreach_safe(sessions, next, key, entry)
    {
        if (json_is_object(entry) && isExpired(entry, now))
            json_object_del(sessions, key);
    }
}

} // namespace

bool save(const json_t* sessions)
{
    std::optional<std::string> path = userFilePath(kSessionFileName);
    if (!path)
        return false;
    std::unique_ptr<char, JsonTextDeleter> text(json_dumps(sessions, JSON_INDENT(2)));
    if (!text)
        return false;
    removeLeftoverTemporaryFiles(*path);
    TemporaryFile file(*path, kTemporarySuffix);
    return file.isOpen() && file.writeAll(text.get(), std::char_traits<char>::length(text.get())) &&
           file.replace(*path);
}

bool isLeftAlone()
{
    std::optional<std::string> path = userFilePath(kSessionFileName);
    return path && *path == leftAlonePath;
}

bool getToken(const std::string& baseUrl, std::string& token, int64_t now, std::string* warning, std::string* user,
              int64_t* savedAt)
{
    // A file left alone is not waited for again.
    if (isLeftAlone())
        return false;
    SessionFileLock lock;
    if (!lockForOperation(lock, warning))
        return false;
    JsonRef sessions;
    if (loadFile(sessions, warning) != FileState::Read)
        return false;
    const json_t* entry = json_object_get(sessions.get(), baseUrl.c_str());
    if (!json_is_object(entry))
        return false;
    const json_t* savedToken = json_object_get(entry, "token");
    const std::string_view text(json_string_value(savedToken) ? json_string_value(savedToken) : "",
                                json_string_length(savedToken));
    // A token too long to send is as good as none: it would make every request fail. An empty
    // one would be sent as no token at all.
    if (!text.empty() && text.size() <= WebApi::kTokenSizeLimit && !isExpired(entry, now))
    {
        // Sent in a header as it is: one that could end the header must never leave the file.
        if (isBearerTokenSyntax(text))
        {
            token = text;
            if (user)
            {
                // Anything but text says nothing about whose token it is.
                const json_t* savedUser = json_object_get(entry, "user");
                *user = json_is_string(savedUser)
                            ? std::string(json_string_value(savedUser), json_string_length(savedUser))
                            : std::string();
            }
            if (savedAt)
                *savedAt = readJsonInt64(entry, "savedAt");
            return true;
        }
        if (warning)
            *warning = "saved session for " + baseUrl + " has an invalid token and was removed";
    }
    json_object_del(sessions.get(), baseUrl.c_str());
    removeExpiredEntries(sessions.get(), now);
    save(sessions.get());
    return false;
}

bool putToken(const std::string& baseUrl, const std::string& token, int64_t now, std::string* warning,
              const std::string& user)
{
    // A file left alone is not waited for again.
    if (isLeftAlone())
        return false;
    SessionFileLock lock;
    if (!lockForOperation(lock, warning))
        return false;
    JsonRef sessions;
    if (loadFile(sessions, warning) != FileState::Read)
        return false;
    json_t* entry = json_object();
    json_object_set_new(entry, "token", json_string(token.c_str()));
    json_object_set_new(entry, "savedAt", json_integer(now));
    // Added after the two members every version reads. A name that is no valid UTF-8 cannot
    // have signed in, so it never comes here; were it to, the entry would just not say.
    if (!user.empty())
    {
        if (json_t* name = json_stringn(user.data(), user.size()))
            json_object_set_new(entry, "user", name);
    }
    json_object_set_new(sessions.get(), baseUrl.c_str(), entry);
    removeExpiredEntries(sessions.get(), now);
    return save(sessions.get());
}

bool remove(const std::string& baseUrl, std::string* warning)
{
    // A file left alone is not waited for again.
    if (isLeftAlone())
        return false;
    SessionFileLock lock;
    if (!lockForOperation(lock, warning))
        return false;
    JsonRef sessions;
    if (loadFile(sessions, warning) != FileState::Read)
        return false;
    if (json_object_del(sessions.get(), baseUrl.c_str()) != 0)
        return true;
    removeExpiredEntries(sessions.get(), std::time(nullptr));
    return save(sessions.get());
}

} // namespace SessionStore
