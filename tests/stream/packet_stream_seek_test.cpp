// Seeking a packet stream: moves inside the held data, realignments to a block
// boundary, and the failures, against the stand-in's handler on real files.
#include "stream_fixture.h"

#include <ostream>
#include <string>
#include <vector>

namespace stream_test {
namespace {

// 512-byte blocks and buffers of one block, over a file of 5000 bytes: after
// reading n bytes the consumed buffer holds the block of n - 1 and the filled
// one the block after it.
const LONG kFileSize = 5000;
const LONG kBuffers = 1024;

enum class Lands {
    Consumed,    // the cursor moves in the consumed buffer; the file stays
    Filled,      // the buffers swap; the file stays
    Realigned,   // the file moves to a block boundary, skip covers the rest
};

struct SeekCase {
    const char* name;
    LONG readBefore;
    LONG offset;
    LONG mode;
    LONG target;
    Lands lands;
    ULONG skip;   // Realigned: bytes of buffer 0 before the target
};

void PrintTo(const SeekCase& c, std::ostream* os)
{
    *os << c.name;
}

class PacketStreamSeekTest : public StreamTest, public ::testing::WithParamInterface<SeekCase> { };

TEST_P(PacketStreamSeekTest, NextReadDeliversFromTheTarget)
{
    const SeekCase& c = GetParam();
    OpenedFile file(FileBytes(kFileSize, 7));
    struct PacketStream* stream = PacketStreamOpen(file.handle(), kBuffers);
    ASSERT_NE(stream, nullptr);
    ReadAndCompare(stream, file, 0, c.readBefore);
    const LONG heldEnd = HandlePositionAfterPacket(stream);
    UBYTE* const filled = stream->buffers[stream->fillIndex];
    const LONG bytesLeft = stream->bytesLeft;
    UBYTE* const cursor = stream->cursor;
    const long packetsBefore = host::ReadPacketCount();

    SetIoErr(99);
    EXPECT_EQ(PacketStreamSeek(stream, c.offset, c.mode), c.readBefore);
    EXPECT_EQ(IoErr(), 0);
    EXPECT_EQ(stream->pending, 1);
    EXPECT_EQ(stream->pastEnd, 0);
    const LONG heldAfter = HandlePositionAfterPacket(stream);
    const LONG delta = c.target - c.readBefore;
    switch (c.lands) {
    case Lands::Consumed:
        EXPECT_EQ(stream->cursor, cursor + delta);
        EXPECT_EQ(stream->bytesLeft, bytesLeft - delta);
        // The same packet again: nothing new was asked for.
        EXPECT_EQ(heldAfter, heldEnd);
        EXPECT_EQ(host::ReadPacketCount(), packetsBefore);
        break;
    case Lands::Filled:
        // The filled buffer's first byte is the one after the unread ones.
        EXPECT_EQ(stream->cursor, filled + (delta - bytesLeft));
        EXPECT_EQ(stream->bytesLeft, heldEnd - c.target);
        EXPECT_EQ(stream->buffers[1 - stream->fillIndex], filled);
        EXPECT_EQ(stream->skip, 0u);
        // The emptied buffer was sent on from where the file stood.
        EXPECT_EQ(heldAfter, std::min(heldEnd + 512, kFileSize));
        break;
    case Lands::Realigned:
        EXPECT_EQ(stream->fillIndex, 0);
        EXPECT_EQ(stream->cursor, stream->buffers[1]);
        EXPECT_EQ(stream->bytesLeft, 0);
        EXPECT_EQ(stream->skip, c.skip);
        EXPECT_EQ(heldAfter, std::min(c.target - static_cast<LONG>(c.skip) + 512, kFileSize));
        break;
    }
    ReadAndCompare(stream, file, c.target, 700);
    ReadAndCompare(stream, file, c.target + 700, 1);
    PacketStreamClose(stream);
}

INSTANTIATE_TEST_SUITE_P(
    Seeks, PacketStreamSeekTest,
    ::testing::Values(SeekCase{"ByZeroFromCurrent", 100, 0, OFFSET_CURRENT, 100, Lands::Consumed, 0},
                      SeekCase{"BackFourInTheFirstBuffer", 4, -4, OFFSET_CURRENT, 0, Lands::Consumed, 0},
                      SeekCase{"BackFourInALaterBuffer", 516, -4, OFFSET_CURRENT, 512, Lands::Consumed, 0},
                      SeekCase{"ToTheConsumedBuffersStart", 1100, 1024, OFFSET_BEGINNING, 1024, Lands::Consumed, 0},
                      SeekCase{"ToJustAfterTheLastUnreadByte", 100, 412, OFFSET_CURRENT, 512, Lands::Consumed, 0},
                      SeekCase{"RightAfterOpenToTheStart", 0, 0, OFFSET_BEGINNING, 0, Lands::Consumed, 0},
                      SeekCase{"ForwardIntoTheFilledBuffer", 100, 600, OFFSET_CURRENT, 700, Lands::Filled, 0},
                      SeekCase{"ToTheFilledBuffersLastByte", 100, 1023, OFFSET_BEGINNING, 1023, Lands::Filled, 0},
                      SeekCase{"RightAfterOpenIntoBufferZero", 0, 300, OFFSET_BEGINNING, 300, Lands::Filled, 0},
                      SeekCase{"BackBeforeTheConsumedBuffer", 1100, 1000, OFFSET_BEGINNING, 1000, Lands::Realigned,
                               488},
                      SeekCase{"BackToTheStart", 1100, -1100, OFFSET_CURRENT, 0, Lands::Realigned, 0},
                      SeekCase{"RightAfterOpenTo1000", 0, 1000, OFFSET_BEGINNING, 1000, Lands::Realigned, 488},
                      SeekCase{"ForwardBeyondTheHeldData", 100, 2000, OFFSET_CURRENT, 2100, Lands::Realigned, 52},
                      SeekCase{"ToABlockBoundary", 100, 2048, OFFSET_BEGINNING, 2048, Lands::Realigned, 0},
                      SeekCase{"ToTheFileSize", 100, kFileSize, OFFSET_BEGINNING, kFileSize, Lands::Realigned, 392},
                      SeekCase{"EndByZero", 100, 0, OFFSET_END, kFileSize, Lands::Realigned, 392},
                      SeekCase{"EndBack", 1100, -100, OFFSET_END, 4900, Lands::Realigned, 292},
                      SeekCase{"EndBackToTheStart", 1100, -kFileSize, OFFSET_END, 0, Lands::Realigned, 0},
                      SeekCase{"ModeFiveIsEnd", 100, -100, 5, 4900, Lands::Realigned, 292},
                      SeekCase{"ModeMinusTwoIsEnd", 1100, -4000, -2, 1000, Lands::Realigned, 488}),
    [](const ::testing::TestParamInfo<SeekCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- sequences

using PacketStreamSeekSequenceTest = StreamTest;

struct Opened {
    OpenedFile file;
    struct PacketStream* stream;
    explicit Opened(LONG total = kBuffers, bool withHandler = true)
        : file(FileBytes(kFileSize, 11), withHandler)
        , stream(PacketStreamOpen(file.handle(), total))
    {
    }
    ~Opened() { PacketStreamClose(stream); }
};

TEST_F(PacketStreamSeekSequenceTest, OneBeyondTheEndFailsUntilTheNextSeek)
{
    Opened o;
    ASSERT_NE(o.stream, nullptr);
    ReadAndCompare(o.stream, o.file, 0, 100);
    EXPECT_EQ(PacketStreamSeek(o.stream, kFileSize + 1, OFFSET_BEGINNING), -1);
    EXPECT_EQ(IoErr(), ERROR_SEEK_ERROR);
    EXPECT_EQ(o.stream->pastEnd, 1);
    UBYTE byte = 0;
    SetIoErr(0);
    EXPECT_EQ(PacketStreamRead(o.stream, &byte, 1), -1);
    EXPECT_EQ(IoErr(), ERROR_SEEK_ERROR);
    EXPECT_EQ(PacketStreamRead(o.stream, &byte, 0), 0);
    // Counted from where the stream stood before the failed seek.
    EXPECT_EQ(PacketStreamSeek(o.stream, 10, OFFSET_CURRENT), 100);
    EXPECT_EQ(IoErr(), 0);
    EXPECT_EQ(o.stream->pastEnd, 0);
    ReadAndCompare(o.stream, o.file, 110, 1500);
}

TEST_F(PacketStreamSeekSequenceTest, TwoBeyondTheEndThenInside)
{
    Opened o;
    ASSERT_NE(o.stream, nullptr);
    ReadAndCompare(o.stream, o.file, 0, 700);
    EXPECT_EQ(PacketStreamSeek(o.stream, kFileSize, OFFSET_CURRENT), -1);
    EXPECT_EQ(IoErr(), ERROR_SEEK_ERROR);
    // The second counts from 700 as well: 700 + 4301 is one beyond the end.
    EXPECT_EQ(PacketStreamSeek(o.stream, kFileSize - 700 + 1, OFFSET_CURRENT), -1);
    EXPECT_EQ(IoErr(), ERROR_SEEK_ERROR);
    EXPECT_EQ(PacketStreamSeek(o.stream, -50, OFFSET_CURRENT), 700);
    ReadAndCompare(o.stream, o.file, 650, 100);
    EXPECT_EQ(PacketStreamSeek(o.stream, 0, OFFSET_CURRENT), 750);
}

TEST_F(PacketStreamSeekSequenceTest, EndWithAPositiveOffsetFails)
{
    for (LONG mode : {OFFSET_END, 5}) {
        Opened o;
        ASSERT_NE(o.stream, nullptr);
        ReadAndCompare(o.stream, o.file, 0, 30);
        EXPECT_EQ(PacketStreamSeek(o.stream, 1, mode), -1) << mode;
        EXPECT_EQ(IoErr(), ERROR_SEEK_ERROR);
        EXPECT_EQ(PacketStreamSeek(o.stream, 0, mode), 30) << mode;
        UBYTE byte = 0;
        EXPECT_EQ(PacketStreamRead(o.stream, &byte, 1), 0);
    }
}

// Right after a realignment, a target at or beyond the handle's position goes
// through the size check (shown by ExamineFH failing) and realigns again.
TEST_F(PacketStreamSeekSequenceTest, AfterARealignmentFurtherTargetsAreSizeChecked)
{
    {
        Opened o;
        ASSERT_NE(o.stream, nullptr);
        EXPECT_EQ(PacketStreamSeek(o.stream, 1000, OFFSET_BEGINNING), 0);
        EXPECT_EQ(PacketStreamSeek(o.stream, 1100, OFFSET_BEGINNING), 1000);
        EXPECT_EQ(o.stream->skip, 76u);
        EXPECT_EQ(HandlePositionAfterPacket(o.stream), 1536);
        ReadAndCompare(o.stream, o.file, 1100, 10);
    }
    Opened o;
    ASSERT_NE(o.stream, nullptr);
    EXPECT_EQ(PacketStreamSeek(o.stream, 1000, OFFSET_BEGINNING), 0);
    host::DosFaults faults;
    faults.failExamineFH = true;
    faults.faultErrorNumber = 205;
    host::SetDosFaults(faults);
    EXPECT_EQ(PacketStreamSeek(o.stream, 1024, OFFSET_BEGINNING), -1);
    EXPECT_EQ(IoErr(), 205);
    host::ClearDosFaults();
    // Not beyond the end: the stream stays failed.
    EXPECT_EQ(PacketStreamSeek(o.stream, 0, OFFSET_BEGINNING), -1);
    UBYTE byte = 0;
    EXPECT_EQ(PacketStreamRead(o.stream, &byte, 1), -1);
    EXPECT_EQ(IoErr(), 205);
}

struct FailureCase {
    const char* name;
    host::DosFaults faults;
    LONG offset;
    LONG mode;
    LONG ioErr;
};

void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

host::DosFaults SeekFails()
{
    host::DosFaults faults;
    faults.failSeek = true;
    faults.faultErrorNumber = 233;
    return faults;
}

// Only the nth Seek of the handle fails: the first of a seek is the
// position query, the second the repositioning.
host::DosFaults NthSeekFails(long n)
{
    host::DosFaults faults;
    faults.failSeekNumber = n;
    faults.faultErrorNumber = 234;
    return faults;
}

host::DosFaults ExamineFails()
{
    host::DosFaults faults;
    faults.failExamineFH = true;
    faults.faultErrorNumber = 232;
    return faults;
}

// ExamineFH reports this size, as a file system does for a file of 2 GiB or
// more: 0x7FFFFFFF where it clamps, negative where it wraps.
host::DosFaults SizeReported(LONG size)
{
    host::DosFaults faults;
    faults.examinedSize = size;
    return faults;
}

class PacketStreamSeekFailureTest : public StreamTest, public ::testing::WithParamInterface<FailureCase> { };

// Failures other than beyond the end leave the stream failed for good:
// reads deliver nothing more and seeks return -1, with the error kept.
TEST_P(PacketStreamSeekFailureTest, StreamStaysFailed)
{
    const FailureCase& c = GetParam();
    Opened o;
    ASSERT_NE(o.stream, nullptr);
    ReadAndCompare(o.stream, o.file, 0, 600);
    host::SetDosFaults(c.faults);
    EXPECT_EQ(PacketStreamSeek(o.stream, c.offset, c.mode), -1);
    EXPECT_EQ(IoErr(), c.ioErr);
    host::ClearDosFaults();
    EXPECT_EQ(o.stream->pastEnd, 0);
    UBYTE byte = 0;
    SetIoErr(0);
    EXPECT_EQ(PacketStreamRead(o.stream, &byte, 1), -1);
    EXPECT_EQ(IoErr(), c.ioErr);
    EXPECT_EQ(PacketStreamSeek(o.stream, 0, OFFSET_BEGINNING), -1);
    EXPECT_EQ(PacketStreamSeek(o.stream, 10, OFFSET_CURRENT), -1);
    EXPECT_EQ(PacketStreamRead(o.stream, &byte, 1), -1);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, PacketStreamSeekFailureTest,
    ::testing::Values(FailureCase{"PositionQueryFails", SeekFails(), 0, OFFSET_CURRENT, 233},
                      FailureCase{"RepositioningForwardFails", NthSeekFails(2), 3000, OFFSET_BEGINNING, 234},
                      FailureCase{"RepositioningBackFails", NthSeekFails(2), 0, OFFSET_BEGINNING, 234},
                      FailureCase{"SizeForEndFails", ExamineFails(), 0, OFFSET_END, 232},
                      FailureCase{"SizeForAFarTargetFails", ExamineFails(), 3000, OFFSET_BEGINNING, 232},
                      FailureCase{"SizeForEndTooLargeToTell", SizeReported(0x7FFFFFFF), 0, OFFSET_END,
                                  ERROR_SEEK_ERROR},
                      FailureCase{"NegativeFromTheStart", {}, -1, OFFSET_BEGINNING, ERROR_SEEK_ERROR},
                      FailureCase{"NegativeFromCurrent", {}, -601, OFFSET_CURRENT, ERROR_SEEK_ERROR},
                      FailureCase{"NegativeFromTheEnd", {}, -kFileSize - 1, OFFSET_END, ERROR_SEEK_ERROR},
                      FailureCase{"FarNegative", {}, -0x7FFFFFFF - 1, OFFSET_CURRENT, ERROR_SEEK_ERROR}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// A size the file system cannot tell (a file of 2 GiB or more) does not end
// the file: far targets are reached and read, the reads find the real end.
TEST_F(PacketStreamSeekSequenceTest, FarTargetsWithASizeTooLargeToTell)
{
    for (LONG reported : {LONG{0x7FFFFFFF}, LONG{-0x7FFFFFFF - 1}, LONG{-1}}) {
        SCOPED_TRACE(reported);
        Opened o;
        ASSERT_NE(o.stream, nullptr);
        ReadAndCompare(o.stream, o.file, 0, 100);
        host::SetDosFaults(SizeReported(reported));
        EXPECT_EQ(PacketStreamSeek(o.stream, 3000, OFFSET_BEGINNING), 100);
        EXPECT_EQ(PacketStreamSeek(o.stream, 1500, OFFSET_CURRENT), 3000);
        host::ClearDosFaults();
        EXPECT_EQ(ReadAndCompare(o.stream, o.file, 4500, kFileSize), kFileSize - 4500);
    }
}

// A failure while a failure beyond the end is still in force keeps the state
// saved by the first: the seek after it starts from there.
TEST_F(PacketStreamSeekSequenceTest, OtherFailureAfterBeyondTheEndKeepsTheSavedState)
{
    Opened o;
    ASSERT_NE(o.stream, nullptr);
    ReadAndCompare(o.stream, o.file, 0, 300);
    EXPECT_EQ(PacketStreamSeek(o.stream, 6000, OFFSET_BEGINNING), -1);
    host::SetDosFaults(ExamineFails());
    EXPECT_EQ(PacketStreamSeek(o.stream, 0, OFFSET_END), -1);
    EXPECT_EQ(IoErr(), 232);
    host::ClearDosFaults();
    EXPECT_EQ(o.stream->pastEnd, 1);
    EXPECT_EQ(PacketStreamSeek(o.stream, 0, OFFSET_CURRENT), 300);
    ReadAndCompare(o.stream, o.file, 300, 1000);
}

// Offsets whose sum does not fit 32 bits lie beyond any end.
TEST_F(PacketStreamSeekSequenceTest, HugeOffsetFailsBeyondTheEnd)
{
    Opened o;
    ASSERT_NE(o.stream, nullptr);
    ReadAndCompare(o.stream, o.file, 0, 600);
    EXPECT_EQ(PacketStreamSeek(o.stream, 0x7FFFFFFF, OFFSET_CURRENT), -1);
    EXPECT_EQ(IoErr(), ERROR_SEEK_ERROR);
    EXPECT_EQ(PacketStreamSeek(o.stream, 0x7FFFFFFF, OFFSET_END), -1);
    EXPECT_EQ(IoErr(), ERROR_SEEK_ERROR);
    EXPECT_EQ(PacketStreamSeek(o.stream, 0, OFFSET_CURRENT), 600);
    ReadAndCompare(o.stream, o.file, 600, 100);
}

// The handle moved behind the stream's back, to before the bytes it holds:
// refused rather than read from a position that cannot be.
TEST_F(PacketStreamSeekSequenceTest, HandleMovedBehindTheStreamFails)
{
    Opened o;
    ASSERT_NE(o.stream, nullptr);
    ReadAndCompare(o.stream, o.file, 0, 600);
    PacketStreamWait(o.stream);
    ASSERT_GE(Seek(o.file.handle(), 0, OFFSET_BEGINNING), 0);
    PacketStreamRequeue(o.stream);
    EXPECT_EQ(PacketStreamSeek(o.stream, 0, OFFSET_CURRENT), -1);
    EXPECT_EQ(IoErr(), ERROR_SEEK_ERROR);
    UBYTE byte = 0;
    EXPECT_EQ(PacketStreamRead(o.stream, &byte, 1), -1);
}

// Without Info the total stays as asked, so buffers can be smaller than a
// block: the bytes before the target are passed over across buffers.
TEST_F(PacketStreamSeekSequenceTest, SkipLongerThanABufferCarriesOver)
{
    host::DosFaults faults;
    faults.failInfo = true;
    host::SetDosFaults(faults);
    Opened o(600);
    host::ClearDosFaults();
    ASSERT_NE(o.stream, nullptr);
    ASSERT_EQ(o.stream->bufferSize, 300u);
    EXPECT_EQ(PacketStreamSeek(o.stream, 1000, OFFSET_BEGINNING), 0);
    EXPECT_EQ(o.stream->skip, 488u);
    // A seek while the skip is carried counts from the target.
    UBYTE byte = 0;
    EXPECT_EQ(PacketStreamRead(o.stream, &byte, 0), 0);
    EXPECT_EQ(PacketStreamSeek(o.stream, 0, OFFSET_CURRENT), 1000);
    ReadAndCompare(o.stream, o.file, 1000, 10);
    EXPECT_EQ(PacketStreamSeek(o.stream, 1, OFFSET_CURRENT), 1010);
    ReadAndCompare(o.stream, o.file, 1011, 2000);
    EXPECT_EQ(PacketStreamSeek(o.stream, 4990, OFFSET_BEGINNING), 3011);
    ReadAndCompare(o.stream, o.file, 4990, 100);
}

// The bytes still to come, asked for anywhere in the file: the answer moves
// nothing, asks the handler for nothing, and the reads after it deliver the
// rest of the file as they would have. A question the file system cannot
// answer leaves the stream working.
TEST_F(PacketStreamSeekSequenceTest, BytesAheadMovesNothing)
{
    struct Case {
        const char* name;
        LONG seekTo;   // -1: no seek first
        LONG readBefore;
        host::DosFaults faults;
        LONG ahead;
        bool withHandler = true;
    };
    const Case cases[] = {
        {"right after open", -1, 0, {}, kFileSize},
        {"inside the consumed buffer", -1, 100, {}, kFileSize - 100},
        {"a buffer read to its last byte", -1, 512, {}, kFileSize - 512},
        {"after a realignment, the skip not yet passed", 1000, 0, {}, kFileSize - 1000},
        {"after a realignment and a read", 1000, 30, {}, kFileSize - 1030},
        {"the last byte read", -1, kFileSize, {}, 0},
        {"a read past the end", -1, kFileSize + 1, {}, 0},
        {"a handle without a handler", -1, 0, {}, 0, false},
        {"the position cannot be had", -1, 100, SeekFails(), -1},
        {"the size cannot be had", -1, 100, ExamineFails(), -1},
        {"a size clamped at 2 GiB", -1, 100, SizeReported(0x7FFFFFFF), -1},
        {"a size wrapped negative", -1, 100, SizeReported(-0x7FFFFFFF - 1), -1},
        {"the largest size that can be told", -1, 100, SizeReported(0x7FFFFFFE), 0x7FFFFFFE - 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Opened o(kBuffers, c.withHandler);
        ASSERT_NE(o.stream, nullptr);
        LONG position = 0;
        if (c.seekTo >= 0) {
            ASSERT_EQ(PacketStreamSeek(o.stream, c.seekTo, OFFSET_BEGINNING), 0);
            position = c.seekTo;
        }
        if (c.withHandler)
            position += std::max<LONG>(0, ReadAndCompare(o.stream, o.file, position, c.readBefore));
        if (o.stream->pending)
            HandlePositionAfterPacket(o.stream);   // the read ahead answered, so counted
        const long packets = host::ReadPacketCount();
        host::SetDosFaults(c.faults);
        EXPECT_EQ(PacketStreamBytesAhead(o.stream), c.ahead);
        host::ClearDosFaults();
        EXPECT_EQ(host::ReadPacketCount(), packets);
        EXPECT_EQ(o.stream->pastEnd, 0);
        if (c.withHandler)
            ReadAndCompare(o.stream, o.file, position, kFileSize);
    }
}

// The cursor stands after the bytes delivered up to the end, so the held
// bytes are found again.
TEST_F(PacketStreamSeekSequenceTest, ReadAfterTheEndThenBackIntoTheHeldData)
{
    Opened o;
    ASSERT_NE(o.stream, nullptr);
    EXPECT_EQ(PacketStreamSeek(o.stream, 4700, OFFSET_BEGINNING), 0);
    ReadAndCompare(o.stream, o.file, 4700, 1000);
    // At the end, the last buffer's bytes are still held.
    EXPECT_EQ(PacketStreamSeek(o.stream, -200, OFFSET_END), kFileSize);
    ReadAndCompare(o.stream, o.file, 4800, 1000);
    EXPECT_EQ(PacketStreamSeek(o.stream, 4608, OFFSET_BEGINNING), kFileSize);
    ReadAndCompare(o.stream, o.file, 4608, 10);
}

}   // namespace
}   // namespace stream_test
