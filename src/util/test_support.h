// SPDX-License-Identifier: Apache-2.0
// Scaffolding shared by the unit tests: captured output streams, temporary folders, streams and
// standard input, and environment variables, the same on POSIX systems and on Windows.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "util/files.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

// Environment variables can hold an empty value; Windows' C runtime removes a variable set to
// nothing instead, so there an empty value is the same as none.
#ifdef _WIN32
constexpr bool kEmptyEnvironmentValues = false;
#else
constexpr bool kEmptyEnvironmentValues = true;
#endif

// A variable's value from a C string; null for none.
inline std::optional<std::string> optionalText(const char* text)
{
    return text ? std::optional<std::string>(text) : std::nullopt;
}

// Sets a variable, or removes it for nothing.
inline void setEnvironmentVariable(const std::string& name, const std::optional<std::string>& value)
{
#ifdef _WIN32
    _putenv_s(name.c_str(), value ? value->c_str() : "");
#else
    if (value)
        setenv(name.c_str(), value->c_str(), 1);
    else
        unsetenv(name.c_str());
#endif
}

// Sets (or, for nothing, removes) variables while it lives; restores them afterwards.
class EnvironmentScope
{
public:
    explicit EnvironmentScope(const std::map<std::string, std::optional<std::string>>& values)
    {
        for (const auto& [name, value] : values)
        {
            const char* old = std::getenv(name.c_str());
            m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
            setEnvironmentVariable(name, value);
        }
    }
    ~EnvironmentScope()
    {
        for (const auto& [name, value] : m_saved)
            setEnvironmentVariable(name, value);
    }
    EnvironmentScope(const EnvironmentScope&) = delete;
    EnvironmentScope& operator=(const EnvironmentScope&) = delete;

private:
    std::map<std::string, std::optional<std::string>> m_saved;
};

// `prefix`, a dash and six random letters: a name for a new temporary file or folder.
inline std::string randomTemporaryName(const char* prefix)
{
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    static std::mt19937_64 generator{std::random_device{}()};
    std::string name = std::string(prefix) + "-";
    for (int i = 0; i < 6; ++i)
        name += kLetters[generator() % (sizeof(kLetters) - 1)];
    return name;
}

struct StreamCloser
{
    void operator()(FILE* file) const { std::fclose(file); }
};
using TestStream = std::unique_ptr<FILE, StreamCloser>;

// A stream over a copy of `bytes`, read from its start; the file behind it goes when it is closed.
inline TestStream streamOfBytes(const std::string& bytes)
{
#ifdef _WIN32
    // tmpfile() makes its file in the root of the drive, where ordinary users may not write.
    FILE* file = nullptr;
    for (int attempt = 0; attempt < 100 && file == nullptr; ++attempt)
    {
        const std::filesystem::path path = std::filesystem::temp_directory_path() / randomTemporaryName("orvshell");
        int fd = -1;
        if (_wsopen_s(&fd, path.c_str(), _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY | _O_TEMPORARY, _SH_DENYNO,
                      _S_IREAD | _S_IWRITE) == 0)
            file = _fdopen(fd, "w+b");
    }
#else
    FILE* file = std::tmpfile();
#endif
    if (file == nullptr)
        throw std::runtime_error("cannot create a temporary file");
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::rewind(file);
    return TestStream(file);
}

// Standard input reads `typed` while it lives, in binary mode as the program reads it.
class StandardInputFrom
{
public:
    explicit StandardInputFrom(const std::string& typed) : m_file(streamOfBytes(typed))
    {
#ifdef _WIN32
        m_savedStdin = _dup(_fileno(stdin));
        _dup2(_fileno(m_file.get()), _fileno(stdin));
        m_savedMode = _setmode(_fileno(stdin), _O_BINARY);
#else
        m_savedStdin = dup(STDIN_FILENO);
        dup2(fileno(m_file.get()), STDIN_FILENO);
#endif
        discardBuffered();
    }
    ~StandardInputFrom()
    {
#ifdef _WIN32
        _dup2(m_savedStdin, _fileno(stdin));
        _close(m_savedStdin);
        _setmode(_fileno(stdin), m_savedMode);
#else
        dup2(m_savedStdin, STDIN_FILENO);
        close(m_savedStdin);
#endif
        discardBuffered();
    }
    StandardInputFrom(const StandardInputFrom&) = delete;
    StandardInputFrom& operator=(const StandardInputFrom&) = delete;

private:
    static void discardBuffered()
    {
#ifdef _WIN32
        std::fflush(stdin); // the Windows C runtime empties an input stream's buffer so
#else
        __fpurge(stdin);
#endif
        std::clearerr(stdin);
    }

