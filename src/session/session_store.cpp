// Access tokens kept per server in "sessions.json" in the per-user folder, usable for four hours.
#include "session/session_store.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "transport/api_client.h"
#include "util/files.h"
#include "util/json_numbers.h"
#include "util/user_files.h"

namespace {

constexpr const char* kSessionFileName = "sessions.json";
constexpr const char* kLockFileName = "sessions.json.lock";

// A freshly created temporary file that disappears again unless it was renamed into place.
class TemporaryFile
{
public:
    explicit TemporaryFile(const std::string& besidePath) : m_path(besidePath + ".XXXXXX")
    {
        m_fd = mkstemp(m_path.data());
        // mkstemp already uses 0600 on glibc; say so explicitly rather than rely on it.
        if (m_fd >= 0 && fchmod(m_fd, S_IRUSR | S_IWUSR) != 0)
            discard();
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() { discard(); }

    bool isOpen() const { return m_fd >= 0; }

    bool writeAll(const char* data, size_t size)
    {
        while (size > 0)
        {
            ssize_t written = ::write(m_fd, data, size);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return false;
            data += written;
            size -= static_cast<size_t>(written);
        }
        return true;
    }

    // Closes the file and moves it over `target`; false (and the file gone) on any failure.
    bool replace(const std::string& target)
    {
        int fd = std::exchange(m_fd, -1);
        if (::close(fd) != 0 || std::rename(m_path.c_str(), target.c_str()) != 0)
        {
            ::unlink(m_path.c_str());
            m_path.clear();
            return false;
        }
        m_path.clear();
        return true;
    }

private:
    void discard()
    {
        if (m_fd < 0)
            return;
        ::close(std::exchange(m_fd, -1));
        ::unlink(m_path.c_str());
    }

    std::string m_path;
    int m_fd = -1;
};

// Holds an exclusive lock on a file beside the session file for its lifetime, so that one
// run's read-modify-write of the file never interleaves with another's (each would otherwise
// write back what it read and lose what the other saved meanwhile). Without a lock file (a
// read-only folder) it locks nothing: nothing can be written there either.
class SessionFileLock
{
public:
    SessionFileLock()
    {
        std::optional<std::string> path = userFilePath(kLockFileName);
        if (!path)
            return;
        m_fd = ::open(path->c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
        while (m_fd >= 0 && flock(m_fd, LOCK_EX) != 0 && errno == EINTR)
        {
        }
    }
    ~SessionFileLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    SessionFileLock(const SessionFileLock&) = delete;
    SessionFileLock& operator=(const SessionFileLock&) = delete;

private:
    int m_fd = -1;
};

JsonRef emptySessions()
{
    return JsonRef(json_object());
}

enum class FileState
{
    Read,       // the file's object, or no file at all
    Unreadable, // a file is there but could not be read
};

// The file's object; an empty one when there is no file or it holds no object.
FileState loadFile(JsonRef& sessions)
{
    sessions = emptySessions();
    std::optional<std::string> path = userFilePath(kSessionFileName);
    if (!path)
        return FileState::Read;
    std::optional<std::string> text = readFileText(*path);
    struct stat info;
    if (!text)
        return stat(path->c_str(), &info) != 0 && errno == ENOENT ? FileState::Read : FileState::Unreadable;
    JsonRef parsed(json_loads(text->c_str(), 0, nullptr));
    if (json_is_object(parsed.get()))
        sessions = std::move(parsed);
    return FileState::Read;
}

} // namespace

namespace SessionStore {

JsonRef load()
{
    JsonRef sessions;
    loadFile(sessions);
    return sessions;
}

bool save(const json_t* sessions)
{
    std::optional<std::string> path = userFilePath(kSessionFileName);
    if (!path)
        return false;
    std::unique_ptr<char, JsonTextDeleter> text(json_dumps(sessions, JSON_INDENT(2)));
    if (!text)
        return false;
    TemporaryFile file(*path);
    return file.isOpen() && file.writeAll(text.get(), std::char_traits<char>::length(text.get())) &&
           file.replace(*path);
}

bool getToken(const std::string& baseUrl, std::string& token, int64_t now)
{
    SessionFileLock lock;
    JsonRef sessions = load();
    const json_t* entry = json_object_get(sessions.get(), baseUrl.c_str());
    if (!json_is_object(entry))
        return false;
    const json_t* savedToken = json_object_get(entry, "token");
    // Compared as savedAt > now - lifetime: a huge "savedAt" from the file cannot overflow.
    // A token too long to send is as good as none: it would make every request fail.
    if (json_is_string(savedToken) && json_string_length(savedToken) <= ApiClient::kTokenSizeLimit &&
        readJsonInt64(entry, "savedAt") > now - kTokenLifetimeSeconds)
    {
        token = json_string_value(savedToken);
        return true;
    }
    json_object_del(sessions.get(), baseUrl.c_str());
    save(sessions.get());
    return false;
}

bool putToken(const std::string& baseUrl, const std::string& token, int64_t now)
{
    SessionFileLock lock;
    JsonRef sessions = load();
    json_t* entry = json_object();
    json_object_set_new(entry, "token", json_string(token.c_str()));
    json_object_set_new(entry, "savedAt", json_integer(now));
    json_object_set_new(sessions.get(), baseUrl.c_str(), entry);
    return save(sessions.get());
}

bool remove(const std::string& baseUrl)
{
    SessionFileLock lock;
    JsonRef sessions;
    if (loadFile(sessions) != FileState::Read)
        return false;
    return json_object_del(sessions.get(), baseUrl.c_str()) != 0 || save(sessions.get());
}

} // namespace SessionStore
