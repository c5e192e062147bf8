// Strips of RGB and CMYK made from each channel's rows, held in memory, by
// every form of the row loops this CPU runs: raw at depths 8 and 16 and
// PackBits, widths around the blocks, 1 to 4 rows, rows on word boundaries
// and off them, against a plain model of the pixels; CMYK for every ink and
// black.
#include "decode_fixture.h"
#include "row_loops_forms.h"

#include "decode/decode.h"

#include <vector>

namespace decode_test {
namespace {

using Bytes = psd::Bytes;

// sample(channel, x, y): 0..255.
using Sample = std::function<uint32_t(uint32_t, uint32_t, uint32_t)>;

struct StripCase {
    uint16_t mode, depth, compression;
};

// One strip through MakeInterleavedStrip, the rows one behind the other from
// `offset` bytes into a block, as a load holds them: the channels before the
// last a byte a sample (at depth 16 the high bytes, as kept), the last as
// stored; the pixels with a guard after them. The RGB of every pixel is
// checked against the model.
void ExpectStrip(const struct RowLoops* loops, const StripCase& c, uint32_t width, uint32_t rows, uint32_t top,
                 const Sample& sample, std::size_t offset = 0)
{
    const uint32_t channels = c.mode == psd::kCmyk ? 4 : 3;
    struct DecodeState state = {};
    state.width = width;
    state.height = rows;
    state.depth = c.depth;
    state.colorMode = c.mode;
    state.channels = channels;
    state.pixelStride = channels;
    state.pixelFormat = PBPAFMT_RGB;
    state.compression = c.compression;
    std::vector<Bytes> stored(channels * rows);
    std::vector<uint16_t> lengths;
    for (uint32_t ch = 0; ch < channels; ch++)
        for (uint32_t r = 0; r < rows; r++) {
            Bytes raw;
            for (uint32_t x = 0; x < width; x++) {
                const uint32_t v = sample(ch, x, top + r);
                raw.push_back(static_cast<uint8_t>(v));
                if (c.depth == 16 && ch + 1 == channels)
                    raw.push_back(static_cast<uint8_t>(v * 7));   // the low byte, never taken
            }
            Bytes& row = stored[ch * rows + r];
            row = c.compression == psd::kPackBits ? psd::PackBitsEncode(raw) : raw;
            lengths.push_back(static_cast<uint16_t>(row.size()));
        }
    Bytes block(offset);
    std::vector<std::size_t> at;
    for (const Bytes& row : stored) {
        at.push_back(block.size());
        block.insert(block.end(), row.begin(), row.end());
    }
    block.shrink_to_fit();
    state.rowLengths = c.compression == psd::kPackBits ? lengths.data() : nullptr;
    ASSERT_EQ(SizePicture(&state), PSD_PARSE_READY);
    ASSERT_EQ(SizeRowBuffer(&state), PSD_PARSE_READY);
    std::vector<UBYTE> rowBuffer(state.sizes.rowBuffer);
    state.rowBuffer = rowBuffer.data();

    struct StripRows strip = {};
    for (uint32_t ch = 0; ch < channels; ch++)
        for (uint32_t r = 0; r < rows; r++) {
            strip.in[ch][r] = block.data() + at[ch * rows + r];
            strip.length[ch][r] = static_cast<ULONG>(stored[ch * rows + r].size());
        }
    const std::size_t guard = 64;
    std::vector<UBYTE> pixels(state.bytesPerRow * rows + guard, 0xA5);
    loops->makeInterleavedStrip(&strip, rows, pixels.data(), &state);

    for (uint32_t r = 0; r < rows; r++)
        for (uint32_t x = 0; x < width; x++)
            for (uint32_t i = 0; i < 3; i++) {
                uint32_t want = sample(i, x, top + r);
                if (channels == 4)
                    want = want * sample(3, x, top + r) / 255;
                ASSERT_EQ(pixels[r * state.bytesPerRow + 3 * x + i], want)
                    << "row " << r << " pixel " << x << " channel " << i;
            }
    for (std::size_t i = state.bytesPerRow * rows; i < pixels.size(); i++)
        ASSERT_EQ(pixels[i], 0xA5) << "past the strip at " << i;
}

const StripCase kCases[] = {
    {psd::kRgb, 8, psd::kRaw},  {psd::kRgb, 8, psd::kPackBits},  {psd::kRgb, 16, psd::kRaw},
    {psd::kCmyk, 8, psd::kRaw}, {psd::kCmyk, 8, psd::kPackBits},
};

class InterleavedStrip : public RowLoopsFormTest {};

TEST_P(InterleavedStrip, EveryKindAtWidthsAroundTheBlocks)
{
    // Runs for PackBits to find beside noise, each channel its own.
    const Sample sample = [](uint32_t ch, uint32_t x, uint32_t y) -> uint32_t {
        return x % 23 < 11 ? 200 + ch : (x * 37 + y * 11 + ch * 59) & 0xFF;
    };
    for (const StripCase& c : kCases)
        for (uint32_t width : {1u, 15u, 16u, 17u, 47u, 48u, 63u, 64u, 65u, 129u, 300u})
            for (uint32_t rows = 1; rows <= STRIP_ROWS; rows++)
                for (std::size_t offset : {0, 1}) {
                    SCOPED_TRACE(testing::Message()
                                 << "mode " << c.mode << " depth " << c.depth << " compression " << c.compression
                                 << " width " << width << " rows " << rows << " offset " << offset);
                    ExpectStrip(loops, c, width, rows, 5, sample, offset);
                }
}

TEST_P(InterleavedStrip, CmykForEveryInkAndBlack)
{
    // Ink x (and its complement, and a third) against black y, in blocks and
    // in the tail of every row.
    const Sample sample = [](uint32_t ch, uint32_t x, uint32_t y) -> uint32_t {
        const uint32_t ink[] = {x & 0xFF, 255 - (x & 0xFF), (x * 7) & 0xFF, y & 0xFF};
        return ink[ch];
    };
    for (const StripCase& c : kCases) {
        if (c.mode != psd::kCmyk)
            continue;
        for (uint32_t top = 0; top < 256; top += STRIP_ROWS) {
            SCOPED_TRACE(testing::Message() << "depth " << c.depth << " compression " << c.compression);
            ExpectStrip(loops, c, 256 + 7, STRIP_ROWS, top, sample);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, InterleavedStrip, testing::Range<ULONG>(0, RowLoopsCount()), RowLoopsFormName);

}   // namespace
}   // namespace decode_test
