// SPDX-License-Identifier: Apache-2.0
// Files, folders and locks on Windows (see files.h): owner-only access lists, replacement by
// MoveFileEx and locks by LockFileEx. Paths are UTF-8 and go to the system as UTF-16.
#include "util/files.h"

#include <cerrno>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <windows.h>

#include <aclapi.h>

#include "util/wide_text.h"

namespace {

HANDLE toHandle(intptr_t handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

// A token's user (TokenUser) or the owner it gives new objects (TokenOwner, the
// Administrators group in an elevated process).
std::vector<unsigned char> tokenInformation(TOKEN_INFORMATION_CLASS kind)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    DWORD size = 0;
    GetTokenInformation(token, kind, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size == 0 || !GetTokenInformation(token, kind, buffer.data(), size, &size))
        buffer.clear();
    CloseHandle(token);
    return buffer;
}

PSID userSid(const std::vector<unsigned char>& user)
{
    return user.empty() ? nullptr : reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid;
}

// An access list that grants the user everything and nobody else anything; in a folder, new
// files and folders inherit it.
class OwnerOnlyAccess
{
public:
    explicit OwnerOnlyAccess(bool folder)
    {
        m_user = tokenInformation(TokenUser);
        PSID sid = userSid(m_user);
        if (sid == nullptr)
            return;
        const DWORD size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid);
        m_acl.resize(size);
        ACL* acl = this->acl();
        const DWORD inherit = folder ? OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE : 0;
        if (!InitializeAcl(acl, size, ACL_REVISION) ||
            !AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, sid) ||
            !InitializeSecurityDescriptor(&m_descriptor, SECURITY_DESCRIPTOR_REVISION) ||
            !SetSecurityDescriptorDacl(&m_descriptor, TRUE, acl, FALSE) ||
            !SetSecurityDescriptorControl(&m_descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
        {
            m_acl.clear();
            return;
        }
        m_attributes.nLength = sizeof(m_attributes);
        m_attributes.lpSecurityDescriptor = &m_descriptor;
        m_attributes.bInheritHandle = FALSE;
    }
    OwnerOnlyAccess(const OwnerOnlyAccess&) = delete;
    OwnerOnlyAccess& operator=(const OwnerOnlyAccess&) = delete;

    bool valid() const { return !m_acl.empty(); }
    ACL* acl() { return reinterpret_cast<ACL*>(m_acl.data()); }
    // For creating a file with this access list; null when there is none.
    SECURITY_ATTRIBUTES* attributes() { return valid() ? &m_attributes : nullptr; }

private:
    std::vector<unsigned char> m_user;
    std::vector<unsigned char> m_acl;
    SECURITY_DESCRIPTOR m_descriptor = {};
    SECURITY_ATTRIBUTES m_attributes = {};
};

bool ownedByUs(const std::wstring& path)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                              nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    std::vector<unsigned char> user = tokenInformation(TokenUser);
    std::vector<unsigned char> defaultOwner = tokenInformation(TokenOwner);
    bool ours =
        owner != nullptr &&
        ((userSid(user) != nullptr && EqualSid(owner, userSid(user))) ||
         (!defaultOwner.empty() && EqualSid(owner, reinterpret_cast<const TOKEN_OWNER*>(defaultOwner.data())->Owner)));
    LocalFree(descriptor);
    return ours;
}

bool isSeparator(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

} // namespace

const char kPathSeparator = '\\';

