// Random reads and seeks over random files, buffer totals and block sizes:
// every byte delivered is the file's byte at that position, every result is
// what dos Seek and a plain read of the file would give, and nothing leaks.
#include "stream_fixture.h"

#include <random>
#include <vector>

namespace stream_test {
namespace {

using PacketStreamPropertyTest = StreamTest;

// Both bounds are included. All choices come from the one generator, so a seed from a failure
// message replays the same run.
LONG Pick(std::mt19937& random, LONG low, LONG high)
{
    return std::uniform_int_distribution<LONG>(low, high)(random);
}

TEST_F(PacketStreamPropertyTest, ReadsAndSeeksDeliverTheFile)
{
    // The sizes include odd ones, a single byte and 0; the index picked below must stay within
    // these seven.
    const LONG blockSizes[] = {512, 488, 2048, 100, 1, 0, 4096};
    for (unsigned seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 random(seed);
        // About a quarter of the seeds get a short file, which may be empty.
        const LONG size = Pick(random, 0, 3) == 0 ? Pick(random, 0, 1500) : Pick(random, 0, 20000);
        const LONG blockSize = blockSizes[Pick(random, 0, 6)];
        const bool noInfo = Pick(random, 0, 4) == 0;
        const LONG total = Pick(random, 256, 16384);
        host::SetBlockSize(blockSize);
        host::DosFaults faults;
        faults.failInfo = noInfo;
        host::SetDosFaults(faults);

        // Counted before the inner scope, so file and stream are both gone when the numbers are
        // compared.
        const std::size_t liveBefore = host::GetMemoryStats().liveBlocks;
        {
            OpenedFile file(FileBytes(static_cast<std::size_t>(size), seed));
            struct PacketStream* stream = PacketStreamOpen(file.handle(), total);
            ASSERT_NE(stream, nullptr);
            // Lengths and distances below are scaled to the buffer the stream really got, so that
            // they cross its edges.
            const LONG bufferSize = static_cast<LONG>(stream->bufferSize);

            LONG position = 0;
            bool pastEnd = false;
            for (int op = 0; op < 60 && !HasFailure(); ++op) {
                if (Pick(random, 0, 1) == 0) {
                    const LONG length = Pick(random, 0, 3) == 0 ? Pick(random, 0, 3 * bufferSize) : Pick(random, 0, 64);
                    // A seek beyond the end makes reads fail until a later seek succeeds. Reads of
                    // length 0 are left to the common path.
                    if (pastEnd && length > 0) {
                        UBYTE byte = 0;
                        EXPECT_EQ(PacketStreamRead(stream, &byte, 1), -1);
                        EXPECT_EQ(IoErr(), ERROR_SEEK_ERROR);
                        continue;
                    }
                    const LONG result = ReadAndCompare(stream, file, position, length);
                    // The expected position moves by what was delivered, which may be less than
                    // was asked for near the end.
                    if (result > 0)
                        position += result;
                    continue;
                }
                // A target near the position or anywhere, now and then beyond the end.
                LONG target = Pick(random, 0, 1) == 0 ? position + Pick(random, -bufferSize, 2 * bufferSize) :
                                                        Pick(random, 0, size + 2);
                // Negative targets are kept out of the loop because they leave the stream failed
                // for good; one is tried after it.
                if (target < 0)
                    target = 0;
                const int mode = Pick(random, 0, 2);
                LONG offset = target;
                LONG modeValue = OFFSET_BEGINNING;
                // The same target is expressed in one of three ways. For target 40, position 100
                // and size 500 the offset is 40, -60 or -460.
                if (mode == 1) {
                    offset = target - position;
                    modeValue = OFFSET_CURRENT;
                } else if (mode == 2) {
                    offset = target - size;
                    modeValue = OFFSET_END;
                }
                const LONG result = PacketStreamSeek(stream, offset, modeValue);
                // The end itself is a valid target, so only size + 1 and beyond must fail.
                if (target > size) {
                    EXPECT_EQ(result, -1) << "seek to " << target << " of " << size;
                    EXPECT_EQ(IoErr(), ERROR_SEEK_ERROR);
                    pastEnd = true;
                } else {
                    // Like dos Seek, the call returns the position before the move, so position is
                    // updated only after this check.
                    EXPECT_EQ(result, position) << "seek to " << target << " of " << size;
                    EXPECT_EQ(IoErr(), 0);
                    position = target;
                    pastEnd = false;
                }
            }
            // A negative target ends the run: the stream stays failed.
            if (Pick(random, 0, 3) == 0) {
                // From position 100 the offset is -101, which aims at byte -1.
                EXPECT_EQ(PacketStreamSeek(stream, -1 - position, OFFSET_CURRENT), -1);
                UBYTE byte = 0;
                EXPECT_EQ(PacketStreamRead(stream, &byte, 1), -1);
            }
            PacketStreamClose(stream);
        }
        host::ClearDosFaults();
        EXPECT_EQ(host::GetMemoryStats().liveBlocks, liveBefore);
        // Stops at the first bad seed, so the report is about one run only.
        if (HasFailure())
            break;
    }
}

}   // namespace
}   // namespace stream_test
