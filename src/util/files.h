// SPDX-License-Identifier: Apache-2.0
// File, stream and directory helpers; the platform's own calls live in files_posix.cpp and
// files_windows.cpp behind this header.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

struct FileCloser
{
    void operator()(FILE* file) const { std::fclose(file); }
};
// An open stdio file, closed when the handle goes.
using FileHandle = std::unique_ptr<FILE, FileCloser>;

// What the platform puts between the levels of a path it makes: '/', or '\\' on Windows.
extern const char kPathSeparator;

// Opens a file by its UTF-8 path with an fopen mode ("rb", "r"); the file is not passed on to
// child processes. Null on failure, with errno set.
FileHandle openFile(const std::string& path, const char* mode);

enum class RegularFileRead
{
    Read,
    Unreadable, // errno tells why
    NotRegular, // a folder, a FIFO, a device
    TooLarge,
};

// Reads the file into `text` when it is a regular file of at most `limit` bytes. Opening does
// not wait (a FIFO would block until someone writes to it), and whatever was opened is looked
// at before it is read. `error`: the errno of a failed open or read.
RegularFileRead readRegularFile(const std::string& path, size_t limit, std::string& text, int& error);

// The whole file as text, or nothing when it cannot be read.
std::optional<std::string> readFileText(const std::string& path);

// Everything left in the stream, read in blocks until its end.
std::string readWholeStream(FILE* stream);

// One line of any length, line end included; false at the end of the stream or on an error.
bool readStreamLine(FILE* stream, std::string& line);

// Creates every missing level of a directory path with the given mode; true when it exists afterwards.
bool createDirectoryTree(const std::string& path, mode_t mode);

// Takes away every permission bit outside `allowed` (0600 for a private file, 0700 for a private
// folder) from a file or folder that the program's user owns; others' files and symbolic links
// are left alone. Files made by older versions, or by hand, may be readable by everyone.
// On Windows a private item gets an access list of its own that grants its owner alone.
void tightenPermissions(const std::string& path, mode_t allowed);

// True when something (a file, a folder, a link) is at the path, or when that cannot be told.
bool pathMayExist(const std::string& path);

// Moves `from` to `to` in one step; a file at `to` is replaced, so readers see the old or the
// new file and never neither.
bool replaceFile(const std::string& from, const std::string& to);

// Removes the files whose paths begin with `pathPrefix`: a folder, a separator and the
// beginning of their names.
void removeFilesStartingWith(const std::string& pathPrefix);

// Tells one state of a file from another: a replaced file is a new file, and a write changes
// its modification time. On Windows it is read without opening the file, and `identity` is the
// file's size there.
struct FileVersion
{
    uint64_t identity = 0;
    int64_t modifiedSeconds = 0;
    int64_t modifiedNanoseconds = 0;

    bool operator==(const FileVersion&) const = default;
};

// The file's version; nothing when there is no file.
std::optional<FileVersion> fileVersion(const std::string& path);

// A new file beside `besidePath` (that path, `suffix` and a random part), readable and writable
// by its owner only, that disappears again unless it was moved over its target.
class TemporaryFile
{
public:
    TemporaryFile(const std::string& besidePath, const char* suffix);
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() { discard(); }

    bool isOpen() const { return m_handle != kNoHandle; }

    bool writeAll(const char* data, size_t size);

    // Closes the file and moves it over `target` (replaceFile); false (and the file gone) on
    // any failure.
    bool replace(const std::string& target);

private:
    static constexpr intptr_t kNoHandle = -1;
    void discard();

    std::string m_path;
    intptr_t m_handle = kNoHandle; // a descriptor, or a Windows handle
};

// A lock file, created (owner-only) when missing and never followed through a link; its lock is
// exclusive, held until the object goes, and does not outlive the process.
class LockFile
{
public:
    explicit LockFile(const std::string& path);
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;
    ~LockFile();

    // False when the file could not be opened or created: nothing can be locked.
    bool isOpen() const { return m_handle != kNoHandle; }

    enum class Attempt
    {
        Locked,
        Busy,   // another process holds it
        Failed, // it cannot be locked at all
    };
    // Takes the lock without waiting.
    Attempt tryLock();

private:
    static constexpr intptr_t kNoHandle = -1;
    intptr_t m_handle = kNoHandle;
};
