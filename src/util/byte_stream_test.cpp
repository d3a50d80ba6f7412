// SPDX-License-Identifier: Apache-2.0
// The reply buffer's size limit, and its libcurl callback that must never throw into libcurl.
#include "util/byte_stream.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(ByteStream, TakesBytesUpToTheLimitAndNoMore)
{
    ByteStream stream(4);
    stream.sizeLimit = 10;
    char data[] = "0123456789ab";
    EXPECT_EQ(ByteStream::curlWriteFunction(data, 1, 6, &stream), 6u);
    EXPECT_EQ(ByteStream::curlWriteFunction(data, 1, 4, &stream), 4u);
    EXPECT_FALSE(stream.limitExceeded());
    // One byte more ends the transfer and keeps nothing of the refused block.
    EXPECT_EQ(ByteStream::curlWriteFunction(data, 1, 1, &stream), 0u);
    EXPECT_TRUE(stream.limitExceeded());
    EXPECT_EQ(std::string(stream.data(), stream.size()), "0123450123");
    stream.clear();
    EXPECT_FALSE(stream.limitExceeded());
    EXPECT_EQ(ByteStream::curlWriteFunction(data, 1, 11, &stream), 0u);
    EXPECT_EQ(stream.size(), 0u);
}

TEST(ByteStream, StorageFailureEndsTheTransferInsteadOfThrowing)
{
    ByteStream stream(4);
    char byte = 'x';
    // No string can hold this many bytes: the reservation fails before anything is read.
    EXPECT_EQ(ByteStream::curlWriteFunction(&byte, 1, SIZE_MAX - 16, &stream), 0u);
    EXPECT_EQ(stream.size(), 0u);
    EXPECT_FALSE(stream.limitExceeded());
}

} // namespace