    TestStream m_file;
    int m_savedStdin = -1;
#ifdef _WIN32
    int m_savedMode = 0;
#endif
};

struct CapturedOutput
{
    std::string out;
    std::string err;
};

// Runs `action` with standard output and standard error captured.
template <typename Action> CapturedOutput captureOutput(Action action)
{
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    action();
    std::fflush(stdout);
    CapturedOutput captured;
    captured.out = testing::internal::GetCapturedStdout();
    captured.err = testing::internal::GetCapturedStderr();
    return captured;
}

// A fresh folder under the system's temporary folder, removed with everything in it.
class TemporaryFolder
{
public:
    explicit TemporaryFolder(const char* prefix)
    {
#ifdef _WIN32
        // Windows has no mkdtemp: a new name until one is free (a folder made here is private
        // to the user's temporary folder anyway).
        for (int attempt = 0; attempt < 100 && m_path.empty(); ++attempt)
        {
            std::filesystem::path path = std::filesystem::temp_directory_path() / randomTemporaryName(prefix);
            std::error_code error;
            if (std::filesystem::create_directory(path, error))
                m_path = path;
        }
        if (m_path.empty())
            throw std::runtime_error("cannot create a temporary folder");
#else
        std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot create a temporary folder");
        m_path = pattern;
#endif
    }
    ~TemporaryFolder()
    {
        // Tests take rights away from folders inside; give them back so everything can go.
        std::error_code ignored;
        std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     ignored);
        for (auto it = std::filesystem::recursive_directory_iterator(m_path, ignored);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
            if (it->is_directory(ignored))
                std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(m_path, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const
    {
        return m_path;
    }

private:
    std::filesystem::path m_path;
};

// Points APPDATA at a fresh folder while it lives, so the per-user files are the test's own.
class TemporaryAppData
{
public:
    TemporaryAppData() : m_folder("orvshell-appdata"), m_environment({{"APPDATA", m_folder.path().string()}}) {}
    TemporaryAppData(const TemporaryAppData&) = delete;
    TemporaryAppData& operator=(const TemporaryAppData&) = delete;

    const std::filesystem::path& root() const { return m_folder.path(); }
    // The per-user folder inside it.
    std::filesystem::path userFolder() const { return m_folder.path() / "orvshell"; }

private:
    TemporaryFolder m_folder;
    EnvironmentScope m_environment;
};

// The file is the owner's alone. POSIX: mode 0600. Windows: the owner-only access list has
// tests of its own (files_windows_test.cpp), so there is nothing to check here.
inline void expectOwnerOnlyFile(const std::filesystem::path& path)
{
#ifdef _WIN32
    (void)path;
#else
    struct stat info
    {
    };
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
#endif
}

// Holds a lock file as another run would, on a description of its own.
class LockHeldElsewhere
{
public:
#ifdef _WIN32
    // LockFileEx excludes every other handle, in this process too: a lock file of its own is one.
    explicit LockHeldElsewhere(const std::filesystem::path& lockFile) : m_lock(lockFile.string())
    {
        EXPECT_EQ(m_lock.tryLock(), LockFile::Attempt::Locked);
    }
#else
    explicit LockHeldElsewhere(const std::filesystem::path& lockFile)
        : m_fd(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        EXPECT_EQ(flock(m_fd, LOCK_EX), 0);
    }
    ~LockHeldElsewhere()
    {
        ::close(m_fd);
    }
#endif
    LockHeldElsewhere(const LockHeldElsewhere&) = delete;
    LockHeldElsewhere& operator=(const LockHeldElsewhere&) = delete;

private:
#ifdef _WIN32
    class LockFile m_lock; // "class": <windows.h> declares a function of that name
#else
    int m_fd;
#endif
};

// Runs `body` in a child process that has given up root (root may write anywhere), and returns
// its exit code; nothing where there are no such children (Windows: no fork(), and access lists
// instead of modes, which files_windows_test.cpp covers).
#ifdef _WIN32
constexpr bool kUnprivilegedChildren = false;
#else
constexpr bool kUnprivilegedChildren = true;
#endif
inline std::optional<int> exitCodeOfUnprivilegedChild(const std::function<int()>& body)
{
#ifdef _WIN32
    (void)body;
    return std::nullopt;
#else
    const pid_t child = fork();
    if (child == -1)
        return std::nullopt;
    if (child == 0)
    {
        if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(10);
        _exit(body());
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return std::nullopt;
    return WEXITSTATUS(status);
#endif
}
