/*
 * Gives stream tests files of repeatable bytes and checks reads against them. ReadAndCompare holds
 * a stream's result against the file's own bytes and ExpectedRead, while SetUp and TearDown
 * compare memory counts, so a test must close its streams before its body ends.
 */
#include "stream_fixture.h"

#include <algorithm>
#include <random>
#include <stdexcept>
#include <utility>

namespace stream_test {

std::vector<unsigned char> FileBytes(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<unsigned char> bytes(size);
    for (auto& byte : bytes)
        byte = static_cast<unsigned char>(random() >> 24);
    return bytes;
}

// bytes_ is declared before file_, so the file is made from the filled member and not from the
// moved-from parameter.
OpenedFile::OpenedFile(std::vector<unsigned char> bytes, bool withHandler)
    : bytes_(std::move(bytes))
    , file_(bytes_, ".bin")
{
    handle_ = host::OpenFile(file_.path(), withHandler);
    if (!handle_)
        throw std::runtime_error("cannot open " + file_.path());
}

OpenedFile::~OpenedFile()
{
    host::CloseFile(handle_);
}

void StreamTest::SetUp()
{
    host::SetBlockSize(512);
    host::ClearDosFaults();
    host::ClearMemoryFaults();
    before_ = host::GetMemoryStats();
}

void StreamTest::TearDown()
{
    host::ClearDosFaults();
    host::ClearMemoryFaults();
    const host::MemoryStats after = host::GetMemoryStats();
    EXPECT_EQ(after.liveBlocks, before_.liveBlocks) << "a block leaked";
    EXPECT_EQ(after.liveBytes, before_.liveBytes);
    EXPECT_EQ(after.badFrees, before_.badFrees);
}

LONG StreamTest::ReadAndCompare(struct PacketStream* stream, const OpenedFile& file, LONG position, LONG length)
{
    // The extra byte is a guard: for length 100 the buffer has 101 bytes, and index 100 must still
    // hold 0xEE afterwards.
    std::vector<UBYTE> destination(static_cast<std::size_t>(length) + 1, 0xEE);
    const LONG result = PacketStreamRead(stream, destination.data(), length);
    const LONG expected = ExpectedRead(position, length, file.size());
    EXPECT_EQ(result, expected) << "read of " << length << " at " << position;
    // A negative result, such as -1, is raised to 0 here, so no bytes are compared.
    const LONG delivered = std::max<LONG>(0, std::min(result, expected));
    for (LONG i = 0; i < delivered; ++i) {
        if (destination[static_cast<std::size_t>(i)] != file.bytes()[static_cast<std::size_t>(position + i)]) {
            ADD_FAILURE() << "byte " << position + i << " differs (read of " << length << " at " << position << ")";
            break;
        }
    }
    EXPECT_EQ(destination[static_cast<std::size_t>(length)], 0xEE) << "written past the length";
    return result;
}

LONG StreamTest::HandlePositionAfterPacket(struct PacketStream* stream)
{
    PacketStreamWait(stream);
    // A seek by 0 from the current position moves nothing and returns where the handle stands.
    const LONG position = Seek(stream->fileHandle, 0, OFFSET_CURRENT);
    PacketStreamRequeue(stream);
    return position;
}

LONG ExpectedRead(LONG position, LONG length, LONG size)
{
    // With size 1030, a read of 100 at 1000 gives 30, and one at 1100 gives 0 rather than -70.
    return std::max<LONG>(0, std::min(length, size - position));
}

}   // namespace stream_test
