// SPDX-License-Identifier: Apache-2.0
// libcurl's process-wide set-up, held for the life of every client.
#pragma once

// Initialises libcurl when constructed and shuts it down when destroyed; declare it before
// any ApiClient, so that the library goes only after its last handle.
class HttpLibrary
{
public:
    HttpLibrary();
    ~HttpLibrary();
    HttpLibrary(const HttpLibrary&) = delete;
    HttpLibrary& operator=(const HttpLibrary&) = delete;

    // False when HTTP cannot be used.
    bool ready() const { return m_ready; }

private:
    bool m_ready = false;
};
