// Growable byte buffer for HTTP replies and WebSocket messages.
#include "util/byte_stream.h"

#include <algorithm>

ByteStream::ByteStream(size_t initialCapacity)
{
    m_buffer.reserve(initialCapacity);
}

void ByteStream::write(const void* data, size_t size)
{
    size_t needed = m_buffer.size() + size;
    if (needed > m_buffer.capacity())
        m_buffer.reserve(std::max({needed, m_buffer.capacity() * 2, m_buffer.size() + allocationStep}));
    m_buffer.append(static_cast<const char*>(data), size);
}

size_t ByteStream::curlWriteFunction(char* data, size_t size, size_t count, void* stream)
{
    size_t bytes = size * count;
    static_cast<ByteStream*>(stream)->write(data, bytes);
    return bytes;
}
