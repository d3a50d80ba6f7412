// SPDX-License-Identifier: Apache-2.0
// One-line spinner drawn by a thread of its own while the assistant works.
#include "terminal/progress_indicator.h"

#include <chrono>
#include <cstdio>
#include <system_error>

#include "terminal/interrupt.h"

#include "terminal/terminal_io.h"
#include "terminal/text_width.h"

namespace {

constexpr auto kFrameInterval = std::chrono::milliseconds(150);
constexpr char kFrames[] = {'-', '\\', '|', '/'};
constexpr std::string_view kClearLine = "\r\x1b[2K";
// A function name long enough to wrap would leave lines behind that the clearing cannot reach.
constexpr size_t kMaxNameBytes = 200;

void writeToStandardOutput(std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// Length of the well-formed UTF-8 sequence at the start of `text` that is not a C1 control
// character, or 0.
size_t printableSequenceLength(std::string_view text)
{
    unsigned char first = static_cast<unsigned char>(text[0]);
    if (first >= 0x20 && first < 0x7F)
        return 1;
    size_t length = first >= 0xC2 && first <= 0xDF   ? 2
                    : first >= 0xE0 && first <= 0xEF ? 3
                    : first >= 0xF0 && first <= 0xF4 ? 4
                                                     : 0;
    if (length == 0 || text.size() < length)
        return 0;
    char32_t codePoint = first & (0x7F >> length);
    for (size_t i = 1; i < length; ++i)
    {
        unsigned char next = static_cast<unsigned char>(text[i]);
        if ((next & 0xC0) != 0x80)
            return 0;
        codePoint = (codePoint << 6) | (next & 0x3F);
    }
    static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    bool valid = codePoint >= kSmallest[length] && codePoint <= 0x10FFFF &&
                 !(codePoint >= 0xD800 && codePoint <= 0xDFFF) && !(codePoint >= 0x80 && codePoint < 0xA0);
    return valid ? length : 0;
}

// The function name comes from the server: control characters and invalid bytes become U+FFFD,
// so nothing in it can act on the terminal.
void appendSafeName(std::string& out, std::string_view name)
{
    if (name.size() > kMaxNameBytes)
        name = name.substr(0, kMaxNameBytes);
    size_t position = 0;
    while (position < name.size())
    {
        size_t length = printableSequenceLength(name.substr(position));
        if (length == 0)
        {
            out += "\xef\xbf\xbd";
            length = 1;
        }
        else
        {
            out += name.substr(position, length);
        }
        position += length;
    }
}

// The longest beginning of `text` that takes at most `columns` columns; a wide character that
// would straddle the limit is left out whole.
std::string_view fittingBeginning(std::string_view text, size_t columns)
{
    size_t used = 0;
    size_t position = 0;
    while (position < text.size())
    {
        size_t next = position;
        used += static_cast<size_t>(codePointWidth(nextCodePoint(text, &next)));
        if (used > columns)
            break;
        position = next;
    }
    return text.substr(0, position);
}

// The spinner character and the blank after it.
constexpr size_t kFrameColumns = 2;

} // namespace

ProgressIndicator::ProgressIndicator(Writer writer, Columns columns)
    : m_writer(writer ? std::move(writer) : Writer(writeToStandardOutput)),
      m_columns(columns ? std::move(columns) : Columns(terminalColumns))
{
}

ProgressIndicator::~ProgressIndicator()
{
    stop();
}

void ProgressIndicator::update(const char* functionName)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (functionName == nullptr)
    {
        m_text = "Thinking...";
    }
    else
    {
        m_text = "Executing ";
        appendSafeName(m_text, functionName);
        m_text += "...";
    }
    if (m_thread.joinable())
        return;
    // The spinner's thread takes no signals: Ctrl+C must wake the main thread's wait for the
    // server, which then notices it at once. The thread keeps the mask it starts with.
    NoSignalsScope noSignals;
    try
    {
        m_thread = std::thread(&ProgressIndicator::run, this);
    }
    catch (const std::system_error&)
    {
        // No spinner this time; the work goes on and the next update tries again.
    }
}

void ProgressIndicator::stop()
{
    std::thread thread;
    {
        // Not held while joining: the thread takes this lock on every frame.
        std::lock_guard<std::mutex> guard(m_lock);
        thread = std::move(m_thread);
    }
    if (!thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> guard(m_stopLock);
        m_stopRequested = true;
    }
    m_stopSignal.notify_all();
    thread.join();
    std::lock_guard<std::mutex> guard(m_stopLock);
    m_stopRequested = false;
}

void ProgressIndicator::run()
{
    size_t frame = 0;
    std::string line;
    for (;;)
    {
        {
            std::unique_lock<std::mutex> wait(m_stopLock);
            // Spurious wake-ups wait again for the rest of the interval.
            if (m_stopSignal.wait_for(wait, kFrameInterval, [this] { return m_stopRequested; }))
                break;
        }
        line = "\r\x1b[2K\x1b[36m";
        line += kFrames[frame];
        line += "\x1b[0m ";
        // Asked every frame: the terminal may have been resized since the last one. The last
        // column stays free, where some terminals wrap at once.
        const int width = m_columns();
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (width <= 0)
                line += m_text;
            else if (static_cast<size_t>(width) > kFrameColumns + 1)
                line += fittingBeginning(m_text, static_cast<size_t>(width) - kFrameColumns - 1);
        }
        m_writer(line);
        frame = (frame + 1) % std::size(kFrames);
    }
    m_writer(kClearLine);
}

ProgressIndicator g_progressIndicator;
