// Opening, reading and closing a packet stream against the stand-in's file
// system handler thread, on real files.
#include "stream_fixture.h"

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace stream_test {
namespace {

using PacketStreamOpenTest = StreamTest;

TEST_F(PacketStreamOpenTest, NullHandleGivesNoStream)
{
    EXPECT_EQ(PacketStreamOpen(0, 131072), nullptr);
    EXPECT_EQ(host::GetMemoryStats().allocations, before_.allocations);
}

// Every field that open sets, on a handle without a handler so that no packet
// travels while they are looked at.
TEST_F(PacketStreamOpenTest, RecordPacketAndPortAsOpened)
{
    OpenedFile file(FileBytes(100), false);
    struct PacketStream* stream = PacketStreamOpen(file.handle(), 4096);
    ASSERT_NE(stream, nullptr);

    const std::size_t blockBytes = host::GetMemoryStats().liveBytes - before_.liveBytes;
    EXPECT_EQ(blockBytes, PacketStreamAllocSize(4096));
    EXPECT_TRUE(host::IsLiveBlock(stream));

    const UBYTE* recordEnd = reinterpret_cast<const UBYTE*>(stream + 1);
    EXPECT_EQ(reinterpret_cast<IPTR>(stream->buffers[0]) % 16, 0u);
    EXPECT_GE(stream->buffers[0], recordEnd);
    EXPECT_LT(stream->buffers[0], recordEnd + 16);
    EXPECT_EQ(stream->bufferSize, 2048u);
    EXPECT_EQ(stream->buffers[1], stream->buffers[0] + 2048);

    EXPECT_EQ(stream->fileHandle, file.handle());
    EXPECT_EQ(stream->blockSize, 512u);
    EXPECT_EQ(stream->handlerPort, nullptr);
    EXPECT_EQ(stream->cursor, stream->buffers[1]);
    EXPECT_EQ(stream->bytesLeft, 0);
    EXPECT_EQ(stream->fillIndex, 0);
    EXPECT_EQ(stream->skip, 0u);
    EXPECT_EQ(stream->pending, 0);
    EXPECT_EQ(stream->pastEnd, 0);

    const struct StandardPacket& packet = stream->packet;
    EXPECT_EQ(FIELD(packet.sp_Msg.mn_Node.ln_Type), NT_MESSAGE);
    EXPECT_EQ(FIELD(packet.sp_Msg.mn_Node.ln_Name), reinterpret_cast<const char*>(&packet.sp_Pkt));
    EXPECT_EQ(FIELD(packet.sp_Msg.mn_Length), sizeof(struct StandardPacket));
    if (sizeof(void*) == 4) {
        EXPECT_EQ(FIELD(packet.sp_Msg.mn_Length), 68);
    }
    EXPECT_EQ(FIELD(packet.sp_Pkt.dp_Link), &packet.sp_Msg);
    EXPECT_EQ(FIELD(packet.sp_Pkt.dp_Type), ACTION_READ);
    EXPECT_EQ(FIELD(packet.sp_Pkt.dp_Arg1), FIELD(file.fileHandle()->fh_Arg1));
    EXPECT_EQ(FIELD(packet.sp_Pkt.dp_Arg3), 2048);
    EXPECT_EQ(FIELD(packet.sp_Pkt.dp_Res1), 0);
    EXPECT_EQ(FIELD(packet.sp_Pkt.dp_Res2), 0);

    const struct MsgPort& port = stream->replyPort;
    EXPECT_EQ(FIELD(port.mp_Node.ln_Type), NT_MSGPORT);
    EXPECT_EQ(FIELD(port.mp_Node.ln_Name), nullptr);
    EXPECT_EQ(FIELD(port.mp_Flags), PA_IGNORE);
    EXPECT_EQ(FIELD(port.mp_SigBit), 4);
    EXPECT_EQ(FIELD(port.mp_SigTask), FindTask(nullptr));
    EXPECT_EQ(FIELD(port.mp_MsgList.lh_Head), reinterpret_cast<const struct Node*>(&port.mp_MsgList.lh_Tail));
    EXPECT_EQ(FIELD(port.mp_MsgList.lh_Tail), nullptr);
    EXPECT_EQ(FIELD(port.mp_MsgList.lh_TailPred), reinterpret_cast<const struct Node*>(&port.mp_MsgList.lh_Head));

    PacketStreamClose(stream);
    EXPECT_EQ(host::GetMemoryStats().liveBlocks, before_.liveBlocks);
}

// The first read goes out at open, into buffer 0, answered on the reply port.
TEST_F(PacketStreamOpenTest, FirstPacketGoesToTheHandlerAtOpen)
{
    OpenedFile file(FileBytes(3000));
    const long packetsBefore = host::ReadPacketCount();
    struct PacketStream* stream = PacketStreamOpen(file.handle(), 1024);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->handlerPort, file.fileHandle()->fh_Type);
    EXPECT_EQ(stream->pending, 1);

    EXPECT_EQ(PacketStreamWait(stream), 512);
    EXPECT_EQ(stream->pending, 0);
    EXPECT_EQ(host::ReadPacketCount(), packetsBefore + 1);
    const struct DosPacket& dosPacket = stream->packet.sp_Pkt;
    EXPECT_EQ(FIELD(dosPacket.dp_Port), &stream->replyPort);
    EXPECT_EQ(FIELD(dosPacket.dp_Arg2), reinterpret_cast<SIPTR>(stream->buffers[0]));
    EXPECT_EQ(FIELD(dosPacket.dp_Res1), 512);
    EXPECT_EQ(FIELD(stream->replyPort.mp_Flags), PA_IGNORE);
    EXPECT_TRUE(IsListEmpty(&stream->replyPort.mp_MsgList));
    EXPECT_TRUE(std::equal(file.bytes().begin(), file.bytes().begin() + 512, stream->buffers[0]));

    // Nothing out: the wait answers from the packet without waiting.
    EXPECT_EQ(PacketStreamWait(stream), 512);
    PacketStreamClose(stream);
}

struct SizeCase {
    const char* name;
    LONG reportedBlockSize;
    host::DosFaults faults;
    LONG total;
    ULONG blockSize;       // as the stream keeps it
    LONG allocatedTotal;   // the total the block holds
    ULONG bufferSize;      // 0: no stream
};

void PrintTo(const SizeCase& c, std::ostream* os)
{
    *os << c.name;
}

host::DosFaults NoLock()
{
    host::DosFaults faults;
    faults.failDupLockFromFH = true;
    return faults;
}

host::DosFaults NoInfo()
{
    host::DosFaults faults;
    faults.failInfo = true;
    return faults;
}

class PacketStreamSizeTest : public StreamTest, public ::testing::WithParamInterface<SizeCase> { };

TEST_P(PacketStreamSizeTest, BuffersAreWholeBlocks)
{
    const SizeCase& c = GetParam();
    OpenedFile file(FileBytes(10));
    host::SetBlockSize(c.reportedBlockSize);
    host::SetDosFaults(c.faults);
    struct PacketStream* stream = PacketStreamOpen(file.handle(), c.total);
    host::ClearDosFaults();
    if (c.bufferSize == 0) {
        EXPECT_EQ(stream, nullptr);
        EXPECT_EQ(host::GetMemoryStats().liveBlocks, before_.liveBlocks);
        return;
    }
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->blockSize, c.blockSize);
    EXPECT_EQ(stream->bufferSize, c.bufferSize);
    EXPECT_EQ(FIELD(stream->packet.sp_Pkt.dp_Arg3), static_cast<SIPTR>(c.bufferSize));
    EXPECT_EQ(host::GetMemoryStats().liveBytes - before_.liveBytes,
              PacketStreamAllocSize(static_cast<ULONG>(c.allocatedTotal)));
    PacketStreamClose(stream);
}

