// SPDX-License-Identifier: Apache-2.0
// Growable byte buffer for HTTP replies and WebSocket messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class ByteStream
{
public:
    explicit ByteStream(size_t initialCapacity);

    // False, keeping nothing of `data`, when the bytes would pass `sizeLimit` or cannot be stored.
    bool write(const void* data, size_t size);
    void clear()
    {
        m_buffer.clear();
        m_limitExceeded = false;
    }

    const char* data() const { return m_buffer.data(); }
    size_t size() const { return m_buffer.size(); }
    // The bytes as a NUL-terminated text (the buffer always keeps a NUL after its data).
    const char* c_str() const { return m_buffer.c_str(); }

    // Least number of bytes added whenever the buffer has to grow.
    size_t allocationStep = 4096;
    // Most bytes the stream takes.
    size_t sizeLimit = SIZE_MAX;
    // A write was refused because of `sizeLimit`.
    bool limitExceeded() const { return m_limitExceeded; }

    // libcurl write callback; the user data is the ByteStream. Returns 0 (libcurl then ends the
    // transfer) when the bytes cannot be kept; never lets an exception into libcurl.
    static size_t curlWriteFunction(char* data, size_t size, size_t count, void* stream) noexcept;

private:
    std::string m_buffer;
    bool m_limitExceeded = false;
};
