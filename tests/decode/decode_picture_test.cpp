// Whole loads through DecodePicture: pixels of every accepted kind of file,
// the strips, files that end early, refusals, memory faults.
#include "decode_fixture.h"

#include "decode/decode.h"
#include "platform/platform.h"

#include <string>
#include <vector>

namespace decode_test {
namespace {

using psd::Bytes;
using psd::PsdPlan;

struct Strip {
    ULONG top, height;
    bool operator==(const Strip&) const = default;
};

std::vector<Strip> StripsOf(const host::PictureRecord& record)
{
    std::vector<Strip> strips;
    for (const host::StripRecord& s : record.strips)
        strips.push_back({s.top, s.height});
    return strips;
}

std::vector<Strip> FullStrips(ULONG height)
{
    std::vector<Strip> strips;
    for (ULONG top = 0; top < height; top += STRIP_ROWS)
        strips.push_back({top, height - top < STRIP_ROWS ? height - top : STRIP_ROWS});
    return strips;
}

class DecodePictureTest : public DecodeTest { };

// Memory counted from the decoding's start: the peak since then, less what
// was live then (in *before), is what the decoding held at its highest.
DirectLoadOptions CountingMemoryFromTheDecode(host::MemoryStats* before)
{
    DirectLoadOptions options;
    options.beforeDecode = [before](struct DecodeState&) {
        host::ResetMemoryStats();
        *before = host::GetMemoryStats();
    };
    return options;
}

struct ModeCase {
    uint16_t mode, depth, compression;
    ULONG format;
    ULONG arrayModPerPixel;
};

const ModeCase kModes[] = {
    {psd::kBitmap, 1, psd::kRaw, PBPAFMT_LUT8, 1},       {psd::kBitmap, 1, psd::kPackBits, PBPAFMT_LUT8, 1},
    {psd::kGrayscale, 8, psd::kRaw, PBPAFMT_GREY8, 1},   {psd::kGrayscale, 8, psd::kPackBits, PBPAFMT_GREY8, 1},
    {psd::kGrayscale, 16, psd::kRaw, PBPAFMT_GREY8, 1},  {psd::kIndexed, 8, psd::kRaw, PBPAFMT_LUT8, 1},
    {psd::kIndexed, 8, psd::kPackBits, PBPAFMT_LUT8, 1}, {psd::kRgb, 8, psd::kRaw, PBPAFMT_RGB, 3},
    {psd::kRgb, 8, psd::kPackBits, PBPAFMT_RGB, 3},      {psd::kRgb, 16, psd::kRaw, PBPAFMT_RGB, 3},
    {psd::kCmyk, 8, psd::kRaw, PBPAFMT_RGB, 4},          {psd::kCmyk, 8, psd::kPackBits, PBPAFMT_RGB, 4},
};

std::string Describe(const ModeCase& c)
{
    static const char* const names[] = {"Bitmap", "Grayscale", "Indexed", "RGB", "CMYK"};
    return std::string(names[c.mode]) + " depth " + std::to_string(c.depth) +
        (c.compression == psd::kPackBits ? " PackBits" : " raw");
}

// Sizes around the byte and strip boundaries, with runs and literals mixed.
TEST_F(DecodePictureTest, EveryAcceptedKindDecodesToItsPixels)
{
    const std::pair<uint32_t, uint32_t> sizes[] = {{1, 1}, {13, 7}, {8, 4}, {9, 5}, {300, 9}};
    for (const ModeCase& c : kModes) {
        for (auto [width, height] : sizes) {
            SCOPED_TRACE(Describe(c) + " " + std::to_string(width) + "x" + std::to_string(height));
            PsdPlan plan = psd::MakePlan(c.mode, c.depth, c.compression, width, height);
            // Long runs for PackBits to find, noise elsewhere.
            const uint16_t depth = c.depth;
            const uint16_t mode = c.mode;
            const uint32_t half = width / 2;
            plan.sample = [depth, mode, half](uint32_t ch, uint32_t x, uint32_t y) -> uint32_t {
                uint32_t v = (x / 5 + y * 3 + ch * 40) * 29;
                if (depth == 1)
                    return (x / 3 + y) & 1;
                if (mode == psd::kIndexed)
                    return (x < half ? 7 : v) & 0xFF;
                return depth == 16 ? ((v & 0xFF) << 8) | (x & 0xFF) : (x % 17 < 9 ? 200 : v) & 0xFF;
            };
            DirectLoad load = Load(plan);
            ExpectPictureOf(load, plan);
            const host::PictureRecord& record = *load.record();
            EXPECT_EQ(StripsOf(record), FullStrips(height));
            for (const host::StripRecord& s : record.strips) {
                EXPECT_EQ(s.format, c.format);
                EXPECT_EQ(s.arrayMod, width * c.arrayModPerPixel);
                EXPECT_EQ(s.left, 0u);
                EXPECT_EQ(s.width, width);
            }
            EXPECT_EQ(record.objName, record.name);
        }
    }
    ExpectNothingLeaked();
}

// One attribute call declares the picture, after the colour table.
TEST_F(DecodePictureTest, ThePictureIsDeclaredInOneCallAfterTheColourTable)
{
    DirectLoad load = Load(psd::MakePlan(psd::kIndexed, 8, psd::kRaw, 70, 9));
    ASSERT_EQ(load.result, 0);
    const host::PictureRecord& record = *load.record();
    int declarations = 0;
    bool colorsFirst = false;
    for (const host::MethodRecord& m : record.methods) {
        if (m.methodID != OM_SET)
            continue;
        for (const struct TagItem& t : m.tags)
            if (t.ti_Tag == PDTA_NumColors)
                colorsFirst = declarations == 0;
        if (m.tags.empty() || m.tags[0].ti_Tag != PDTA_SourceMode)
            continue;
        declarations++;
        std::vector<Tag> order;
        for (const struct TagItem& t : m.tags)
            order.push_back(t.ti_Tag);
        EXPECT_EQ(order,
                  (std::vector<Tag>{PDTA_SourceMode, PDTA_ModeID, DTA_ErrorLevel, DTA_ErrorNumber, DTA_NominalHoriz,
                                    DTA_NominalVert, DTA_ObjName}));
        ASSERT_EQ(m.tags.size(), 7u);
        EXPECT_EQ(m.tags[0].ti_Data, static_cast<IPTR>(PMODE_V43));
        EXPECT_EQ(m.tags[1].ti_Data, 0u);
        EXPECT_EQ(m.tags[4].ti_Data, 70u);
        EXPECT_EQ(m.tags[5].ti_Data, 9u);
    }
    EXPECT_EQ(declarations, 1);
    EXPECT_TRUE(colorsFirst);
    EXPECT_EQ(record.objName, record.name);
    EXPECT_EQ(record.nominalHoriz, 70u);
    EXPECT_EQ(record.nominalVert, 9u);
}

TEST_F(DecodePictureTest, StripsOfFourRows)
{
    struct Case {
        uint16_t mode;
        uint32_t height;
    };
    for (Case c : {Case{psd::kGrayscale, 10}, Case{psd::kGrayscale, 1}, Case{psd::kRgb, 10}, Case{psd::kCmyk, 4},
                   Case{psd::kBitmap, 5}}) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " height " + std::to_string(c.height));
        DirectLoad load = Load(psd::MakePlan(c.mode, c.mode == psd::kBitmap ? 1 : 8, psd::kRaw, 6, c.height));
        ASSERT_EQ(load.result, 0);
        EXPECT_EQ(StripsOf(*load.record()), FullStrips(c.height));
    }
    DirectLoad ten = Load(psd::MakePlan(psd::kGrayscale, 8, psd::kRaw, 6, 10));
    EXPECT_EQ(StripsOf(*ten.record()), (std::vector<Strip>{{0, 4}, {4, 4}, {8, 2}}));
}

