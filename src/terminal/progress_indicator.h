// SPDX-License-Identifier: Apache-2.0
// One-line spinner with a short text ("Thinking...") drawn by a thread of its own while the
// assistant works, so it keeps turning while the caller sleeps between status requests.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

class ProgressIndicator
{
public:
    // Receives each frame and the final clearing sequence; it must write and flush them.
    using Writer = std::function<void(std::string_view)>;

    // The terminal's width in columns, asked before every frame; 0 when unknown.
    using Columns = std::function<int()>;

    // The default writer writes to standard output and flushes it; the default width is that
    // of the terminal on standard output. A frame is cut to one column less than the width,
    // so that it never wraps (a wrapped frame leaves a line behind that the next one cannot
    // clear), and a new width shows from the next frame on.
    explicit ProgressIndicator(Writer writer = {}, Columns columns = {});
    // Stops the drawing thread first.
    ~ProgressIndicator();
    ProgressIndicator(const ProgressIndicator&) = delete;
    ProgressIndicator& operator=(const ProgressIndicator&) = delete;

    // Shows "Executing <functionName>..." or, when it is null, "Thinking...". Starts the drawing
    // thread when none runs (its first frame comes 150 ms later); a running one keeps its place
    // in the spinner and shows the new text from its next frame. Returns at once. When no thread
    // can be started there is no spinner and a later update tries again.
    void update(const char* functionName);

    // Ends the drawing thread, if any, and returns once it has cleared its line. Call it before
    // writing anything else while the spinner may be turning.
    void stop();

private:
    void run();

    Writer m_writer;
    Columns m_columns;
    std::mutex m_lock; // guards m_text and m_thread
    std::thread m_thread;
    std::string m_text;

    std::mutex m_stopLock; // guards m_stopRequested
    std::condition_variable m_stopSignal;
    bool m_stopRequested = false;
};

// The program's one indicator. It is fed only while output is not plain; everything that writes
// while the assistant may be working stops it first.
extern ProgressIndicator g_progressIndicator;