INSTANTIATE_TEST_SUITE_P(Sizes, PacketStreamSizeTest,
                         ::testing::Values(SizeCase{"NoLock", 512, NoLock(), 131072, 512, 131072, 65536},
                                           SizeCase{"InfoFails", 2048, NoInfo(), 131072, 512, 131072, 65536},
                                           SizeCase{"Blocks512", 512, {}, 131072, 512, 131072, 65536},
                                           SizeCase{"Blocks488", 488, {}, 131072, 488, 131760, 65880},
                                           SizeCase{"Blocks2048", 2048, {}, 131072, 2048, 131072, 65536},
                                           // No volume has empty blocks: taken as 512 rather than dividing by zero.
                                           SizeCase{"Blocks0", 0, {}, 131072, 512, 131072, 65536},
                                           SizeCase{"BlocksNegative", -512, {}, 131072, 512, 131072, 65536},
                                           SizeCase{"BlocksTooLargeToStep", 0x40000000, {}, 131072, 512, 131072, 65536},
                                           SizeCase{"SmallTotalRoundsUp", 488, {}, 1000, 488, 1952, 976},
                                           SizeCase{"OneByteRoundsUp", 512, {}, 1, 512, 1024, 512},
                                           SizeCase{"OddTotalWithoutInfo", 512, NoInfo(), 1001, 512, 1001, 500},
                                           // Buffers of 0 bytes would read every file as empty.
                                           SizeCase{"TooSmallForTwoBuffers", 512, NoInfo(), 1, 512, 0, 0},
                                           SizeCase{"NegativeTotal", 512, {}, -4096, 512, 0, 0}),
                         [](const ::testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

struct ShortageCase {
    const char* name;
    LONG blockSize;
    LONG largestTotal;   // attempts above this total fail
    ULONG bufferSize;    // 0: no stream
    std::size_t failedAttempts;
    LONG total = 131072;
    bool noInfo = false;
};

void PrintTo(const ShortageCase& c, std::ostream* os)
{
    *os << c.name;
}

class PacketStreamShortageTest : public StreamTest, public ::testing::WithParamInterface<ShortageCase> { };

TEST_P(PacketStreamShortageTest, ShrinksByTwoBlocksPerAttempt)
{
    const ShortageCase& c = GetParam();
    OpenedFile file(FileBytes(5000));
    host::SetBlockSize(c.blockSize);
    if (c.noInfo)
        host::SetDosFaults(NoInfo());
    host::FailAllocationsAbove(PacketStreamAllocSize(static_cast<ULONG>(c.largestTotal)));
    struct PacketStream* stream = PacketStreamOpen(file.handle(), c.total);
    host::ClearMemoryFaults();
    host::ClearDosFaults();
    EXPECT_EQ(host::GetMemoryStats().failures - before_.failures, c.failedAttempts);
    if (c.bufferSize == 0) {
        EXPECT_EQ(stream, nullptr);
        return;
    }
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->bufferSize, c.bufferSize);
    // The smaller buffers still read the file whole.
    ReadAndCompare(stream, file, 0, 6000);
    PacketStreamClose(stream);
}

INSTANTIATE_TEST_SUITE_P(Shortage, PacketStreamShortageTest,
                         ::testing::Values(ShortageCase{"OneStepDown", 512, 130048, 65024, 1},
                                           ShortageCase{"ToFourBlocks", 512, 4096, 2048, 124},
                                           ShortageCase{"ToTwoBlocks", 512, 1024, 512, 127},
                                           ShortageCase{"ThenNone", 512, 1023, 0, 128},
                                           ShortageCase{"ToTwoBlocksOf488", 488, 976, 488, 134},
                                           // Rounding 0x7FFFFFFF up to whole steps of 32 MiB would pass
                                           // the largest total: it goes down to 0x7E000000 instead.
                                           ShortageCase{"RoundingPastTheLargestTotalRoundsDown", 0x01000000, 0x02000000,
                                                        0x01000000, 62, 0x7FFFFFFF},
                                           ShortageCase{"NoneOf488", 488, 975, 0, 135},
                                           // Without Info the total is not whole steps: 1025 would leave 1 byte.
                                           ShortageCase{"NoneBelowTwoBytes", 512, 1024, 0, 1, 1025, true},
                                           ShortageCase{"DownToTwoBytes", 512, 1024, 1, 1, 1026, true}),
                         [](const ::testing::TestParamInfo<ShortageCase>& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------- reading

struct ReadCase {
    const char* name;
    std::size_t fileSize;
    LONG total;
    std::vector<LONG> reads;
};

void PrintTo(const ReadCase& c, std::ostream* os)
{
    *os << c.name;
}

class PacketStreamReadTest : public StreamTest, public ::testing::WithParamInterface<ReadCase> { };

// Each read delivers the file's next bytes, cut at the end of the file, and 0
// at the end from then on; a file read to its end costs one packet per buffer
// of data and the one that answers 0.
TEST_P(PacketStreamReadTest, DeliversTheFileInOrder)
{
    const ReadCase& c = GetParam();
    OpenedFile file(FileBytes(c.fileSize, static_cast<unsigned>(c.fileSize)));
    const long packetsBefore = host::ReadPacketCount();
    struct PacketStream* stream = PacketStreamOpen(file.handle(), c.total);
    ASSERT_NE(stream, nullptr);
    LONG position = 0;
    for (LONG length : c.reads) {
        const LONG result = ReadAndCompare(stream, file, position, length);
        if (result > 0)
            position += result;
        EXPECT_GE(stream->bytesLeft, 0);
    }
    const LONG bufferSize = static_cast<LONG>(stream->bufferSize);
    PacketStreamClose(stream);
    if (position == file.size() && c.reads.back() > 0) {
        const long dataPackets = (file.size() + bufferSize - 1) / bufferSize;
        EXPECT_EQ(host::ReadPacketCount() - packetsBefore, dataPackets + 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Reads, PacketStreamReadTest,
    ::testing::Values(ReadCase{"ZeroLengthReads", 3000, 1024, {0, 0, 10, 0, 502, 0, 1}},
                      ReadCase{"ByteByByteAcrossBuffers", 1100, 1024, std::vector<LONG>(1101, 1)},
                      ReadCase{"OneReadThroughSeveralBuffers", 5 * 512 + 300, 1024, {5 * 512 + 300}},
                      ReadCase{"LongerThanTheFile", 5 * 512 + 300, 1024, {4000, 1, 7, 0}},
                      ReadCase{"EndInsideARead", 1000, 1024, {600, 600, 1, 10, 65536}},
                      ReadCase{"EndOnABufferBoundary", 1024, 1024, {1000, 24, 1, 1}},
                      ReadCase{"ShorterThanOneBuffer", 100, 131072, {50, 100, 1}},
                      ReadCase{"EmptyFile", 0, 1024, {0, 1, 100}},
                      ReadCase{"MixedLengths", 20000, 4096, {1, 2047, 2048, 1, 4095, 3000, 7000, 5000}}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

using PacketStreamReadAheadTest = StreamTest;

// The second packet is made to fail: whether a read waits for it shows in
// whether the Retry/Cancel choice comes up.
TEST_F(PacketStreamReadAheadTest, ExactlyBytesLeftMakesNoRequestOneMoreWaits)
{
    OpenedFile file(FileBytes(3000));
    host::DosFaults faults;
    faults.failReadPacket = 2;
    faults.readErrorNumber = 205;
    host::SetDosFaults(faults);
    const long reportsBefore = host::ErrorReportCount();
    struct PacketStream* stream = PacketStreamOpen(file.handle(), 1024);
    ASSERT_NE(stream, nullptr);

    ReadAndCompare(stream, file, 0, 1);
    ASSERT_EQ(stream->bytesLeft, 511);
    const UBYTE* cursor = stream->cursor;
    ReadAndCompare(stream, file, 1, 511);
    EXPECT_EQ(stream->cursor, cursor + 511);
    EXPECT_EQ(stream->bytesLeft, 0);
    EXPECT_EQ(stream->pending, 1);
    EXPECT_EQ(host::ErrorReportCount(), reportsBefore);

    UBYTE byte = 0;
    EXPECT_EQ(PacketStreamRead(stream, &byte, 1), -1);
    EXPECT_EQ(host::ErrorReportCount(), reportsBefore + 1);
    PacketStreamClose(stream);
}

// The handler fills the next buffer while the caller still has unread bytes in
// the current one: its answer arrives with the caller not waiting.
TEST_F(PacketStreamReadAheadTest, HandlerFillsOneBufferWhileTheOtherIsConsumed)
{
    OpenedFile file(FileBytes(64 * 1024));
    const long packetsBefore = host::ReadPacketCount();
    struct PacketStream* stream = PacketStreamOpen(file.handle(), 8192);
    ASSERT_NE(stream, nullptr);
    LONG position = 0;
    for (int buffer = 0; buffer < 6; ++buffer) {
        // Take one byte of the buffer: that swaps and sends the emptied one.
        position += ReadAndCompare(stream, file, position, 1);
        ASSERT_EQ(stream->bytesLeft, 4095);
        // The refill is answered while 4095 bytes of this buffer are unread.
        const long answered = packetsBefore + buffer + 2;
        for (int i = 0; i < 20000 && host::ReadPacketCount() < answered; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(host::ReadPacketCount(), answered);
        EXPECT_EQ(stream->bytesLeft, 4095);
        EXPECT_EQ(stream->pending, 1);
        EXPECT_EQ(FIELD(stream->replyPort.mp_Flags), PA_IGNORE);
        position += ReadAndCompare(stream, file, position, 4095);
    }
    PacketStreamClose(stream);
}

// Once the end was reached, every read that needs a byte sets the secondary
// error to what the last packet's dp_Res2 holds; a read of nothing does not.
TEST_F(PacketStreamReadAheadTest, ReadsAfterTheEndSetTheSecondaryErrorFromTheLastPacket)
{
    OpenedFile file(FileBytes(700));
    struct PacketStream* stream = PacketStreamOpen(file.handle(), 1024);
    ASSERT_NE(stream, nullptr);
    ReadAndCompare(stream, file, 0, 800);
    ASSERT_EQ(stream->pending, 0);
    ASSERT_EQ(FIELD(stream->packet.sp_Pkt.dp_Res1), 0);
    for (SIPTR res2 : {SIPTR{0}, SIPTR{4711}, SIPTR{ERROR_SEEK_ERROR}}) {
        SCOPED_TRACE(res2);
        stream->packet.sp_Pkt.dp_Res2 = res2;
        UBYTE bytes[4] = {};
        SetIoErr(99);
        EXPECT_EQ(PacketStreamRead(stream, bytes, 0), 0);
        EXPECT_EQ(IoErr(), 99);
        EXPECT_EQ(PacketStreamRead(stream, bytes, 4), 0);
        EXPECT_EQ(IoErr(), static_cast<LONG>(res2));
        SetIoErr(99);
        EXPECT_EQ(PacketStreamRead(stream, bytes, 1), 0);
        EXPECT_EQ(IoErr(), static_cast<LONG>(res2));
    }
    PacketStreamClose(stream);
}

TEST_F(PacketStreamReadAheadTest, HandleWithoutHandlerReadsAsEmpty)
{
    OpenedFile file(FileBytes(3000), false);
    const long packetsBefore = host::ReadPacketCount();
    struct PacketStream* stream = PacketStreamOpen(file.handle(), 1024);
    ASSERT_NE(stream, nullptr);
    UBYTE buffer[600] = {};
    EXPECT_EQ(PacketStreamRead(stream, buffer, 0), 0);
    EXPECT_EQ(PacketStreamRead(stream, buffer, 1), 0);
    EXPECT_EQ(PacketStreamRead(stream, buffer, 600), 0);
    // A seek that would send a packet finds nothing to send it to either.
    EXPECT_EQ(PacketStreamSeek(stream, 1000, OFFSET_BEGINNING), 0);
    EXPECT_EQ(PacketStreamRead(stream, buffer, 600), 0);
    EXPECT_EQ(stream->pending, 0);
    PacketStreamClose(stream);
    EXPECT_EQ(host::ReadPacketCount(), packetsBefore);
}

// A negative length is refused and leaves the stream as it was.
TEST_F(PacketStreamReadAheadTest, NegativeLengthIsRefused)
{
    OpenedFile file(FileBytes(3000));
    struct PacketStream* stream = PacketStreamOpen(file.handle(), 1024);
    ASSERT_NE(stream, nullptr);
    ReadAndCompare(stream, file, 0, 10);
    UBYTE byte = 0xEE;
    EXPECT_EQ(PacketStreamRead(stream, &byte, -1), -1);
    EXPECT_EQ(PacketStreamRead(stream, &byte, -0x7FFFFFFF - 1), -1);
    EXPECT_EQ(byte, 0xEE);
    ReadAndCompare(stream, file, 10, 2000);
    PacketStreamClose(stream);
}

// A handler that answers more bytes than the packet asked for: the stream
// takes no more than one buffer, so nothing is read beyond it. The test
// plays that handler itself on a port of its own.
TEST_F(PacketStreamReadAheadTest, AnswerLargerThanTheBufferIsCut)
{
    OpenedFile file(FileBytes(3000));
    struct PacketStream* stream = PacketStreamOpen(file.handle(), 1024);
    ASSERT_NE(stream, nullptr);
    struct MsgPort* handler = CreateMsgPort();
    ASSERT_NE(handler, nullptr);
    handler->mp_Flags = PA_IGNORE;
    struct MsgPort* const realHandler = stream->handlerPort;
    PacketStreamWait(stream);
    PacketStreamRequeue(stream);
    stream->handlerPort = handler;

    // Takes buffer 0 and sends buffer 1 to the test's port.
    ReadAndCompare(stream, file, 0, 1);
    struct Message* message = GetMsg(handler);
    ASSERT_EQ(message, &stream->packet.sp_Msg);
    struct DosPacket* dosPacket = &stream->packet.sp_Pkt;
    const SIPTR buffer = dosPacket->dp_Arg2;
    EXPECT_EQ(buffer, reinterpret_cast<SIPTR>(stream->buffers[1]));
    for (UBYTE* at = stream->buffers[1]; at < stream->buffers[1] + 512; ++at)
        *at = 0x5A;
    dosPacket->dp_Res1 = 100000;
    dosPacket->dp_Res2 = 0;
    PutMsg(dosPacket->dp_Port, message);

    std::vector<UBYTE> destination(511 + 512);
    EXPECT_EQ(PacketStreamRead(stream, destination.data(), 511 + 512), 511 + 512);
    EXPECT_EQ(stream->bytesLeft, 0);
    EXPECT_EQ(stream->cursor, stream->buffers[1] + 512);
    EXPECT_TRUE(std::equal(file.bytes().begin() + 1, file.bytes().begin() + 512, destination.begin()));
    EXPECT_EQ(destination[511], 0x5A);
    EXPECT_EQ(destination[511 + 511], 0x5A);

    // Buffer 0 went to the test's port as the refill; it ends the file.
    message = GetMsg(handler);
    ASSERT_EQ(message, &stream->packet.sp_Msg);
    dosPacket->dp_Res1 = 0;
    PutMsg(dosPacket->dp_Port, message);
    UBYTE byte = 0;
    EXPECT_EQ(PacketStreamRead(stream, &byte, 1), 0);
    stream->handlerPort = realHandler;
    PacketStreamClose(stream);
    DeleteMsgPort(handler);
}

// ---------------------------------------------------------------- read errors

struct ErrorCase {
    const char* name;
    long failures;               // packets in a row that fail, from the second on
    std::vector<LONG> answers;   // the user's choices, in order: 0 retry, else cancel
    bool succeeds;
};

void PrintTo(const ErrorCase& c, std::ostream* os)
{
    *os << c.name;
}

class PacketStreamErrorTest : public StreamTest, public ::testing::WithParamInterface<ErrorCase> { };

TEST_P(PacketStreamErrorTest, RetryRepeatsTheReadCancelFailsForGood)
{
    const ErrorCase& c = GetParam();
    OpenedFile file(FileBytes(3 * 512 + 100));
    host::DosFaults faults;
    faults.failReadPacket = 2;
    faults.readErrorNumber = 205;
    faults.readFailures = c.failures;
    host::SetDosFaults(faults);

    struct Report {
        LONG code;
        LONG type;
        IPTR arg1;
        SIPTR buffer;
        SIPTR port;
    };
    std::vector<Report> reports;
    struct PacketStream* stream = nullptr;
    host::SetErrorReportResponder([&](LONG code, LONG type, IPTR arg1) -> LONG {
        reports.push_back(
            {code, type, arg1, stream->packet.sp_Pkt.dp_Arg2, reinterpret_cast<SIPTR>(stream->packet.sp_Pkt.dp_Port)});
        return reports.size() <= c.answers.size() ? c.answers[reports.size() - 1] : 1;
    });
    const long packetsBefore = host::ReadPacketCount();
    stream = PacketStreamOpen(file.handle(), 1024);
    ASSERT_NE(stream, nullptr);
    UBYTE* const secondBuffer = stream->buffers[1];

    std::vector<UBYTE> destination(file.bytes().size() + 10, 0);
    const LONG result = PacketStreamRead(stream, destination.data(), file.size() + 10);
    ASSERT_EQ(reports.size(), c.answers.size());
    for (const Report& report : reports) {
        EXPECT_EQ(report.code, 205);
        EXPECT_EQ(report.type, REPORT_STREAM);
        EXPECT_EQ(report.arg1, file.handle());
        // The failed read was for buffer 1, and every retry asks for it again.
        EXPECT_EQ(report.buffer, reinterpret_cast<SIPTR>(secondBuffer));
        EXPECT_EQ(report.port, reinterpret_cast<SIPTR>(&stream->replyPort));
    }
    // What came before the failure is delivered either way.
    EXPECT_TRUE(std::equal(file.bytes().begin(), file.bytes().begin() + 512, destination.begin()));

    if (c.succeeds) {
        EXPECT_EQ(result, file.size());
        EXPECT_TRUE(std::equal(file.bytes().begin(), file.bytes().end(), destination.begin()));
        PacketStreamClose(stream);
        // Four packets of data, the one answering 0, and each failed try.
        EXPECT_EQ(host::ReadPacketCount() - packetsBefore, 5 + c.failures);
    } else {
        EXPECT_EQ(result, -1);
        // The handler's error number stays in the stream for the reads after.
        SetIoErr(0);
        UBYTE byte = 0;
        EXPECT_EQ(PacketStreamRead(stream, &byte, 1), -1);
        EXPECT_EQ(IoErr(), 205);
        EXPECT_EQ(PacketStreamRead(stream, &byte, 100), -1);
        EXPECT_EQ(PacketStreamRead(stream, &byte, 0), 0);
        EXPECT_EQ(PacketStreamSeek(stream, 0, OFFSET_BEGINNING), -1);
        EXPECT_EQ(PacketStreamRead(stream, &byte, 1), -1);
        PacketStreamClose(stream);
        // No packet after the cancelled one.
        EXPECT_EQ(host::ReadPacketCount() - packetsBefore, 1 + static_cast<long>(c.answers.size()));
    }
    EXPECT_EQ(reports.size(), c.answers.size());
    host::SetErrorReportResponder([](LONG, LONG, IPTR) -> LONG { return 1; });
}

INSTANTIATE_TEST_SUITE_P(Errors, PacketStreamErrorTest,
                         ::testing::Values(ErrorCase{"RetryOnce", 1, {0}, true},
                                           ErrorCase{"RetryThreeTimes", 3, {0, 0, 0}, true},
                                           ErrorCase{"Cancel", 1, {1}, false},
                                           ErrorCase{"RetryThenCancel", 3, {0, 0, 7}, false}),
                         [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

// A failure inside a read leaves what the consumed buffer still held for the
// reads after it, then −1.
TEST_F(PacketStreamReadAheadTest, CancelledReadAheadSpendsTheRestFirst)
{
    OpenedFile file(FileBytes(3000));
    host::DosFaults faults;
    faults.failReadPacket = 2;
    faults.readErrorNumber = 233;
    host::SetDosFaults(faults);
    struct PacketStream* stream = PacketStreamOpen(file.handle(), 1024);
    ASSERT_NE(stream, nullptr);
    ReadAndCompare(stream, file, 0, 12);
    // The failed packet is taken back by a seek inside the consumed buffer...
    EXPECT_EQ(PacketStreamSeek(stream, 0, OFFSET_CURRENT), -1);
    // ...and the bytes still held are delivered before the failure shows.
    std::vector<UBYTE> destination(600, 0);
    EXPECT_EQ(PacketStreamRead(stream, destination.data(), 600), -1);
    EXPECT_TRUE(std::equal(file.bytes().begin() + 12, file.bytes().begin() + 512, destination.begin()));
    EXPECT_EQ(IoErr(), 233);
    PacketStreamClose(stream);
}

// ---------------------------------------------------------------- close

using PacketStreamCloseTest = StreamTest;

TEST_F(PacketStreamCloseTest, WaitsForTheReadAndLeavesTheHandleOpen)
{
    OpenedFile file(FileBytes(3000));
    const long packetsBefore = host::ReadPacketCount();
    struct PacketStream* stream = PacketStreamOpen(file.handle(), 1024);
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(stream->pending, 1);
    PacketStreamClose(stream);
    EXPECT_EQ(host::ReadPacketCount(), packetsBefore + 1);
    EXPECT_FALSE(host::IsLiveBlock(stream));

    // The handle stands after the one buffer read and still reads.
    EXPECT_EQ(Seek(file.handle(), 0, OFFSET_CURRENT), 512);
    struct PacketStream* again = PacketStreamOpen(file.handle(), 1024);
    ASSERT_NE(again, nullptr);
    std::vector<UBYTE> destination(100);
    EXPECT_EQ(PacketStreamRead(again, destination.data(), 100), 100);
    EXPECT_TRUE(std::equal(file.bytes().begin() + 512, file.bytes().begin() + 612, destination.begin()));
    PacketStreamClose(again);
}

TEST_F(PacketStreamCloseTest, FailedReadAheadAsksAndStillFrees)
{
    OpenedFile file(FileBytes(3000));
    host::DosFaults faults;
    faults.failReadPacket = 1;
    faults.readErrorNumber = 205;
    host::SetDosFaults(faults);
    const long reportsBefore = host::ErrorReportCount();
    struct PacketStream* stream = PacketStreamOpen(file.handle(), 1024);
    ASSERT_NE(stream, nullptr);
    PacketStreamClose(stream);
    EXPECT_EQ(host::ErrorReportCount(), reportsBefore + 1);
}

TEST_F(PacketStreamCloseTest, NullIsNothing)
{
    PacketStreamClose(nullptr);
    EXPECT_EQ(host::GetMemoryStats().allocations, before_.allocations);
}

}   // namespace
}   // namespace stream_test
