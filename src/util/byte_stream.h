// Growable byte buffer for HTTP replies and WebSocket messages.
#pragma once

#include <cstddef>
#include <string>

class ByteStream
{
public:
    explicit ByteStream(size_t initialCapacity);

    void write(const void* data, size_t size);
    void clear() { m_buffer.clear(); }

    const char* data() const { return m_buffer.data(); }
    size_t size() const { return m_buffer.size(); }
    // The bytes as a NUL-terminated text (the buffer always keeps a NUL after its data).
    const char* c_str() const { return m_buffer.c_str(); }

    // Least number of bytes added whenever the buffer has to grow.
    size_t allocationStep = 4096;

    // libcurl write callback; the user data is the ByteStream.
    static size_t curlWriteFunction(char* data, size_t size, size_t count, void* stream);

private:
    std::string m_buffer;
};
