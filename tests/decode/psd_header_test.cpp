// The header and section parser, seen from the superclass: which files are
// taken, the colour tables and bitmap headers they give, the resources of
// Indexed files.
#include "decode_fixture.h"

#include "decode/decode.h"
#include "platform/platform.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

namespace decode_test {
namespace {

using psd::Bytes;
using psd::PsdPlan;

// Builds small Photoshop files in memory, loads them through the decoder and compares what the
// recorded superclass received with what the bytes call for. The tests begin with Plan, which
// gives a raw 5 by 3 picture at depth 8 unless told otherwise, then alter the plan and hand it to
// Load. Faults and changes to the decoder state go into the beforeDecode hook, so that the set-up
// before the decoding does not meet them. The DirectLoad that comes back carries the result code,
// the state and the superclass's record. It has to go out of scope before ExpectNothingLeaked,
// which is why many loads sit in braces of their own.
psd::PsdPlan Plan(uint16_t mode, uint16_t depth = 8, uint16_t compression = psd::kRaw, uint32_t width = 5,
                  uint32_t height = 3)
{
    return psd::MakePlan(mode, depth, compression, width, height);
}

class PsdHeaderTest : public DecodeTest { };

// One damaged or unsupported file. The full load gives the same error code for all of these, so
// `why` is what tells the reasons apart; it is compared with the status of a second load that
// stops after parsing.
struct RejectCase {
    const char* name;
    enum PsdParseStatus why;
    // Edits a plan that starts as Plan(psd::kRgb). A change that needs another mode assigns a
    // whole new plan, so that assignment has to come first: it would wipe any field set before it.
    std::function<void(PsdPlan&)> change;
};

// Every file the parser refuses gives 2006 before any attribute of the
// picture is declared, and leaves nothing behind; the parse names the
// reason that the command explains.
TEST_F(PsdHeaderTest, RejectedFilesGive2006AndNoSourceMode)
{
    // The header... fields alter what the header says and leave the body as built, while
    // `channels`, `colorModeData` and the like alter the body too. That lets a case lie about one
    // number, or build a consistent file that is still not acceptable.
    const RejectCase cases[] = {
        {"header of 25 bytes", PSD_REFUSED_HEADER_SHORT, [](PsdPlan& s) { s.truncateAt = 25; }},
        {"signature 8BPX", PSD_REFUSED_SIGNATURE, [](PsdPlan& s) { s.signature = 0x38425058; }},
        {"version 2", PSD_REFUSED_LARGE_DOCUMENT, [](PsdPlan& s) { s.version = PSD_VERSION_LARGE; }},
        {"version 0", PSD_REFUSED_VERSION, [](PsdPlan& s) { s.version = 0; }},
        {"0 channels", PSD_REFUSED_CHANNELS, [](PsdPlan& s) { s.headerChannels = 0; }},
        {"depth 16 Indexed", PSD_REFUSED_DEPTH, [](PsdPlan& s) { s = Plan(psd::kIndexed, 16); }},
        {"depth 16 CMYK", PSD_REFUSED_DEPTH, [](PsdPlan& s) { s = Plan(psd::kCmyk, 16); }},
        {"depth 8 Bitmap", PSD_REFUSED_DEPTH, [](PsdPlan& s) { s = Plan(psd::kBitmap, 8); }},
        {"depth 16 Bitmap", PSD_REFUSED_DEPTH, [](PsdPlan& s) { s = Plan(psd::kBitmap, 16); }},
        {"depth 1 Grayscale", PSD_REFUSED_DEPTH, [](PsdPlan& s) { s = Plan(psd::kGrayscale, 1); }},
        {"depth 1 RGB", PSD_REFUSED_DEPTH, [](PsdPlan& s) { s = Plan(psd::kRgb, 1); }},
        {"depth 32", PSD_REFUSED_DEPTH, [](PsdPlan& s) { s.headerDepth = 32; }},
        {"depth 0", PSD_REFUSED_DEPTH_UNKNOWN, [](PsdPlan& s) { s.headerDepth = 0; }},
        {"Multichannel", PSD_REFUSED_MODE, [](PsdPlan& s) { s.headerMode = PSD_MODE_MULTICHANNEL; }},
        {"mode 5", PSD_REFUSED_MODE_UNKNOWN, [](PsdPlan& s) { s.headerMode = 5; }},
        {"Indexed without palette", PSD_REFUSED_PALETTE,
         [](PsdPlan& s) {
             s = Plan(psd::kIndexed);
             // An empty value is not the same as leaving the field unset: an unset one gives an
             // Indexed plan its default palette, and this one writes a section of no bytes.
             s.colorModeData = Bytes{};
         }},
        {"Indexed with a negative palette length", PSD_REFUSED_PALETTE,
         [](PsdPlan& s) {
             s = Plan(psd::kIndexed);
             // The palette's 768 bytes are still in the file; just the length in front of them is
             // wrong. Taken as unsigned it would be a huge section, so the sign has to be looked
             // at.
             s.colorModeLength = -768;
         }},
        {"Indexed with the palette length's top bit alone", PSD_REFUSED_PALETTE,
         [](PsdPlan& s) {
             s = Plan(psd::kIndexed);
             s.colorModeLength = INT32_MIN;
         }},
        {"Indexed palette cut short by the file's end", PSD_REFUSED_PALETTE,
         [](PsdPlan& s) {
             s = Plan(psd::kIndexed);
             // The header takes 26 bytes and the section length 4, so the palette starts at 30 and
             // 500 of its 768 bytes are there.
             s.truncateAt = 30 + 500;
         }},
        {"colour mode data longer than the file", PSD_REFUSED_COLOR_DATA,
         [](PsdPlan& s) { s.colorModeLength = 100000; }},
        {"image resources longer than the file", PSD_REFUSED_RESOURCES_SKIP,
         [](PsdPlan& s) { s.resourcesLength = 100000; }},
        {"Indexed resources one byte longer than their blocks", PSD_REFUSED_RESOURCES,
         [](PsdPlan& s) {
             s = Plan(psd::kIndexed);
             // The block for the colour count takes 14 bytes: signature 4, id 2, empty name 2,
             // size 4, data 2. With the added zero the section is 15 long, and the byte left over
             // is too short for another block.
             Bytes section = psd::ResourceBlocks({psd::ColorCountResource(200)});
             section.push_back(0);
             s.resourceSection = section;
         }},
        // The padded size wraps to 0, so the sum alone would match the section.
        {"Indexed resource of size 0xFFFFFFFF filling a 12-byte section", PSD_REFUSED_RESOURCES,
         [](PsdPlan& s) {
             s = Plan(psd::kIndexed);
             psd::Resource r;
             r.id = PSD_RESOURCE_RESOLUTION;
             // Rounding this odd size up to even adds 1, which gives 0 in 32 bits. The block would
             // then seem to take its 12 header bytes and nothing more, exactly the section's
             // length, so the size must be tested before it is rounded.
             r.declaredSize = 0xFFFFFFFF;
             s.resourceSection = psd::ResourceBlocks({r});
             // A fatal assertion in a lambda leaves the lambda and not the test, so the load below
             // still runs if this fails.
             ASSERT_EQ(s.resourceSection->size(), 12u);
         }},
        {"Indexed resources that do not start with 8BIM", PSD_REFUSED_RESOURCES,
         [](PsdPlan& s) {
             s = Plan(psd::kIndexed);
             s.resources = {psd::ColorCountResource(200)};
             // Off by one in the last byte, with the rest of the block well formed, so the
             // signature is all there is to object to.
             s.resources[0].signature = PSD_RESOURCE_SIGNATURE + 1;
         }},
        {"ZIP", PSD_REFUSED_COMPRESSION, [](PsdPlan& s) { s.compressionWord = PSD_COMPRESSION_ZIP; }},
        {"compression 0xFFFF", PSD_REFUSED_COMPRESSION_UNKNOWN, [](PsdPlan& s) { s.compressionWord = 0xFFFF; }},
        {"PackBits at depth 16", PSD_REFUSED_COMPRESSION_DEPTH,
         [](PsdPlan& s) {
             s = Plan(psd::kGrayscale, 16);
             // Just the compression word changes. The plan was made as raw because it is the pair
             // of PackBits and depth 16 that has to be refused, before any row is looked at.
             s.compressionWord = psd::kPackBits;
         }},
        {"PackBits RGB at depth 16", PSD_REFUSED_COMPRESSION_DEPTH,
         [](PsdPlan& s) {
             s = Plan(psd::kRgb, 16);
             s.compressionWord = psd::kPackBits;
         }},
        {"row-length table cut short", PSD_REFUSED_ROW_TABLE,
         [](PsdPlan& s) {
             s = Plan(psd::kGrayscale, 8, psd::kPackBits);
             psd::PsdLayout layout;
             // Built once uncut to learn where the row-length table starts. The file that gets
             // loaded is built again from the plan with truncateAt set.
             psd::BuildPsd(s, &layout);
             // Three rows of one channel need 3 x 2 = 6 bytes of table, so this cut takes away
             // half of the last entry.
             s.truncateAt = layout.rowTableOffset + 5;
         }},
        // The entries of channels that are never decoded must be there too.
        {"row-length table cut inside an alpha channel's entries", PSD_REFUSED_ROW_TABLE,
         [](PsdPlan& s) {
             s = Plan(psd::kRgb, 8, psd::kPackBits);
             s.channels = 57;
             psd::PsdLayout layout;
             psd::BuildPsd(s, &layout);
             // The colour channels' entries take 2 x 3 x 3 = 18 bytes and are complete. Of the 342
             // bytes that 57 channels need, 118 are in the file, so a parser that checked the
             // colour channels' part alone would accept it.
             s.truncateAt = layout.rowTableOffset + 2 * 3 * 3 + 100;   // 57 x 3 entries in all
         }},
        {"PackBits header of 65535 channels in a small file", PSD_REFUSED_ROW_TABLE,
         [](PsdPlan& s) {
             s = Plan(psd::kRgb, 8, psd::kPackBits);
             // The header now asks for a table of 65535 x 3 x 2 = 393210 bytes, while the body
             // still holds the entries of the plan's own channels.
             s.headerChannels = 65535;
         }},
        // Sizes that the bitmap header cannot hold, or buffers that would wrap.
        {"width 0", PSD_REFUSED_EMPTY, [](PsdPlan& s) { s.headerWidth = 0; }},
        {"height 0", PSD_REFUSED_EMPTY, [](PsdPlan& s) { s.headerHeight = 0; }},
        {"width 65536", PSD_REFUSED_TOO_WIDE, [](PsdPlan& s) { s.headerWidth = 65536; }},
        {"height 65536", PSD_REFUSED_TOO_WIDE, [](PsdPlan& s) { s.headerHeight = 65536; }},
        {"width 70000", PSD_REFUSED_TOO_WIDE,
         [](PsdPlan& s) {
             s = Plan(psd::kGrayscale);
             // A grey row of 70000 bytes would be no trouble as a buffer; it is the 16-bit width
             // of the bitmap header that cannot hold the number.
             s.headerWidth = 70000;
         }},
        {"width 0xFFFFFFFF", PSD_REFUSED_TOO_WIDE, [](PsdPlan& s) { s.headerWidth = 0xFFFFFFFF; }},
        {"RGB picture buffer over 4 GiB", PSD_REFUSED_TOO_LARGE,
         [](PsdPlan& s) {
             s.headerWidth = 65535;
             // Both sides are the largest that are taken singly, so the side check passes and the
             // product has to be caught: 65535 x 65535 x 3 is about 12.9 thousand million bytes,
             // far above 32 bits.
             s.headerHeight = 65535;
         }},
        {"CMYK picture buffer over 4 GiB", PSD_REFUSED_TOO_LARGE,
         [](PsdPlan& s) {
             s = Plan(psd::kCmyk);
             s.headerWidth = 40000;
             // At 4 bytes a pixel this is 4,800,000,000 bytes, above the 4,294,967,296 of 4 GiB.
             // At 3 bytes it would be 3,600,000,000 and fit, so the check must use the stride of
             // CMYK and not that of the RGB it becomes.
             s.headerHeight = 30000;
         }},
        // Fewer channels than the mode decodes.
        {"RGB of 2 channels", PSD_REFUSED_FEW_CHANNELS, [](PsdPlan& s) { s.channels = 2; }},
        {"RGB of 1 channel", PSD_REFUSED_FEW_CHANNELS, [](PsdPlan& s) { s.channels = 1; }},
        {"CMYK of 3 channels", PSD_REFUSED_FEW_CHANNELS,
         [](PsdPlan& s) {
             s = Plan(psd::kCmyk);
             s.channels = 3;
         }},
        {"PackBits RGB of 2 channels", PSD_REFUSED_FEW_CHANNELS,
         [](PsdPlan& s) {
             s = Plan(psd::kRgb, 8, psd::kPackBits);
             s.channels = 2;
         }},
        // A palette shorter than 256 planar colours.
        {"Indexed palette of 767 bytes", PSD_REFUSED_PALETTE,
         [](PsdPlan& s) {
             s = Plan(psd::kIndexed);
             // One byte less than 3 x 256: the planes are stored one after the other, so the blue
             // of colour 255 is what is missing.
             s.colorModeData = Bytes(767, 9);
         }},
        {"Indexed palette of 3 bytes", PSD_REFUSED_PALETTE,
         [](PsdPlan& s) {
             s = Plan(psd::kIndexed);
             // Enough for a single colour if the entries were interleaved, but the planes lie 256
             // bytes apart, so a short palette cannot be read as a smaller one.
             s.colorModeData = Bytes(3, 9);
         }},
    };
    for (const RejectCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh plan for every case, so that no change carries over into the next.
        PsdPlan plan = Plan(psd::kRgb);
        c.change(plan);
        {
            DirectLoad load = Load(plan);
            ASSERT_NE(load.record(), nullptr);
            EXPECT_EQ(load.result, DTERROR_UNKNOWN_COMPRESSION);
            // Checked in two ways: the record's flag says whether the source mode took effect, and
            // the tag search whether it was sent at all.
            EXPECT_FALSE(load.record()->sourceModeSet);
            EXPECT_FALSE(ReceivedSetTag(*load.record(), PDTA_SourceMode));
            EXPECT_TRUE(load.record()->strips.empty());
        }
        // The same plan again, this time stopping after the parse: the full load's result code
        // cannot tell which check refused the file.
        DirectLoadOptions parseOnly;
        parseOnly.parseOnly = true;
        EXPECT_EQ(Load(plan, parseOnly).parsed, c.why) << PsdStatusWords(c.why);
        // Both loads are gone by now: the first ended with its block, the second was a temporary
        // that ended with its statement.
        ExpectNothingLeaked();
    }
}

// A parser that runs out of memory says so: 103, not the 2006 of a damaged
// file. Allocation 1 of the decoding is the pool; the parser's own follow.
TEST_F(PsdHeaderTest, ParserAllocationFailuresAreOutOfMemory)
{
    // `allocation` counts from the start of the decoding. Indexed files allocate the palette
    // before the row-length table, so their table is number 3; the modes without a palette have it
    // at number 2.
    struct Case {
        const char* name;
        PsdPlan plan;
        std::size_t allocation;
    };
    const Case cases[] = {
        {"Indexed palette", Plan(psd::kIndexed), 2},
        {"Indexed PackBits palette", Plan(psd::kIndexed, 8, psd::kPackBits), 2},
        {"Indexed PackBits row-length table", Plan(psd::kIndexed, 8, psd::kPackBits), 3},
        {"Grayscale PackBits row-length table", Plan(psd::kGrayscale, 8, psd::kPackBits), 2},
        {"CMYK PackBits row-length table", Plan(psd::kCmyk, 8, psd::kPackBits), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DirectLoadOptions options;
        // Armed in the hook so that the count starts with the decoding. Set before Load, it would
        // also count what the set-up of the object allocates.
        options.beforeDecode = [&c](struct DecodeState&) { host::FailAllocationNumber(c.allocation); };
        {
            DirectLoad load = Load(c.plan, options);
            // Lifted before the checks, so that nothing they or the clean-up allocate can meet the
            // fault.
            host::ClearMemoryFaults();
            EXPECT_EQ(load.result, ERROR_NO_FREE_STORE);
            EXPECT_FALSE(load.record()->sourceModeSet);
            EXPECT_TRUE(load.record()->strips.empty());
        }
        ExpectNothingLeaked();
    }
}

// The palette is the first 768 bytes of an Indexed file's colour mode data;
// the rest is skipped, never allocated, and must be in the file like any
// section. Every allocation above 768 bytes fails here, so a palette buffer
// of the declared length would show.
TEST_F(PsdHeaderTest, IndexedColourModeDataGivesItsFirst768BytesAndSkipsTheRest)
{
    struct Case {
        const char* name;
        std::size_t dataSize;              // palette, then filler
        std::optional<int32_t> declared;   // the length written, when not the data's
        bool loads;
    };
    // In the last case 800 bytes of data are followed by 39 more: resources length 4, colour count
    // block 14, layer length 4, compression word 2 and 15 pixels. The file therefore has 839 bytes
    // after the length field, and the declared 840 is one too many, the closest miss there can be.
    const Case cases[] = {
        {"768 bytes", 768, {}, true},
        {"769 bytes", 769, {}, true},
        {"5000 bytes", 5000, {}, true},
        {"2 GiB declared in a file of about 830 bytes", 800, 0x7FFFFFFF, false},
        {"one byte more declared than the file holds", 800, 801 + 4 + 14 + 4 + 2 + 15, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PsdPlan plan = Plan(psd::kIndexed);
        Bytes data = psd::DefaultPalette();
        // Sizes above 768 get filler behind the palette. If any of it were taken as palette, or
        // the skip ended in the wrong place, the colours or the pixels would come out different.
        data.resize(c.dataSize, 0xEE);
        plan.colorModeData = data;
        // With no value here the length written is that of the data; a value replaces the number
        // alone and leaves the data as it is.
        plan.colorModeLength = c.declared;
        // 16 colours keep the superclass's arrays below the limit.
        plan.resources = {psd::ColorCountResource(16)};
        // At 5 by 3 the indices run from 0 to 4 + 3 x 2 = 10, inside the 16 colours that the
        // resource leaves.
        plan.sample = [](uint32_t, uint32_t x, uint32_t y) { return (x + 3 * y) % 16; };
        DirectLoadOptions options;
        options.beforeDecode = [](struct DecodeState&) { host::FailAllocationsAbove(768); };
        {
            DirectLoad load = Load(plan, options);
            host::ClearMemoryFaults();
            if (c.loads) {
                ExpectPictureOf(load, plan);
                EXPECT_EQ(load.record()->numColors, 16u);
            } else {
                EXPECT_EQ(load.result, DTERROR_UNKNOWN_COMPRESSION);
                EXPECT_FALSE(load.record()->sourceModeSet);
            }
        }
        ExpectNothingLeaked();
    }
}

// Without a bitmap header from the superclass there is nowhere to write the
// picture's size (nor an Indexed file's transparent colour): refused like a
// superclass without colour arrays, before anything is read.
TEST_F(PsdHeaderTest, MissingBitmapHeaderRejects)
{
    PsdPlan indexed = Plan(psd::kIndexed);
    // Gives the parser a transparent colour to store, so that the case covers the second use of
    // the bitmap header and not just the picture's size.
    indexed.resources = {psd::TransparentResource(3)};
    for (const PsdPlan& plan : {Plan(psd::kGrayscale), indexed, Plan(psd::kRgb, 8, psd::kPackBits)}) {
        SCOPED_TRACE(plan.mode);
        DirectLoadOptions options;
        // Takes the pointer from the decoder's state alone. The object keeps its header, so the
        // checks below can still read it and see that nothing was written there.
        options.beforeDecode = [](struct DecodeState& state) { state.bmhd = nullptr; };
        {
            DirectLoad load = Load(plan, options);
            EXPECT_EQ(load.result, DTERROR_UNKNOWN_COMPRESSION);
            EXPECT_FALSE(load.record()->sourceModeSet);
            EXPECT_FALSE(ReceivedSetTag(*load.record(), PDTA_NumColors));
            EXPECT_EQ(load.record()->bmhd.bmh_Masking, mskNone);
            EXPECT_EQ(load.record()->bmhd.bmh_Width, 0);
        }
        ExpectNothingLeaked();
    }
}

// A section length of 0, or with its top bit set, has nothing to skip, in
// every section; the only section that must not be empty is the palette of
// an Indexed file (refused above).
TEST_F(PsdHeaderTest, EmptyAndNegativeSectionLengthsSkipNothing)
{
    enum Section { kColourMode, kResources, kLayers };
    struct Case {
        const char* name;
        uint16_t mode;
        Section section;
    };
    const Case cases[] = {
        {"RGB colour mode data", psd::kRgb, kColourMode},
        {"RGB image resources", psd::kRgb, kResources},
        {"Indexed image resources", psd::kIndexed, kResources},
        {"RGB layers", psd::kRgb, kLayers},
        {"Indexed layers", psd::kIndexed, kLayers},
        {"Grayscale PackBits layers", psd::kGrayscale, kLayers},
    };
    for (const Case& c : cases) {
        // INT32_MIN is the top bit with nothing else set, and -1 and -4 are lengths that would
        // move the file position backwards if they were used as they stand.
        for (int32_t length : {0, INT32_MIN, -1, -4}) {
            SCOPED_TRACE(testing::Message() << c.name << ", length " << length);
            // Grayscale is packed so that a row-length table follows the layer length: a position
            // off by even one byte would spoil the lengths as well as the pixels.
            PsdPlan plan = Plan(c.mode, 8, c.mode == psd::kGrayscale ? psd::kPackBits : psd::kRaw);
            switch (c.section) {
            case kColourMode:
                plan.colorModeLength = length;
                break;
            case kResources:
                plan.resourcesLength = length;
                break;
            case kLayers:
                plan.layerLength = length;
                break;
            }
            // Comparing the pixels is what proves that nothing was skipped, since a wrong start
            // would still give a load without an error.
            ExpectPictureOf(Load(plan), plan);
        }
    }
}

// A layer section said to reach past the end of the file: its skip fails, the
// compression word and everything after read as missing, and the load ends
// as a file without rows does, a success with no strips.
TEST_F(PsdHeaderTest, LayersPastTheEndOfTheFileLeaveNoRows)
{
    for (uint16_t mode : {psd::kGrayscale, psd::kIndexed, psd::kRgb, psd::kCmyk}) {
        SCOPED_TRACE(mode);
        PsdPlan plan = Plan(mode);
        // The same 100000 in the colour mode or resources length gets a file refused. Past the
        // layers it does not, so this test pins down the difference.
        plan.layerLength = 100000;
        {
            DirectLoad load = Load(plan);
            EXPECT_EQ(load.result, 0);
            // The picture is declared although no row arrives, so an application gets an object
            // with the header's size and no pixels sent to it.
            EXPECT_TRUE(load.record()->sourceModeSet);
            EXPECT_TRUE(load.record()->strips.empty());
        }
        ExpectNothingLeaked();
    }
}

// A superclass that cannot make its colour arrays gets no picture that would
// index into nothing: each allocation of the decoding fails in turn, and
// wherever the colour table is missing the file is refused.
TEST_F(PsdHeaderTest, MissingColourArraysReject)
{
    // Counts the failures that really left the superclass without a colour table. Without it the
    // test would pass even if none of the eight numbers hit such an allocation.
    int missing = 0;
    for (std::size_t n = 1; n <= 8; n++) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " of the decoding");
        DirectLoadOptions options;
        options.beforeDecode = [n](struct DecodeState&) { host::FailAllocationNumber(n); };
        {
            // Bitmap needs a table of two colours. Numbers past the last allocation of the load
            // fail nothing, and the load then simply succeeds.
            DirectLoad load = Load(Plan(psd::kBitmap, 1), options);
            host::ClearMemoryFaults();
            // Out-of-memory results come from other allocations and are covered elsewhere; what is
            // left with no colours must be the table that could not be made.
            if (load.result != ERROR_NO_FREE_STORE && load.record()->numColors == 0) {
                missing++;
                EXPECT_EQ(load.result, DTERROR_UNKNOWN_COMPRESSION);
                EXPECT_FALSE(load.record()->sourceModeSet);
                EXPECT_TRUE(load.record()->strips.empty());
            }
        }
        ExpectNothingLeaked();
    }
    EXPECT_GT(missing, 0);
}

TEST_F(PsdHeaderTest, AcceptedFilesLeaveTheStateAndHeaderAsTheModeSays)
{
    struct Case {
        uint16_t mode, depth;
        // `stride` is the bytes a pixel takes in the decoder's rows, `depthBits` what the bitmap
        // header tells. They differ on purpose: CMYK has 4 bytes a pixel but is declared as 24-bit
        // RGB, Bitmap has a byte for each 1-bit pixel, and 16-bit samples count as 8.
        ULONG format, stride, depthBits;
    };
    const Case cases[] = {
        {psd::kBitmap, 1, PBPAFMT_LUT8, 1, 1},      {psd::kGrayscale, 8, PBPAFMT_GREY8, 1, 8},
        {psd::kGrayscale, 16, PBPAFMT_GREY8, 1, 8}, {psd::kIndexed, 8, PBPAFMT_LUT8, 1, 8},
        {psd::kRgb, 8, PBPAFMT_RGB, 3, 24},         {psd::kRgb, 16, PBPAFMT_RGB, 3, 24},
        {psd::kCmyk, 8, PBPAFMT_RGB, 4, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " depth " + std::to_string(c.depth));
        // A width of 300 does not fit in one byte, so a side cut to 8 bits would show as 44. CMYK
        // rows come to 300 x 4 = 1200 bytes.
        DirectLoad load = Load(Plan(c.mode, c.depth, psd::kRaw, 300, 2));
        ASSERT_EQ(load.result, 0);
        EXPECT_EQ(load.state.pixelFormat, c.format);
        EXPECT_EQ(load.state.pixelStride, c.stride);
        EXPECT_EQ(load.state.bytesPerRow, 300 * c.stride);
        EXPECT_EQ(load.state.width, 300u);
        EXPECT_EQ(load.state.height, 2u);
        EXPECT_EQ(load.state.depth, c.depth);
        EXPECT_EQ(load.state.colorMode, c.mode);
        const struct BitMapHeader& bmhd = load.record()->bmhd;
        EXPECT_EQ(bmhd.bmh_Depth, c.depthBits);
        EXPECT_EQ(bmhd.bmh_Width, 300);
        EXPECT_EQ(bmhd.bmh_PageWidth, 300);
        EXPECT_EQ(bmhd.bmh_Height, 2);
        EXPECT_EQ(bmhd.bmh_PageHeight, 2);
        EXPECT_EQ(bmhd.bmh_Masking, mskNone);
        EXPECT_EQ(load.record()->nominalHoriz, 300u);
        EXPECT_EQ(load.record()->nominalVert, 2u);
        EXPECT_TRUE(load.record()->sourceModeSet);
        EXPECT_EQ(load.record()->sourceMode, static_cast<ULONG>(PMODE_V43));
        EXPECT_EQ(load.record()->modeID, 0u);
    }
}

// The largest sides the bitmap header holds are taken.
TEST_F(PsdHeaderTest, SidesOf65535AreTaken)
{
    PsdPlan plan = Plan(psd::kGrayscale, 8, psd::kRaw, 65535, 1);
    DirectLoad wide = Load(plan);
    EXPECT_EQ(wide.result, 0);
    EXPECT_EQ(wide.record()->bmhd.bmh_Width, 65535);
    // Tall and packed: the row-length table has 65535 entries, 131070 bytes, so its size does not
    // fit in 16 bits either.
    plan = Plan(psd::kGrayscale, 8, psd::kPackBits, 1, 65535);
    DirectLoad tall = Load(plan);
    EXPECT_EQ(tall.result, 0);
    EXPECT_EQ(tall.record()->bmhd.bmh_Height, 65535);
    // 65535 / 4 rounds down to 16383 full strips, which cover 65532 rows; the added one is the
    // strip for the remaining 3.
    EXPECT_EQ(tall.record()->strips.size(), 65535u / STRIP_ROWS + 1);
}

// Checks both forms in which the superclass holds its colours. The sizes are asserted first
// because the loop indexes by them; a failure there returns from this helper and the calling test
// goes on.
void ExpectColorTable(const host::PictureRecord& record, const std::vector<std::array<uint8_t, 3>>& colors)
{
    ASSERT_EQ(record.numColors, colors.size());
    ASSERT_GE(record.colorRegisters.size(), colors.size());
    ASSERT_GE(record.cregs.size(), colors.size() * 3);
    for (std::size_t i = 0; i < colors.size(); i++) {
        EXPECT_EQ(record.colorRegisters[i].red, colors[i][0]) << "colour " << i;
        EXPECT_EQ(record.colorRegisters[i].green, colors[i][1]) << "colour " << i;
        EXPECT_EQ(record.colorRegisters[i].blue, colors[i][2]) << "colour " << i;
        // The 32-bit registers carry the byte repeated four times, so that 0x64 becomes 0x64646464
        // and 255 becomes full scale. Three follow each other per colour: the blue of colour 2 is
        // at 2 x 3 + 2 = 8.
        for (int c = 0; c < 3; c++)
            EXPECT_EQ(record.cregs[i * 3 + c], colors[i][c] * 0x01010101u) << "colour " << i;
    }
}

// Turns the planar palette into triples: colour 5 is made of bytes 5, 261 and 517. `count` may be
// at most 256 and the palette must hold 768 bytes, since neither is checked here.
std::vector<std::array<uint8_t, 3>> PaletteColors(const Bytes& palette, std::size_t count)
{
    std::vector<std::array<uint8_t, 3>> colors;
    for (std::size_t i = 0; i < count; i++)
        colors.push_back({palette[i], palette[256 + i], palette[512 + i]});
    return colors;
}

TEST_F(PsdHeaderTest, ColorTablesOfBitmapAndIndexed)
{
    {
        SCOPED_TRACE("Bitmap: white, black");
        DirectLoad load = Load(Plan(psd::kBitmap, 1));
        ASSERT_EQ(load.result, 0);
        // The order matters: a set bit in a Bitmap file is black, so index 1 has to be the black
        // entry.
        ExpectColorTable(*load.record(), {{255, 255, 255}, {0, 0, 0}});
    }
    {
        SCOPED_TRACE("Indexed without resources: the whole palette");
        DirectLoad load = Load(Plan(psd::kIndexed));
        ASSERT_EQ(load.result, 0);
        ExpectColorTable(*load.record(), PaletteColors(psd::DefaultPalette(), 256));
    }
}

TEST_F(PsdHeaderTest, GrayscaleIsAGreyRampBelowVersion44AndGrey8From44)
{
    // Below 44 the grey format is not used, so grey pixels go out as indices into a table. The
    // ramp makes each index its own brightness, and the pixels need no change.
    Start(43);
    {
        PsdPlan plan = Plan(psd::kGrayscale, 8, psd::kPackBits, 9, 6);
        DirectLoad load = Load(plan);
        ExpectPictureOf(load, plan);
        EXPECT_EQ(load.state.pixelFormat, static_cast<ULONG>(PBPAFMT_LUT8));
        std::vector<std::array<uint8_t, 3>> ramp;
        for (int i = 0; i < 256; i++)
            ramp.push_back({uint8_t(i), uint8_t(i), uint8_t(i)});
        ExpectColorTable(*load.record(), ramp);
        EXPECT_EQ(load.record()->strips.at(0).format, static_cast<ULONG>(PBPAFMT_LUT8));
    }
    Start(44);
    // Adds 1 for every OM_GET the object received; the comparison counts as 0 or 1.
    auto gets = [](const host::PictureRecord& record) {
        std::size_t n = 0;
        for (const host::MethodRecord& m : record.methods)
            n += m.methodID == OM_GET;
        return n;
    };
    DirectLoad grey = Load(Plan(psd::kGrayscale));
    // The baseline for the count below. RGB has no colour table either, so comparing the two
    // avoids a fixed number that any other attribute query would upset.
    DirectLoad rgb = Load(Plan(psd::kRgb));
    ASSERT_EQ(grey.result, 0);
    EXPECT_EQ(grey.state.pixelFormat, static_cast<ULONG>(PBPAFMT_GREY8));
    EXPECT_EQ(grey.record()->strips.at(0).format, static_cast<ULONG>(PBPAFMT_GREY8));
    EXPECT_FALSE(ReceivedSetTag(*grey.record(), PDTA_NumColors));
    EXPECT_EQ(grey.record()->numColors, 0u);
    // No colour arrays fetched: no more OM_GETs than a load without a table.
    EXPECT_EQ(gets(*grey.record()), gets(*rgb.record()));
}

// Works on a copy and gives it a name. A name is stored as a length byte and its characters,
// padded to even: "" and "a" take 2 bytes, "ab" and "abc" 4, "abcd" 6, so the length decides where
// the data size is found.
psd::Resource Named(psd::Resource r, std::string name)
{
    r.name = std::move(name);
    return r;
}

// A block with an id the parser has no use for. Given an odd size, it also needs a padding byte
// that the size field does not count.
psd::Resource Other(uint16_t id, std::size_t size)
{
    psd::Resource r;
    r.id = id;
    r.data.assign(size, 0x41);
    return r;
}

// The colour count and transparent colour of Indexed files, through blocks
// of every name-length parity and odd data sizes.
TEST_F(PsdHeaderTest, IndexedResources)
{
    struct Case {
        const char* name;
        std::vector<psd::Resource> resources;
        // The colours expected in the table: 256 when the file names no usable count.
        ULONG colors;
        int transparent;   // -1: none
    };
    // The arguments passed here and below are replaced by the hand-made data. Values are
    // big-endian, so {0, 100} is 100 and the two bytes after it must not be read into it.
    psd::Resource count4 = psd::ColorCountResource(200);
    count4.data = {0, 100, 0xDE, 0xAD};
    psd::Resource count3 = psd::ColorCountResource(0);
    count3.data = {0, 50, 7};
    psd::Resource count1 = psd::ColorCountResource(0);
    // A single byte cannot hold the 16-bit value. The block is passed over and the walk has to go
    // on, padding included, to the resource behind it.
    count1.data = {0};
    psd::Resource transparent0 = psd::TransparentResource(0);
    transparent0.data = {};
    psd::Resource transparent6 = psd::TransparentResource(9);
    transparent6.data = {0, 9, 1, 2, 3, 4};
    // A count of 0 or above 256 is ignored and leaves 256. The transparent index must be below the
    // count in force once all blocks are read, not when its own block comes up: 150 followed by a
    // count of 100 gives none, and with 200 colours 199 is taken and 200 is not.
    const Case cases[] = {
        {"1046 = 200", {psd::ColorCountResource(200)}, 200, -1},
        {"1047 = 5", {psd::TransparentResource(5)}, 256, 5},
        {"both, after blocks with names of 0 to 3 characters and 5 data bytes",
         {Named(Other(1000, 5), ""), Named(Other(1001, 1), "a"), Named(psd::ColorCountResource(17), "ab"),
          Named(Other(1002, 0), "abc"), Named(psd::TransparentResource(3), "abcd")},
         17,
         3},
        {"1046 = 0 is ignored", {psd::ColorCountResource(0)}, 256, -1},
        {"1046 = 257 is ignored", {psd::ColorCountResource(257)}, 256, -1},
        {"1046 = 0xFFFF is ignored", {psd::ColorCountResource(0xFFFF)}, 256, -1},
        {"1046 = 256", {psd::ColorCountResource(256)}, 256, -1},
        {"1046 = 1", {psd::ColorCountResource(1)}, 1, -1},
        {"1046 of 4 bytes: the first 2, the rest skipped", {count4, psd::TransparentResource(7)}, 100, 7},
        {"1046 of 3 bytes", {count3, psd::TransparentResource(8)}, 50, 8},
        {"1046 of 1 byte has no value", {count1, psd::TransparentResource(2)}, 256, 2},
        {"1047 of 0 bytes has no value", {transparent0, psd::ColorCountResource(30)}, 30, -1},
        {"1047 of 6 bytes", {transparent6, psd::ColorCountResource(31)}, 31, 9},
        // An index no colour has is no transparent colour: Photoshop writes
        // 65535 for none.
        {"1047 = 65535", {psd::TransparentResource(0xFFFF)}, 256, -1},
        {"1047 = 256, the colour count without 1046", {psd::TransparentResource(256)}, 256, -1},
        {"1047 = 255, the last colour without 1046", {psd::TransparentResource(255)}, 256, 255},
        {"1047 = 1046", {psd::ColorCountResource(200), psd::TransparentResource(200)}, 200, -1},
        {"1047 = 1046 - 1", {psd::ColorCountResource(200), psd::TransparentResource(199)}, 200, 199},
        {"1047 = 65535 with 1046", {psd::TransparentResource(0xFFFF), psd::ColorCountResource(200)}, 200, -1},
        {"1047 beyond a 1046 that comes after it",
         {psd::TransparentResource(150), psd::ColorCountResource(100)},
         100,
         -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PsdPlan plan = Plan(psd::kIndexed);
        plan.resources = c.resources;
        // Keeps the pixels inside small tables: with one colour each pixel is index 0. The table's
        // expected counts are 1 or more, so the modulo below never divides by 0.
        const uint32_t used = c.colors < 4 ? c.colors : 4;
        plan.sample = [used](uint32_t, uint32_t x, uint32_t y) { return (x + y) % used; };
        // Without a transparent colour the header's two fields stay as the
        // superclass had them.
        DirectLoadOptions options;
        // A mark that no valid index can equal, since those stop at 255. Zero would not do, as it
        // could just as well have been written by the parser.
        options.beforeDecode = [](struct DecodeState& state) { state.bmhd->bmh_Transparent = 0xBEEF; };
        DirectLoad load = Load(plan, options);
        ASSERT_EQ(load.result, 0);
        // A smaller count takes the first entries of each plane; the planes stay 256 bytes apart.
        ExpectColorTable(*load.record(), PaletteColors(psd::DefaultPalette(), c.colors));
        if (c.transparent < 0) {
            EXPECT_EQ(load.record()->bmhd.bmh_Masking, mskNone);
            EXPECT_EQ(load.record()->bmhd.bmh_Transparent, 0xBEEF);
        } else {
            EXPECT_EQ(load.record()->bmhd.bmh_Transparent, c.transparent);
            EXPECT_EQ(load.record()->bmhd.bmh_Masking, mskHasTransparentColor);
        }
        // The walk ended on the section's end: the pixels are right.
        ExpectPictureOf(load, plan);
    }
}

// A file rejected after its resources keeps the transparent colour in the
// bitmap header but never touches the colour table.
TEST_F(PsdHeaderTest, ARejectionAfterTheResourcesKeepsTheTransparentColourOnly)
{
    PsdPlan plan = Plan(psd::kIndexed);
    plan.resources = {psd::ColorCountResource(16), psd::TransparentResource(5)};
    // The compression word comes after the resources in the file, so the parser has already stored
    // the transparent colour when it finds something it cannot take.
    plan.compressionWord = PSD_COMPRESSION_ZIP;
    DirectLoad load = Load(plan);
    EXPECT_EQ(load.result, DTERROR_UNKNOWN_COMPRESSION);
    EXPECT_EQ(load.record()->bmhd.bmh_Transparent, 5);
    EXPECT_EQ(load.record()->bmhd.bmh_Masking, mskHasTransparentColor);
    // The size is still 0: it is not written for a file that is refused at this point.
    EXPECT_EQ(load.record()->bmhd.bmh_Width, 0);
    EXPECT_FALSE(ReceivedSetTag(*load.record(), PDTA_NumColors));
}

// Data sizes that would seek backwards or wrap the sum end the walk.
TEST_F(PsdHeaderTest, ResourceSizesBeyondTheSectionReject)
{
    // The first wraps to 0 when rounded up to even, the second is -16 as a signed offset, the
    // third has the top bit alone, the fourth gets that bit by rounding, and 1000 is an ordinary
    // size that is too large for the section.
    for (uint32_t declared : {0xFFFFFFFFu, 0xFFFFFFF0u, 0x80000000u, 0x7FFFFFFFu, 1000u}) {
        SCOPED_TRACE(declared);
        PsdPlan plan = Plan(psd::kIndexed);
        psd::Resource r = Other(1000, 4);
        r.declaredSize = declared;
        // Each block really takes 16 bytes, 32 for the section. The good second block means that
        // there is more to walk to if the false size were let through.
        plan.resources = {r, Other(1001, 4)};
        DirectLoad load = Load(plan);
        EXPECT_EQ(load.result, DTERROR_UNKNOWN_COMPRESSION);
    }
    ExpectNothingLeaked();
}

// Resources of other modes are skipped whole, unread.
TEST_F(PsdHeaderTest, ResourcesOfOtherModesAreNotRead)
{
    PsdPlan plan = Plan(psd::kRgb);
    plan.resources = {psd::TransparentResource(5), psd::ColorCountResource(3)};
    // An odd length, because the layer section is skipped by exactly the bytes it declares:
    // rounding it up to even would put the compression word and the pixels one byte off.
    plan.layerSection = Bytes(1001, 0x77);
    DirectLoad load = Load(plan);
    ExpectPictureOf(load, plan);
    EXPECT_EQ(load.record()->bmhd.bmh_Masking, mskNone);
}

}   // namespace
}   // namespace decode_test