// Any count of channels from the mode's own up is taken, and those after the
// mode's are never read: each file here ends right after its last colour
// row, yet loads whole. The row-length table is held for the colour
// channels only, however many the header declares.
TEST_F(DecodePictureTest, OnlyTheColourChannelsAreRead)
{
    struct Case {
        uint16_t mode, compression, channels;
        uint32_t width, height;
    };
    const Case cases[] = {
        {psd::kRgb, psd::kPackBits, 4, 7, 6},       {psd::kCmyk, psd::kRaw, 5, 7, 6},
        {psd::kGrayscale, psd::kPackBits, 2, 7, 6}, {psd::kRgb, psd::kRaw, 57, 16, 9},
        {psd::kRgb, psd::kPackBits, 57, 16, 9},     {psd::kIndexed, psd::kPackBits, 57, 9, 5},
        {psd::kCmyk, psd::kPackBits, 300, 5, 6},    {psd::kGrayscale, psd::kPackBits, 65535, 3, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Describe({c.mode, 8, c.compression, 0, 0}) + ", " + std::to_string(c.channels) + " channels");
        PsdPlan plan = psd::MakePlan(c.mode, 8, c.compression, c.width, c.height);
        plan.channels = c.channels;
        psd::PsdLayout layout;
        psd::BuildPsd(plan, &layout);
        const uint32_t colours = c.mode == psd::kRgb ? 3 : c.mode == psd::kCmyk ? 4 : 1;
        plan.truncateAt = layout.rowOffsets.at(colours * c.height);
        const std::size_t table = std::size_t{2} * c.channels * c.height;
        host::MemoryStats before;
        const DirectLoadOptions options = CountingMemoryFromTheDecode(&before);
        {
            DirectLoad load = Load(plan, options);
            ExpectPictureOf(load, plan);
            EXPECT_EQ(StripsOf(*load.record()), FullStrips(c.height));
            if (c.channels == 65535) {
                EXPECT_LT(host::GetMemoryStats().peakBytes - before.liveBytes, table);
            }
        }
        ExpectNothingLeaked();
    }
}