FileHandle openFile(const std::string& path, const char* mode)
{
    const std::wstring widePath = wideFromUtf8(path);
    FileHandle file(_wfopen(widePath.c_str(), wideFromUtf8(mode).c_str()));
    // Windows refuses to open a folder as "access denied"; say what it is, as POSIX systems do.
    if (!file && errno == EACCES)
    {
        const DWORD attributes = GetFileAttributesW(widePath.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            errno = EISDIR;
    }
    return file;
}

bool readStreamLine(FILE* stream, std::string& line)
{
    std::string read;
    int c;
    while ((c = std::getc(stream)) != EOF)
    {
        read += static_cast<char>(c);
        if (c == '\n')
            break;
    }
    if (read.empty())
        return false;
    line = std::move(read);
    return true;
}

bool createDirectoryTree(const std::string& path, mode_t)
{
    if (path.empty())
        return false;
    const std::wstring wide = wideFromUtf8(path);
    // Levels that exist already (the drive, a share) fail harmlessly: only the last one counts.
    for (size_t i = 1; i <= wide.size(); ++i)
    {
        if (i == wide.size() || isSeparator(wide[i]))
            CreateDirectoryW(wide.substr(0, i).c_str(), nullptr);
    }
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void tightenPermissions(const std::string& path, mode_t)
{
    const std::wstring wide = wideFromUtf8(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || !ownedByUs(wide))
        return;
    OwnerOnlyAccess access((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
    if (!access.valid())
        return;
    // Protected: nothing is inherited from the folders above.
    SetNamedSecurityInfoW(const_cast<wchar_t*>(wide.c_str()), SE_FILE_OBJECT,
                          DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                          access.acl(), nullptr);
}

bool pathMayExist(const std::string& path)
{
    if (GetFileAttributesW(wideFromUtf8(path).c_str()) != INVALID_FILE_ATTRIBUTES)
        return true;
    const DWORD error = GetLastError();
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

bool replaceFile(const std::string& from, const std::string& to)
{
    const std::wstring source = wideFromUtf8(from);
    const std::wstring target = wideFromUtf8(to);
    // A file that someone has open cannot be replaced, even when they share it for deletion:
    // another run that waits for the lock looks at the file for a moment now and then, as do
    // virus scanners and the search indexer. Such a look ends soon; a refusal that lasts is
    // a real one (a folder in the way, no right to write).
    constexpr int kAttempts = 25;
    for (int attempt = 1;; ++attempt)
    {
        if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return true;
        const DWORD error = GetLastError();
        if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || attempt == kAttempts)
            return false;
        Sleep(20);
    }
}

void removeFilesStartingWith(const std::string& pathPrefix)
{
    const std::wstring prefix = wideFromUtf8(pathPrefix);
    size_t folderEnd = prefix.size();
    while (folderEnd > 0 && !isSeparator(prefix[folderEnd - 1]))
        --folderEnd;
    const std::wstring folder = prefix.substr(0, folderEnd);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((prefix + L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do
    {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
            DeleteFileW((folder + found.cFileName).c_str());
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

std::optional<FileVersion> fileVersion(const std::string& path)
{
    // Read without opening the file: an open handle, however short-lived and however shared,
    // makes the replacement of the file by the run that holds the lock fail.
    WIN32_FILE_ATTRIBUTE_DATA info;
    if (!GetFileAttributesExW(wideFromUtf8(path).c_str(), GetFileExInfoStandard, &info))
        return std::nullopt;
    // The modification time counts 100 ns steps. A file moved in place of another keeps the
    // time of its own last write, and Windows may give it the creation time of the file it
    // replaced, so the size stands for the identity that Windows tells only through a handle.
    const int64_t ticks = static_cast<int64_t>((static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                                               info.ftLastWriteTime.dwLowDateTime);
    const uint64_t size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return FileVersion{size, ticks / 10000000, (ticks % 10000000) * 100};
}

TemporaryFile::TemporaryFile(const std::string& besidePath, const char* suffix)
{
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    OwnerOnlyAccess access(false);
    uint64_t seed = GetTickCount64() ^ (static_cast<uint64_t>(GetCurrentProcessId()) << 32);
    // A name that another run took in the meantime is tried again with other letters.
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        std::string name = besidePath + suffix;
        for (int i = 0; i < 6; ++i)
        {
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            name += kLetters[(seed >> 33) % (sizeof(kLetters) - 1)];
        }
        HANDLE file = CreateFileW(wideFromUtf8(name).c_str(), GENERIC_WRITE, 0, access.attributes(), CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE)
        {
            m_path = std::move(name);
            m_handle = reinterpret_cast<intptr_t>(file);
            return;
        }
        if (GetLastError() != ERROR_FILE_EXISTS)
            return;
    }
}

bool TemporaryFile::writeAll(const char* data, size_t size)
{
    while (size > 0)
    {
        const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(toHandle(m_handle), data, chunk, &written, nullptr) || written == 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

bool TemporaryFile::replace(const std::string& target)
{
    HANDLE file = toHandle(std::exchange(m_handle, kNoHandle));
    const bool flushed = FlushFileBuffers(file) != 0;
    if (!CloseHandle(file) || !flushed || !replaceFile(m_path, target))
    {
        DeleteFileW(wideFromUtf8(m_path).c_str());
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
    CloseHandle(toHandle(std::exchange(m_handle, kNoHandle)));
    DeleteFileW(wideFromUtf8(m_path).c_str());
}

LockFile::LockFile(const std::string& path)
{
    OwnerOnlyAccess access(false);
    // A link in its place is opened as itself, not followed.
    HANDLE file = CreateFileW(wideFromUtf8(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, access.attributes(), OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file != INVALID_HANDLE_VALUE)
        m_handle = reinterpret_cast<intptr_t>(file);
}

LockFile::~LockFile()
{
    if (m_handle != kNoHandle)
        CloseHandle(toHandle(m_handle));
}

LockFile::Attempt LockFile::tryLock()
{
    if (m_handle == kNoHandle)
        return Attempt::Failed;
    OVERLAPPED start = {};
    if (LockFileEx(toHandle(m_handle), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &start))
        return Attempt::Locked;
    const DWORD error = GetLastError();
    return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? Attempt::Busy : Attempt::Failed;
}

RegularFileRead readRegularFile(const std::string& path, size_t limit, std::string& text, int& error)
{
    FileHandle file = openFile(path, "rb");
    if (!file)
    {
        error = errno;
        return RegularFileRead::Unreadable;
    }
    struct _stat64 info;
    if (_fstat64(_fileno(file.get()), &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG)
        return RegularFileRead::NotRegular;
    if (static_cast<uintmax_t>(info.st_size) > limit)
        return RegularFileRead::TooLarge;
    text.clear();
    char block[65536];
    size_t count;
    while ((count = std::fread(block, 1, sizeof(block), file.get())) > 0)
    {
        text.append(block, count);
        if (text.size() > limit)
            return RegularFileRead::TooLarge;
    }
    if (std::ferror(file.get()))
    {
        error = errno;
        return RegularFileRead::Unreadable;
    }
    return RegularFileRead::Read;
}
