// SPDX-License-Identifier: Apache-2.0
// Files, folders and locks on POSIX systems (see files.h).
#include "util/files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// Wraps POSIX calls so that callers get a bool, an optional or an enum instead of raw return
// codes. A private file is written by constructing TemporaryFile, checking isOpen, calling
// writeAll and then replace, which closes the descriptor and renames the file; an object destroyed
// earlier removes its file through discard. LockFile also owns one descriptor, and the flock taken
// by tryLock ends when the destructor closes it. In both classes kNoHandle in m_handle means there
// is nothing to close.
const char kPathSeparator = '/';

FileHandle openFile(const std::string& path, const char* mode)
{
    // "e": the descriptor is closed in child processes.
    return FileHandle(std::fopen(path.c_str(), (std::string(mode) + "e").c_str()));
}

bool readStreamLine(FILE* stream, std::string& line)
{
    char* raw = nullptr;
    size_t capacity = 0;
    ssize_t length = getline(&raw, &capacity, stream);
    // getline may allocate even when it fails, so the buffer gets its owner before the length is
    // looked at.
    std::unique_ptr<char, decltype(&std::free)> buffer(raw, &std::free);
    if (length < 0)
        return false;
    line.assign(raw, static_cast<size_t>(length));
    return true;
}

bool createDirectoryTree(const std::string& path, mode_t mode)
{
    if (path.empty())
        return false;
    // The search starts at 1 to skip the root slash, which would give an empty level: "/a/b" makes
    // "/a", then "/a/b" once find returns npos.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1))
    {
        std::string level = path.substr(0, slash);
        if (mkdir(level.c_str(), mode) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            break;
    }
    // EEXIST also comes from a plain file, so the finished path is checked; stat follows links, so
    // a link to a folder counts.
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

void tightenPermissions(const std::string& path, mode_t allowed)
{
    struct stat info;
    // lstat looks at a link itself, while the chmod below would follow it to its target.
    if (lstat(path.c_str(), &info) != 0 || info.st_uid != geteuid() ||
        !(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)))
        return;
    mode_t mode = info.st_mode & 07777;
    if ((mode & ~allowed) != 0)
        chmod(path.c_str(), mode & allowed);
}

bool pathMayExist(const std::string& path)
{
    struct stat info;
    // Only ENOENT counts as absence; a folder that may not be searched, for example, gives true.
    return lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

bool replaceFile(const std::string& from, const std::string& to)
{
    // rename works only within one file system, which is why TemporaryFile makes its file beside
    // the target.
    return std::rename(from.c_str(), to.c_str()) == 0;
}

void removeFilesStartingWith(const std::string& pathPrefix)
{
    const size_t slash = pathPrefix.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : pathPrefix.substr(0, slash);
    // Without a slash, npos + 1 wraps to 0 and the whole text is the prefix; "logs/run-" splits
    // into "logs" and "run-".
    const std::string prefix = pathPrefix.substr(slash + 1);
    std::unique_ptr<DIR, int (*)(DIR*)> directory(opendir(folder.c_str()), &closedir);
    if (!directory)
        return;
    while (const dirent* entry = readdir(directory.get()))
    {
        if (std::string_view(entry->d_name).starts_with(prefix))
            unlinkat(dirfd(directory.get()), entry->d_name, 0);
    }
}

std::optional<FileVersion> fileVersion(const std::string& path)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return FileVersion{static_cast<uint64_t>(info.st_ino), static_cast<int64_t>(info.st_mtim.tv_sec),
                       static_cast<int64_t>(info.st_mtim.tv_nsec)};
}

TemporaryFile::TemporaryFile(const std::string& besidePath, const char* suffix) : m_path(besidePath + suffix + "XXXXXX")
{
    // mkostemp overwrites the six X in m_path itself, so m_path then holds the real name that
    // replace and discard need.
    int fd = mkostemp(m_path.data(), O_CLOEXEC);
    if (fd < 0)
        return;
    m_handle = fd;
    // mkstemp already uses 0600 on glibc; say so explicitly rather than rely on it.
    if (fchmod(fd, S_IRUSR | S_IWUSR) != 0)
        discard();
}

bool TemporaryFile::writeAll(const char* data, size_t size)
{
    while (size > 0)
    {
        // write may take only part of the data, so the pointer and the size move on by what was
        // taken.
        ssize_t written = ::write(static_cast<int>(m_handle), data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

bool TemporaryFile::replace(const std::string& target)
{
    // Giving up the handle first turns the destructor's discard into a no-op, so the descriptor is
    // not closed twice.
    int fd = static_cast<int>(std::exchange(m_handle, kNoHandle));
    // close can report a delayed write error; the rename is then skipped and the target keeps its
    // old content.
    if (::close(fd) != 0 || !replaceFile(m_path, target))
    {
        ::unlink(m_path.c_str());
        m_path.clear();
        return false;
    }
    m_path.clear();
    return true;
}

void TemporaryFile::discard()
{
    if (m_handle == kNoHandle)
        return;
    ::close(static_cast<int>(std::exchange(m_handle, kNoHandle)));
    ::unlink(m_path.c_str());
}

LockFile::LockFile(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
    if (fd >= 0)
        m_handle = fd;
}

LockFile::~LockFile()
{
    if (m_handle != kNoHandle)
        ::close(static_cast<int>(m_handle));
}

LockFile::Attempt LockFile::tryLock()
{
    if (m_handle == kNoHandle)
        return Attempt::Failed;
    // flock belongs to the open file, so a second LockFile on the same path is refused even within
    // one process.
    if (flock(static_cast<int>(m_handle), LOCK_EX | LOCK_NB) == 0)
        return Attempt::Locked;
    return errno == EWOULDBLOCK || errno == EINTR ? Attempt::Busy : Attempt::Failed;
}

RegularFileRead readRegularFile(const std::string& path, size_t limit, std::string& text, int& error)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
    {
        error = errno;
        return RegularFileRead::Unreadable;
    }
    struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info;
    // fstat asks about the open descriptor, so the file that is checked is the one that is read,
    // even if the path changes meanwhile.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return RegularFileRead::NotRegular;
    if (static_cast<uintmax_t>(info.st_size) > limit)
        return RegularFileRead::TooLarge;
    text.clear();
    char block[65536];
    while (true)
    {
        const ssize_t count = ::read(fd, block, sizeof(block));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
        {
            error = errno;
            return RegularFileRead::Unreadable;
        }
        if (count == 0)
            return RegularFileRead::Read;
        text.append(block, static_cast<size_t>(count));
        // It may have grown since the look at its size.
        if (text.size() > limit)
            return RegularFileRead::TooLarge;
    }
}
