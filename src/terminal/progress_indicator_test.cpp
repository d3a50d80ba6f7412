// SPDX-License-Identifier: Apache-2.0
// Frames of the spinner as written, their pace, and the stop and restart protocol.
#include "terminal/progress_indicator.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kClear = "\r\x1b[2K";

std::string frame(char spinner, const std::string& text)
{
    return "\r\x1b[2K\x1b[36m" + std::string(1, spinner) + "\x1b[0m " + text;
}

// Collects what the indicator writes, with the time of each write.
class Capture
{
public:
    ProgressIndicator::Writer writer()
    {
        return [this](std::string_view text) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_writes.emplace_back(text);
            m_times.push_back(Clock::now());
            m_changed.notify_all();
        };
    }

    // The writes once there are at least `count`, or what there is after five seconds.
    std::vector<std::string> waitFor(size_t count)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait_for(lock, 5s, [&] { return m_writes.size() >= count; });
        return m_writes;
    }

    std::vector<std::string> writes()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_writes;
    }

    Clock::time_point timeOf(size_t index)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_times.at(index);
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_writes;
    std::vector<Clock::time_point> m_times;
};

TEST(ProgressIndicator, StopWithoutUpdateWritesNothing)
{
    Capture capture;
    ProgressIndicator indicator(capture.writer());
    indicator.stop();
    EXPECT_TRUE(capture.writes().empty());
}

TEST(ProgressIndicator, StopBeforeFirstFrameOnlyClears)
{
    Capture capture;
    ProgressIndicator indicator(capture.writer());
    indicator.update(nullptr);
    indicator.stop();
    EXPECT_EQ(capture.writes(), std::vector<std::string>{kClear});
}

TEST(ProgressIndicator, FramesTurnWithNewTextAndStopClears)
{
    Capture capture;
    ProgressIndicator indicator(capture.writer());
    Clock::time_point started = Clock::now();
    indicator.update(nullptr);
    std::vector<std::string> writes = capture.waitFor(2);
    ASSERT_GE(writes.size(), 2u);
    EXPECT_EQ(writes[0], frame('-', "Thinking..."));
    EXPECT_EQ(writes[1], frame('\\', "Thinking..."));
    EXPECT_GE(capture.timeOf(0) - started, 140ms);
    EXPECT_GE(capture.timeOf(1) - capture.timeOf(0), 140ms);

    // The spinner goes on where it was; only the text changes.
    indicator.update("getObject");
    size_t next = capture.writes().size();
    writes = capture.waitFor(next + 1);
    ASSERT_GT(writes.size(), next);
    const char spinners[] = {'-', '\\', '|', '/'};
    EXPECT_EQ(writes[next], frame(spinners[next % 4], "Executing getObject..."));

    indicator.stop();
    writes = capture.writes();
    EXPECT_EQ(writes.back(), kClear);
    EXPECT_TRUE(writes[writes.size() - 2].starts_with(kClear + "\x1b[36m"));
}

TEST(ProgressIndicator, UpdateAfterStopStartsAFreshThread)
{
    Capture capture;
    ProgressIndicator indicator(capture.writer());
    indicator.update(nullptr);
    capture.waitFor(2);
    indicator.stop();
    size_t before = capture.writes().size();

    // A name from the server cannot carry escape sequences to the terminal.
    indicator.update("run\x1b[31m\x9b");
    std::vector<std::string> writes = capture.waitFor(before + 1);
    ASSERT_GT(writes.size(), before);
    EXPECT_EQ(writes[before], frame('-', "Executing run\xef\xbf\xbd[31m\xef\xbf\xbd..."));
    indicator.stop();
    EXPECT_EQ(capture.writes().back(), kClear);
}

TEST(ProgressIndicator, FramesFitTheTerminalWidthAsItChanges)
{
    Capture capture;
    std::atomic<int> columns = 20;
    ProgressIndicator indicator(capture.writer(), [&columns] { return columns.load(); });
    // Frame and blank take two columns, the last column stays free: 17 for the text.
    indicator.update("find_objects");
    std::vector<std::string> writes = capture.waitFor(1);
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes[0], frame('-', "Executing find_ob"));

    // A resized terminal: the next frame is drawn for the new width.
    struct Case
    {
        int columns;
        const char* name;
        std::string shown;
    };
    const Case cases[] = {
        {14, "find_objects", "Executing f"},
        {80, "find_objects", "Executing find_objects..."},
        // Wide characters take two columns; one that does not fit whole is left out.
        {20, "\xe6\xa4\x9c\xe7\xb4\xa2\xe6\xa4\x9c\xe7\xb4\xa2", "Executing \xe6\xa4\x9c\xe7\xb4\xa2\xe6\xa4\x9c"},
        {3, "find_objects", ""},
        {0, "find_objects", "Executing find_objects..."}, // width unknown: nothing is cut
    };
    for (const Case& c : cases)
    {
        columns = c.columns;
        indicator.update(c.name);
        // The frame being drawn may predate the change; the one after it shows it.
        const size_t next = capture.writes().size() + 1;
        writes = capture.waitFor(next + 1);
        ASSERT_GT(writes.size(), next) << c.columns;
        const std::string& drawn = writes[next];
        EXPECT_EQ(drawn.substr(drawn.find("\x1b[0m ") + 5), c.shown) << c.columns;
    }
    indicator.stop();
}

TEST(ProgressIndicator, DestructionStopsTheThread)
{
    Capture capture;
    {
        ProgressIndicator indicator(capture.writer());
        indicator.update("x");
    }
    EXPECT_EQ(capture.writes().back(), kClear);
}

} // namespace