// A row-length table that the file has no room for asks for no memory the
// file could not fill, and is refused: by the size where the file system
// tells it, else (for the entries of channels that are not decoded) by the
// seek past them. Every allocation larger than the file fails here, so one
// of the table's declared size would show.
TEST_F(DecodePictureTest, ARowLengthTableBeyondTheFileCostsNoMemory)
{
    struct Case {
        const char* name;
        uint16_t channels;
        uint32_t height;
        host::DosFaults faults;
    };
    host::DosFaults noSize;
    noSize.failExamineFH = true;
    host::DosFaults clamped;
    clamped.examinedSize = 0x7FFFFFFF;
    const Case cases[] = {
        {"65535 channels", 65535, 9, {}},
        {"65535 channels, no size to be had", 65535, 9, noSize},
        {"65535 channels, size clamped", 65535, 9, clamped},
        // 65535 x 65535 entries pass what any file the stream reads can hold.
        {"65535 channels of 65535 rows", 65535, 65535, {}},
        {"65535 channels of 65535 rows, no size to be had", 65535, 65535, noSize},
        {"3 channels of 65535 rows", 3, 65535, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The colour channels' entries of 9 rows are there, the rest is not.
        PsdPlan plan = psd::MakePlan(psd::kRgb, 8, psd::kPackBits, 5, 9);
        plan.headerChannels = c.channels;
        plan.headerHeight = c.height;
        const Bytes file = psd::BuildPsd(plan);
        DirectLoadOptions options;
        options.beforeDecode = [&](struct DecodeState&) {
            host::FailAllocationsAbove(file.size());
            host::SetDosFaults(c.faults);
        };
        {
            DirectLoad load = Load(file, options);
            host::ClearMemoryFaults();
            host::ClearDosFaults();
            EXPECT_EQ(load.result, DTERROR_UNKNOWN_COMPRESSION);
            EXPECT_FALSE(load.record()->sourceModeSet);
        }
        ExpectNothingLeaked();
    }
}

// When the file system cannot tell the size (or tells 0x7FFFFFFF, which a
// file of 2 GiB and more gets), the kept channels are not refused as too
// large: with memory to be had, the picture loads whole.
TEST_F(DecodePictureTest, KeptChannelsOfAFileOfUnknownSizeLoadWhole)
{
    host::DosFaults noSize;
    noSize.failExamineFH = true;
    host::DosFaults clamped, wrapped;
    clamped.examinedSize = 0x7FFFFFFF;
    wrapped.examinedSize = -0x7FFFFFFF - 1;
    const std::pair<const char*, host::DosFaults> sizes[] = {
        {"no size to be had", noSize}, {"size 0x7FFFFFFF", clamped}, {"size wrapped", wrapped}};
    for (const auto& [name, faults] : sizes) {
        for (const ModeCase& c : kModes) {
            if (c.format != PBPAFMT_RGB)
                continue;
            SCOPED_TRACE(Describe(c) + ", " + name);
            PsdPlan plan = psd::MakePlan(c.mode, c.depth, c.compression, 9, 10);
            DirectLoadOptions options;
            options.beforeDecode = [&faults](struct DecodeState&) { host::SetDosFaults(faults); };
            {
                DirectLoad load = Load(plan, options);
                host::ClearDosFaults();
                ExpectPictureOf(load, plan);
                EXPECT_EQ(StripsOf(*load.record()), FullStrips(10));
            }
            ExpectNothingLeaked();
        }
    }
}

// RGB and CMYK hold the channels before the last as the file stores them
// (at depth 16 their samples' high bytes) and a strip: never a whole picture
// at the pixel stride. Flat PackBits pictures cost a small part of it.
TEST_F(DecodePictureTest, RgbAndCmykHoldTheChannelsBeforeTheLastAsStored)
{
    for (const ModeCase& c : kModes) {
        if (c.format != PBPAFMT_RGB)
            continue;
        SCOPED_TRACE(Describe(c));
        PsdPlan plan = psd::MakePlan(c.mode, c.depth, c.compression, 512, 256);
        plan.sample = [](uint32_t ch, uint32_t x, uint32_t y) -> uint32_t {
            return (x / 64 + y / 32 + ch) * 40 & 0xFF;
        };
        psd::PsdLayout layout;
        psd::BuildPsd(plan, &layout);
        const std::size_t channelsBefore = c.arrayModPerPixel - 1;
        // At depth 16, the samples' high bytes.
        const std::size_t kept =
            (layout.rowOffsets.at(channelsBefore * 256) - layout.rowOffsets.at(0)) / (c.depth == 16 ? 2 : 1);
        host::MemoryStats before;
        const DirectLoadOptions options = CountingMemoryFromTheDecode(&before);
        {
            DirectLoad load = Load(plan, options);
            ExpectPictureOf(load, plan);
            const std::size_t held = host::GetMemoryStats().peakBytes - before.liveBytes;
            EXPECT_LT(held, kept + (std::size_t{64} << 10));
            EXPECT_LT(held, std::size_t{512} * 256 * c.arrayModPerPixel);
        }
        ExpectNothingLeaked();
    }
}

// A header of 40 bytes declaring CMYK of 32767 x 32769 (a whole-picture
// buffer of 4 x (2^30 - 1) bytes) costs the load nothing of that size: the
// superclass refuses a picture that large when it is declared, and the load
// fails for want of memory without sending a strip.
TEST_F(DecodePictureTest, AFortyByteCmykFileDeclaringFourGibibytesFailsSmall)
{
    PsdPlan plan = psd::MakePlan(psd::kCmyk, 8, psd::kRaw, 1, 1);
    plan.headerWidth = 32767;
    plan.headerHeight = 32769;
    plan.truncateAt = 40;
    ASSERT_EQ(psd::BuildPsd(plan).size(), 40u);
    host::MemoryStats before;
    const DirectLoadOptions options = CountingMemoryFromTheDecode(&before);
    {
        DirectLoad load = Load(plan, options);
        EXPECT_EQ(load.result, ERROR_NO_FREE_STORE);
        EXPECT_TRUE(load.record()->sourceModeSet);
        EXPECT_EQ(load.record()->nominalHoriz, 32767u);
        EXPECT_EQ(load.record()->nominalVert, 32769u);
        EXPECT_TRUE(load.record()->strips.empty());
        // Nothing near the picture's size was ever live during the decoding.
        EXPECT_LT(host::GetMemoryStats().peakBytes - before.liveBytes, std::size_t{1} << 20);
    }
    ExpectNothingLeaked();
}

TEST_F(DecodePictureTest, SuperclassRefusal)
{
    for (LONG number : {2003L, 0L}) {
        SCOPED_TRACE(number);
        host::RefuseNextAttributes(number);
        {
            DirectLoad load = Load(psd::MakePlan(psd::kIndexed, 8, psd::kRaw, 4, 4));
            EXPECT_EQ(load.result, number != 0 ? number : ERROR_NO_FREE_STORE);
            EXPECT_TRUE(load.record()->strips.empty());
        }
        ExpectNothingLeaked();
    }
}

TEST_F(DecodePictureTest, PoolCreationFailure)
{
    host::MemoryStats before;
    DirectLoadOptions options;
    options.beforeDecode = [&before](struct DecodeState&) {
        before = host::GetMemoryStats();
        host::FailAllocationNumber(1);
    };
    {
        DirectLoad load = Load(psd::MakePlan(psd::kGrayscale, 8, psd::kRaw, 4, 4), options);
        host::ClearMemoryFaults();
        EXPECT_EQ(load.result, ERROR_NO_FREE_STORE);
        host::MemoryStats after = host::GetMemoryStats();
        EXPECT_EQ(after.poolsCreated, before.poolsCreated);
        EXPECT_EQ(after.poolsDeleted, before.poolsDeleted);
        EXPECT_FALSE(load.record()->sourceModeSet);
        EXPECT_TRUE(load.record()->strips.empty());
    }
    ExpectNothingLeaked();
}

// Every allocation of one load fails in turn: each gives its documented
// result, and nothing of the load stays behind.
TEST_F(DecodePictureTest, EveryAllocationFailureOfALoad)
{
    for (const ModeCase& c : kModes) {
        SCOPED_TRACE(Describe(c));
        PsdPlan plan = psd::MakePlan(c.mode, c.depth, c.compression, 11, 6);
        Bytes file = psd::BuildPsd(plan);
        host::ResetMemoryStats();
        {
            DirectLoad clean = Load(file);
            ASSERT_EQ(clean.result, 0);
        }
        const std::size_t calls = host::AllocationCallCount();
        ASSERT_GT(calls, 0u);
        for (std::size_t n = 1; n <= calls; n++) {
            SCOPED_TRACE("allocation " + std::to_string(n));
            host::ResetMemoryStats();
            host::FailAllocationNumber(n);
            {
                DirectLoad load = Load(file);
                host::ClearMemoryFaults();
                if (load.object != nullptr && load.decoded) {
                    const host::PictureRecord& record = *load.record();
                    if (load.result == 0) {
                        EXPECT_EQ(StripsOf(record), FullStrips(6));
                        if (c.format == PBPAFMT_LUT8) {
                            EXPECT_GT(record.numColors, 0u);
                        }
                    } else {
                        // Only a colour table the superclass could not make
                        // refuses the file; every other failure is memory.
                        const bool noTable = ReceivedSetTag(record, PDTA_NumColors) && record.numColors == 0;
                        EXPECT_EQ(load.result, noTable ? DTERROR_UNKNOWN_COMPRESSION : ERROR_NO_FREE_STORE);
                        EXPECT_TRUE(record.strips.empty());
                    }
                }
            }
            ExpectNothingLeaked();
            EXPECT_EQ(host::GetMemoryStats().livePools, 0u);
        }
    }
}

// Hostile PackBits rows inside whole files: each row still takes exactly its
// place, whatever its runs say.
TEST_F(DecodePictureTest, HostilePackBitsRowsStayInTheirRows)
{
    const uint32_t width = 6;
    const uint32_t height = 5;
    std::vector<Bytes> rows = {
        {0xFB, 0x11, 0xFB, 0x22},               // 12 bytes for 6: the rest dropped
        {0x01, 0x33, 0x34},                     // 2 of 6: zeros after
        {},                                     // empty
        {0x7F, 0x44, 0x45},                     // a literal of 128 with 2 bytes left
        {0x05, 1, 2, 3, 4, 5, 6, 0x81, 0x99},   // exact, then a run beyond
    };
    const Bytes expectedRows[] = {
        {0x11, 0x11, 0x11, 0x11, 0x11, 0x11},
        {0x33, 0x34, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0},
        {0x44, 0x45, 0, 0, 0, 0},
        {1, 2, 3, 4, 5, 6},
    };
    for (uint16_t mode : {psd::kGrayscale, psd::kRgb}) {
        SCOPED_TRACE(mode);
        PsdPlan plan = psd::MakePlan(mode, 8, psd::kPackBits, width, height);
        std::vector<Bytes> stored;
        for (uint32_t c = 0; c < psd::ChannelCount(plan); c++)
            stored.insert(stored.end(), rows.begin(), rows.end());
        plan.packedRows = stored;
        DirectLoad load = Load(plan);
        ASSERT_EQ(load.result, 0);
        const host::PictureRecord& record = *load.record();
        const uint32_t bpp = mode == psd::kRgb ? 3 : 1;
        for (uint32_t y = 0; y < height; y++)
            for (uint32_t x = 0; x < width; x++)
                for (uint32_t ch = 0; ch < bpp; ch++)
                    EXPECT_EQ(record.pixels.at((y * width + x) * bpp + ch), expectedRows[y][x])
                        << "x " << x << " y " << y;
    }
}

// Row-length entries far beyond the rows' needs, and Bitmap rows whose
// PackBits form is longer than the row: the row buffer holds them all.
TEST_F(DecodePictureTest, LongStoredRowsFitTheRowBuffer)
{
    {
        SCOPED_TRACE("PackBits rows padded to 60000 bytes");
        PsdPlan plan = psd::MakePlan(psd::kGrayscale, 8, psd::kPackBits, 3, 3);
        std::vector<Bytes> stored;
        for (uint32_t y = 0; y < 3; y++) {
            Bytes row = {0xFE, static_cast<uint8_t>(y + 1)};
            row.resize(60000, 0x7F);   // literal headers whose bytes are dropped
            stored.push_back(row);
        }
        plan.packedRows = stored;
        DirectLoad load = Load(plan);
        ASSERT_EQ(load.result, 0);
        const host::PictureBytes& pixels = load.record()->pixels;
        EXPECT_EQ(Bytes(pixels.begin(), pixels.end()), (Bytes{1, 1, 1, 2, 2, 2, 3, 3, 3}));
    }
    for (uint32_t width : {1u, 2u, 3u, 9u, 17u}) {
        SCOPED_TRACE("Bitmap PackBits of width " + std::to_string(width));
        PsdPlan plan = psd::MakePlan(psd::kBitmap, 1, psd::kPackBits, width, 5);
        plan.sample = [](uint32_t, uint32_t x, uint32_t y) { return (x * 3 + y) % 5 < 2; };
        ExpectPictureOf(Load(plan), plan);
    }
}

}   // namespace
}   // namespace decode_test
