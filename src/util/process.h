// SPDX-License-Identifier: Apache-2.0
// Process-wide set-up that must happen before anything else runs.
#pragma once

#include <cstddef>

// Puts the process into a UTF-8 locale (numbers stay in the C form), makes a closed peer or
// pipe an ordinary write error instead of a fatal SIGPIPE, and makes the process non-dumpable
// (no core file, no attaching), since it holds credentials. On Windows: the standard streams in
// binary mode (no line-end translation) and the console in UTF-8 for the program's run.
void initProcess();

// Asks the system to back a large buffer (a reply, its records, a listing) with huge pages
// where it can: one fault for each 2 MiB first written instead of one for each 4 KiB. Only
// advice; buffers under a few MiB, and systems without it, are left as they are.
void adviseLargeBuffer(const void* data, size_t size);

// Overwrites memory that held a secret with zeros, in a way the compiler does not leave out.
void wipeMemory(void* data, size_t size);
