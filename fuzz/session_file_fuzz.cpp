// SPDX-License-Identifier: Apache-2.0
// Fuzzes the session file loader with whatever a damaged or hostile file may hold: reading a
// token never crashes, and a token comes back only from an entry that has one.
//   Built by scripts/bootstrap fuzz; run with scripts/fuzz session_file SECONDS.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "session/session_store.h"

namespace {

std::string sessionFile()
{
    static const std::string path = [] {
        char folder[] = "/tmp/orvshell-fuzz-XXXXXX";
        if (mkdtemp(folder) == nullptr)
            std::abort();
        setenv("APPDATA", folder, 1);
        return std::string(folder) + "/orvshell/sessions.json";
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = sessionFile();
    std::string folder = path.substr(0, path.rfind('/'));
    std::string ignored;
    // The first call creates the per-user folder.
    (void)SessionStore::getToken("https://fuzz", ignored, 0);
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        std::abort();
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    std::string token;
    if (SessionStore::getToken("https://server.example", token, 1000) && token.empty())
        std::abort();
    // Damaged inputs are kept aside under new names each time; without this the folder would
    // fill up until the file is left alone and nothing is read any more.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
    {
        if (entry.path().filename().string().starts_with("sessions.json.damaged"))
            std::filesystem::remove(entry.path());
    }
    return 0;
}
