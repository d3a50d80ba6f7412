// SPDX-License-Identifier: Apache-2.0
// Growable byte buffer for HTTP replies and WebSocket messages.
#include "util/byte_stream.h"

#include <algorithm>

ByteStream::ByteStream(size_t initialCapacity)
{
    m_buffer.reserve(initialCapacity);
}

bool ByteStream::write(const void* data, size_t size)
{
    if (size > sizeLimit - std::min(sizeLimit, m_buffer.size()))
    {
        m_limitExceeded = true;
        return false;
    }
    size_t needed = m_buffer.size() + size;
    if (needed > m_buffer.capacity())
    {
        // Doubling is capped at the limit, so a stream near it does not reserve twice as much.
        size_t grown = std::min(std::max(m_buffer.capacity() * 2, m_buffer.size() + allocationStep), sizeLimit);
        m_buffer.reserve(std::max(needed, grown));
    }
    m_buffer.append(static_cast<const char*>(data), size);
    return true;
}

size_t ByteStream::curlWriteFunction(char* data, size_t size, size_t count, void* stream) noexcept
{
    // libcurl is C: an exception must not unwind through it. A failed write ends the transfer.
    try
    {
        size_t bytes = size * count;
        return static_cast<ByteStream*>(stream)->write(data, bytes) ? bytes : 0;
    }
    catch (...)
    {
        return 0;
    }
}
