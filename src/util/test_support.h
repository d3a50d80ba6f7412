// SPDX-License-Identifier: Apache-2.0
// Scaffolding shared by the unit tests: captured output streams and temporary folders.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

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
        std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot create a temporary folder");
        m_path = pattern;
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

    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// Points APPDATA at a fresh folder while it lives, so the per-user files are the test's own.
class TemporaryAppData
{
public:
    TemporaryAppData() : m_folder("orvshell-appdata")
    {
        if (const char* old = std::getenv("APPDATA"))
            m_oldValue = old;
        setenv("APPDATA", m_folder.path().c_str(), 1);
    }
    ~TemporaryAppData()
    {
        if (m_oldValue)
            setenv("APPDATA", m_oldValue->c_str(), 1);
        else
            unsetenv("APPDATA");
    }
    TemporaryAppData(const TemporaryAppData&) = delete;
    TemporaryAppData& operator=(const TemporaryAppData&) = delete;

    const std::filesystem::path& root() const { return m_folder.path(); }
    // The per-user folder inside it.
    std::filesystem::path userFolder() const { return m_folder.path() / "orvshell"; }

private:
    TemporaryFolder m_folder;
    std::optional<std::string> m_oldValue;
};
