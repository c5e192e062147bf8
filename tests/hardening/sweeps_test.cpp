// Sweeps over the ways a load can go wrong, each load through datatypes as an
// application makes it: the file ending at every byte, each allocation of a
// load failing in turn, and a read error at every packet, answered Cancel and
// answered Retry. Each gives the documented result, and nothing stays behind.
#include "fixtures.h"
#include "load_session.h"

#include "platform/datatypes.h"
#include "platform/dos.h"
#include "prefs/prefs.h"
#include "stream/packet_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hardening {
namespace {

class Sweep : public ::testing::Test {
protected:
    LoadSession session;
};

// Small enough that every cut of every fixture stays a modest number of loads
// under an emulator; 6 rows make one whole strip and one short one.
std::vector<Fixture> TruncationFixtures()
{
    return {
        MakeFixture("Bitmap raw", psd::kBitmap, 1, psd::kRaw, 11, 6),
        MakeFixture("Bitmap PackBits", psd::kBitmap, 1, psd::kPackBits, 11, 6),
        MakeFixture("Grayscale raw", psd::kGrayscale, 8, psd::kRaw, 5, 6),
        MakeFixture("Grayscale PackBits", psd::kGrayscale, 8, psd::kPackBits, 5, 6),
        MakeFixture("Grayscale 16 raw", psd::kGrayscale, 16, psd::kRaw, 3, 6),
        MakeFixture("Indexed raw", psd::kIndexed, 8, psd::kRaw, 5, 6),
        MakeFixture("Indexed PackBits", psd::kIndexed, 8, psd::kPackBits, 5, 6),
        MakeFixture("RGB raw", psd::kRgb, 8, psd::kRaw, 4, 6),
        MakeFixture("RGB PackBits", psd::kRgb, 8, psd::kPackBits, 4, 6),
        MakeFixture("RGB 16 raw", psd::kRgb, 16, psd::kRaw, 2, 6),
        MakeFixture("CMYK raw", psd::kCmyk, 8, psd::kRaw, 3, 6),
        MakeFixture("CMYK PackBits", psd::kCmyk, 8, psd::kPackBits, 3, 6),
        // Alpha channels after the colours: their rows are never needed,
        // their row-length entries must be there.
        MakeFixture("Grayscale raw, an alpha channel", psd::kGrayscale, 8, psd::kRaw, 5, 6, 2),
        MakeFixture("RGB PackBits, two alpha channels", psd::kRgb, 8, psd::kPackBits, 4, 6, 5),
    };
}

void ExpectOutcome(const Outcome& got, const Expectation& expected, const Fixture& fixture)
{
    EXPECT_TRUE(got.clean()) << got;
    ASSERT_EQ(got.loaded, expected.loaded) << got;
    if (!expected.loaded) {
        EXPECT_EQ(got.error, expected.error);
        return;
    }
    EXPECT_EQ(got.rows, expected.rows);
    EXPECT_TRUE(got.stripsInOrder) << got.stripFault;
    EXPECT_TRUE(RowsMatch(got, fixture.plan, got.rows)) << "the rows sent are not the file's";
}

TEST_F(Sweep, EveryCutOfEveryModeGivesTheRowsBeforeItOrARejection)
{
    for (const Fixture& fixture : TruncationFixtures()) {
        ScratchFile file(fixture.bytes);
        std::size_t partial = 0;
        for (std::size_t end = 0; end <= fixture.bytes.size(); ++end) {
            SCOPED_TRACE(fixture.name + ", cut at " + std::to_string(end) + " of " +
                         std::to_string(fixture.bytes.size()));
            file.Write(fixture.bytes, end);
            Expectation expected = ExpectAfterEnd(fixture, end);
            partial += expected.loaded && expected.rows > 0 && expected.rows < fixture.plan.height;
            ExpectOutcome(session.Load(file.path()), expected, fixture);
        }
        // The cuts reached the strips: some of them kept a first strip alone.
        EXPECT_GT(partial, 0u) << fixture.name;
    }
}

// One fixture of each mode, with the sections the parser allocates for
// (palette, row-length table) wherever the mode has them.
std::vector<Fixture> AllocationFixtures()
{
    return {
        MakeFixture("Bitmap PackBits", psd::kBitmap, 1, psd::kPackBits, 11, 6),
        MakeFixture("Grayscale PackBits", psd::kGrayscale, 8, psd::kPackBits, 5, 6),
        MakeFixture("Indexed PackBits", psd::kIndexed, 8, psd::kPackBits, 5, 6),
        MakeFixture("RGB raw", psd::kRgb, 8, psd::kRaw, 4, 6),
        MakeFixture("CMYK PackBits", psd::kCmyk, 8, psd::kPackBits, 3, 6),
    };
}

// Whatever allocation fails, the load gives the whole picture (where the
// design tolerates the failure: the stream retries smaller, the preferences
// fall back to their defaults) or no object with 103, the parser's own
// allocations (palette, row-length table) included. 2006 only where the
// superclass could not make the colour table (its two arrays) of a mode that
// has one: such a picture would index into nothing.
TEST_F(Sweep, EachAllocationFailingInTurnGivesTheWholePictureOrNoMemory)
{
    // Preferences to parse, so that their allocations are in the sweep too.
    host::SetEnvVar(PREFS_VARIABLE, "DITHER_OVERRIDE=everything DITHER_QUALITY=best DITHER_DEPTH=16");
    for (const Fixture& fixture : AllocationFixtures()) {
        ScratchFile file(fixture.bytes);
        bool colourTable = fixture.plan.mode == psd::kIndexed || fixture.plan.mode == psd::kBitmap;
        std::size_t noTable = 0;
        std::size_t noMemory = 0;
        std::size_t n = 1;
        for (; n < 400; ++n) {
            SCOPED_TRACE(fixture.name + ", allocation " + std::to_string(n));
            Outcome got = session.Load(file.path(), [n] { host::FailAllocationNumber(n); });
            EXPECT_TRUE(got.clean()) << got;
            if (got.loaded) {
                EXPECT_EQ(got.rows, fixture.plan.height);
                EXPECT_TRUE(RowsMatch(got, fixture.plan, fixture.plan.height));
            } else if (got.error == DTERROR_UNKNOWN_COMPRESSION) {
                EXPECT_TRUE(colourTable) << got;
                ++noTable;
            } else {
                EXPECT_EQ(got.error, ERROR_NO_FREE_STORE) << got;
                ++noMemory;
            }
            if (got.allocationCalls < n)
                break;   // the load made fewer allocations: the sweep is through
        }
        EXPECT_LT(n, 400u) << fixture.name;
        EXPECT_GT(noMemory, 2u) << fixture.name;
        EXPECT_LE(noTable, 2u) << fixture.name;
    }
    host::ClearEnvVars();
}

// Fixtures for the read faults: several packets each, with the stream held to
// small buffers (see below) that still leave room for every other allocation
// of the load (the DecodeState, the palette, the superclass's colour arrays,
// the RGB image buffer).
struct ReadFaultFixture {
    Fixture fixture;
    LONG bufferSize;
};

std::vector<ReadFaultFixture> ReadFaultFixtures()
{
    return {
        {MakeFixture("Bitmap raw", psd::kBitmap, 1, psd::kRaw, 96, 64), 256},
        {MakeFixture("Grayscale raw", psd::kGrayscale, 8, psd::kRaw, 32, 32), 256},
        {MakeFixture("Grayscale PackBits", psd::kGrayscale, 8, psd::kPackBits, 40, 32), 256},
        {MakeFixture("Indexed PackBits", psd::kIndexed, 8, psd::kPackBits, 96, 80), 2048},
        {MakeFixture("RGB raw", psd::kRgb, 8, psd::kRaw, 8, 20), 256},
        {MakeFixture("CMYK PackBits", psd::kCmyk, 8, psd::kPackBits, 10, 10), 256},
    };
}

constexpr LONG kReadError = ERROR_NOT_A_DOS_DISK;

// Holds the stream of a load to two buffers of `bufferSize` bytes: the block
// size makes the shrinking step two buffers, and every allocation above the
// stream's block at that size fails, so the stream settles there.
void SmallBuffers(LONG bufferSize)
{
    host::SetBlockSize(bufferSize);
    host::FailAllocationsAbove(PacketStreamAllocSize(2 * static_cast<ULONG>(bufferSize)));
}

// A read error at each packet in turn. Packet 1 is datatypes' own read of the
// signature: no object, the handler's error. After that they are the
// stream's, each covering one buffer of the file: Cancel ends the file there
// for the decoder (the rows before it, or 2006 while the header is not whole),
// Retry reads it again and the whole picture arrives. A packet beyond those
// the load sends is not hit, and the sweep is through.
TEST_F(Sweep, AReadErrorAtEveryPacketAnsweredCancelOrRetry)
{
    for (const ReadFaultFixture& c : ReadFaultFixtures()) {
        const Fixture& fixture = c.fixture;
        ScratchFile file(fixture.bytes);
        long packets = host::ReadPacketCount();
        Outcome clean = session.Load(file.path(), [&] { SmallBuffers(c.bufferSize); });
        packets = host::ReadPacketCount() - packets;
        host::SetBlockSize(512);
        ASSERT_TRUE(clean.loaded) << fixture.name << ": " << clean;
        ASSERT_EQ(clean.rows, fixture.plan.height) << fixture.name;
        // The signature, then at least a packet a buffer of the file.
        ASSERT_GE(packets, 1 + static_cast<long>(fixture.bytes.size() / c.bufferSize)) << fixture.name;

        for (bool retry : {false, true}) {
            host::SetErrorReportResponder([retry](LONG, LONG, IPTR) { return retry ? 0 : 1; });
            bool shortened = false;   // Cancel cost some rows and kept others
            for (long packet = 1; packet <= packets + 1; ++packet) {
                SCOPED_TRACE(fixture.name + (retry ? ", Retry" : ", Cancel") + ", packet " + std::to_string(packet));
                long before = host::ReadPacketCount();
                Outcome got = session.Load(file.path(), [&] {
                    SmallBuffers(c.bufferSize);
                    host::DosFaults faults;
                    faults.failReadPacket = packet;
                    faults.readErrorNumber = kReadError;
                    host::SetDosFaults(faults);
                });
                host::SetBlockSize(512);
                bool hit = host::ReadPacketCount() - before >= packet;
                Expectation expected;
                if (!hit) {
                    expected = {true, 0, fixture.plan.height};
                } else if (packet == 1) {
                    expected = {false, kReadError, 0};
                } else if (retry) {
                    expected = {true, 0, fixture.plan.height};
                } else {
                    std::size_t end = static_cast<std::size_t>(packet - 2) * c.bufferSize;
                    expected = ExpectAfterEnd(fixture, end, true);
                }
                ExpectOutcome(got, expected, fixture);
                EXPECT_EQ(got.errorReports, hit && packet > 1 ? 1 : 0);
                shortened |= got.loaded && got.rows > 0 && got.rows < fixture.plan.height;
                if (!hit)
                    break;
            }
            EXPECT_EQ(shortened, !retry) << fixture.name;
        }
        host::SetErrorReportResponder(nullptr);
    }
}

}   // namespace
}   // namespace hardening
