// The row decoder and the two conversions, called directly on stored rows
// read through a real packet stream.
#include "decode_fixture.h"
#include "support/paths.h"

#include "decode/decode.h"
#include "platform/platform.h"
#include "stream/packet_stream.h"

#include <vector>

namespace decode_test {
namespace {

using Bytes = psd::Bytes;

// Stored rows in a file, a stream on it, and a state to decode them with.
class StoredRows {
public:
    StoredRows(const Bytes& data, uint32_t width, uint32_t height, uint32_t depth, uint32_t stride,
               const std::vector<uint16_t>& rowLengths = {})
        : file_(data), lengths_(rowLengths)
    {
        handle_ = host::OpenFile(file_.path());
        state.stream = PacketStreamOpen(handle_, 131072);
        state.width = width;
        state.height = height;
        state.depth = depth;
        state.channels = 1;
        state.pixelStride = stride;
        state.compression = rowLengths.empty() ? 0 : 1;
        state.rowLengths = lengths_.empty() ? nullptr : lengths_.data();
        if (!lengths_.empty())
            state.channels = static_cast<ULONG>(lengths_.size() / height);
        rowBuffer_.resize(RowBufferSize(&state));
        state.rowBuffer = rowBuffer_.data();
    }
    ~StoredRows()
    {
        PacketStreamClose(state.stream);
        host::CloseFile(handle_);
    }

    struct DecodeState state = {};

private:
    testing_support::TempFile file_;
    std::vector<uint16_t> lengths_;
    std::vector<UBYTE> rowBuffer_;
    BPTR handle_ = 0;
};

class ChannelRowsTest : public DecodeTest {};

struct PackBitsCase {
    const char* name;
    uint32_t width;
    Bytes stored;
    Bytes samples;
};

// Each row is followed by a literal row of 5A bytes: it must decode whole,
// in the next row's place, so the first row consumed exactly its stored bytes
// and wrote exactly its samples.
TEST_F(ChannelRowsTest, PackBitsRowsYieldExactlyTheirSamples)
{
    const PackBitsCase cases[] = {
        {"repeat of 3", 3, {0xFE, 0x07}, {0x07, 0x07, 0x07}},
        {"literal of 3", 3, {0x02, 0x0A, 0x0B, 0x0C}, {0x0A, 0x0B, 0x0C}},
        {"128 is no run", 3, {0x80, 0xFE, 0x07}, {0x07, 0x07, 0x07}},
        {"128 then repeat of 128", 128, {0x80, 0x81, 0x05}, Bytes(128, 0x05)},
        {"repeat past the width is dropped", 2, {0xFE, 0x07}, {0x07, 0x07}},
        {"literal past the width is dropped", 2, {0x02, 0x0A, 0x0B, 0x0C}, {0x0A, 0x0B}},
        {"runs after the width are dropped", 2, {0x01, 0x0A, 0x0B, 0xFD, 0x09}, {0x0A, 0x0B}},
        {"a short row ends in zeros", 4, {0x01, 0xAA, 0xBB}, {0xAA, 0xBB, 0x00, 0x00}},
        {"a literal cut by the row's end", 4, {0x05, 0xAA, 0xBB}, {0xAA, 0xBB, 0x00, 0x00}},
        {"a repeat header at the row's end", 2, {0x00, 0xAA, 0xFE}, {0xAA, 0x00}},
        {"an empty row", 3, {}, {0x00, 0x00, 0x00}},
        {"only no-run headers", 2, {0x80, 0x80}, {0x00, 0x00}},
    };
    for (const PackBitsCase& c : cases) {
        for (uint32_t stride : {1u, 3u, 4u}) {
            SCOPED_TRACE(std::string(c.name) + ", stride " + std::to_string(stride));
            Bytes sentinel(c.width, 0x5A);
            Bytes sentinelRow = {static_cast<uint8_t>(c.width - 1)};
            sentinelRow.insert(sentinelRow.end(), sentinel.begin(), sentinel.end());
            Bytes data = c.stored;
            data.insert(data.end(), sentinelRow.begin(), sentinelRow.end());
            StoredRows rows(data, c.width, 2, 8, stride,
                            {static_cast<uint16_t>(c.stored.size()), static_cast<uint16_t>(sentinelRow.size())});

            const std::size_t rowPitch = static_cast<std::size_t>(c.width) * stride;
            Bytes out(2 * rowPitch + 8, 0xEE);
            ASSERT_EQ(DecodeChannelRows(out.data(), 2, &rows.state), 2);
            for (uint32_t x = 0; x < c.width; x++) {
                EXPECT_EQ(out[x * stride], c.samples[x]) << "row 0 sample " << x;
                EXPECT_EQ(out[rowPitch + x * stride], 0x5A) << "row 1 sample " << x;
            }
            for (std::size_t i = 0; i < out.size(); i++) {
                if (i % stride != 0 || i >= 2 * rowPitch) {
                    EXPECT_EQ(out[i], 0xEE) << "byte " << i << " is not a sample of this channel";
                }
            }
            EXPECT_EQ(rows.state.rowsDone, 2u);
        }
    }
}

// A plain reading of the rules: exactly `samples` samples, runs clipped to
// the stored row, the rest zero.
Bytes ReferenceUnpack(const Bytes& stored, std::size_t samples)
{
    Bytes out;
    std::size_t i = 0;
    while (i < stored.size()) {
        uint8_t h = stored[i++];
        if (h < 128) {
            for (int n = 0; n <= h && i < stored.size(); n++)
                out.push_back(stored[i++]);
        } else if (h > 128 && i < stored.size()) {
            uint8_t v = stored[i++];
            out.insert(out.end(), 257 - h, v);
        }
    }
    out.resize(samples, 0);
    return out;
}

// Rows long enough for the word-wide path and short ones, with every kind of
// header, runs that end past the samples and literals cut by the row's end.
TEST_F(ChannelRowsTest, PackBitsRowsOfEveryMixMatchAPlainDecoder)
{
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (int trial = 0; trial < 120; trial++) {
        const uint32_t width = 1 + next() % 700;
        Bytes stored;
        const std::size_t length = next() % 900;
        while (stored.size() < length) {
            uint32_t kind = next() % 8;
            if (kind < 3) {
                stored.push_back(static_cast<uint8_t>(next() % 128));
                for (uint32_t n = next() % 130; n > 0; n--)
                    stored.push_back(static_cast<uint8_t>(next()));
            } else if (kind < 7) {
                stored.push_back(static_cast<uint8_t>(129 + next() % 127));
                stored.push_back(static_cast<uint8_t>(next()));
            } else {
                stored.push_back(128);
            }
        }
        stored.resize(length);
        const Bytes expected = ReferenceUnpack(stored, width);
        for (uint32_t stride : {1u, 3u, 4u}) {
            SCOPED_TRACE("trial " + std::to_string(trial) + " width " + std::to_string(width) + " stored " +
                         std::to_string(length) + " stride " + std::to_string(stride));
            StoredRows rows(stored, width, 1, 8, stride, {static_cast<uint16_t>(length)});
            Bytes out(static_cast<std::size_t>(width) * stride, 0xEE);
            ASSERT_EQ(DecodeChannelRows(out.data(), 1, &rows.state), 1);
            for (uint32_t x = 0; x < width; x++)
                ASSERT_EQ(out[x * stride], expected[x]) << "sample " << x;
        }
    }
}

TEST_F(ChannelRowsTest, RawRowsAtEachDepth)
{
    {
        SCOPED_TRACE("depth 16 keeps the high byte");
        StoredRows rows({0x12, 0x34, 0xAB, 0xCD}, 2, 1, 16, 3);
        Bytes out(6, 0xEE);
        ASSERT_EQ(DecodeChannelRows(out.data(), 1, &rows.state), 1);
        EXPECT_EQ(out, (Bytes{0x12, 0xEE, 0xEE, 0xAB, 0xEE, 0xEE}));
    }
    {
        SCOPED_TRACE("depth 8 at stride 4");
        StoredRows rows({1, 2, 3, 4, 5, 6}, 3, 2, 8, 4);
        Bytes out(24, 0);
        ASSERT_EQ(DecodeChannelRows(out.data(), 2, &rows.state), 2);
        for (int i = 0; i < 6; i++)
            EXPECT_EQ(out[i * 4], i + 1);
    }
    {
        SCOPED_TRACE("depth 1 rows stay packed, a whole byte apart");
        StoredRows rows({0xA0, 0x40, 0xFF, 0xC0}, 10, 2, 1, 1);
        Bytes out(20, 0xEE);
        ASSERT_EQ(DecodeChannelRows(out.data(), 2, &rows.state), 2);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), (Bytes{0xA0, 0x40, 0xFF, 0xC0}));
        ExpandBitmapRows(out.data(), 2, &rows.state);
        EXPECT_EQ(out, (Bytes{1, 0, 1, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
    }
}

// Rows long enough for the block copy and its tail: each sample lands at
// its stride, and the bytes between samples stay as they were.
TEST_F(ChannelRowsTest, RawRowsInBlocksAndTailAtEveryStride)
{
    struct Case {
        uint32_t width, depth, stride;
    };
    const Case cases[] = {{8, 8, 3}, {21, 8, 3}, {16, 8, 4}, {13, 8, 4}, {19, 16, 3}, {9, 16, 4}, {23, 8, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "width " << c.width << " depth " << c.depth << " stride " << c.stride);
        const uint32_t height = 3;
        const uint32_t bytesPerSample = c.depth / 8;
        Bytes data(c.width * bytesPerSample * height);
        for (std::size_t i = 0; i < data.size(); i++)
            data[i] = static_cast<uint8_t>(i * 7 + 1);
        StoredRows rows(data, c.width, height, c.depth, c.stride);
        Bytes out(c.width * c.stride * height, 0xEE);
        ASSERT_EQ(DecodeChannelRows(out.data(), height, &rows.state), static_cast<LONG>(height));
        Bytes expected(out.size(), 0xEE);
        for (uint32_t i = 0; i < c.width * height; i++)
            expected[i * c.stride] = data[i * bytesPerSample];
        EXPECT_EQ(out, expected);
    }
}

TEST_F(ChannelRowsTest, RowLimitsAndTheChannelEnd)
{
    Bytes data(10 * 3);
    for (std::size_t i = 0; i < data.size(); i++)
        data[i] = static_cast<uint8_t>(i);
    {
        StoredRows rows(data, 3, 10, 8, 1);
        Bytes out(4 * 3);
        std::vector<LONG> calls;
        for (int i = 0; i < 3; i++)
            calls.push_back(DecodeChannelRows(out.data(), 4, &rows.state));
        EXPECT_EQ(calls, (std::vector<LONG>{4, 4, 2}));
        EXPECT_EQ(rows.state.rowsDone, 10u);
        EXPECT_EQ(out[0], 24);   // the last call's first row is row 8
    }
    {
        StoredRows rows(data, 3, 10, 8, 1);
        Bytes out(data.size());
        EXPECT_EQ(DecodeChannelRows(out.data(), 10, &rows.state), 10);
        EXPECT_EQ(out, data);
    }
}

TEST_F(ChannelRowsTest, ASecondChannelFillsEveryThirdByteFromByteOne)
{
    // Red rows, then green rows.
    StoredRows rows({1, 2, 3, 4, 11, 12, 13, 14}, 2, 2, 8, 3);
    Bytes image(12, 0);
    ASSERT_EQ(DecodeChannelRows(image.data(), 2, &rows.state), 2);
    rows.state.rowsDone = 0;
    ASSERT_EQ(DecodeChannelRows(image.data() + 1, 2, &rows.state), 2);
    EXPECT_EQ(image, (Bytes{1, 11, 0, 2, 12, 0, 3, 13, 0, 4, 14, 0}));
}

TEST_F(ChannelRowsTest, AStoredRowThatDoesNotArriveWholeFails)
{
    {
        SCOPED_TRACE("raw: the third row is cut");
        StoredRows rows({1, 2, 3, 4, 5, 6, 7, 8}, 3, 4, 8, 1);
        Bytes out(12);
        EXPECT_EQ(DecodeChannelRows(out.data(), 4, &rows.state), -1);
        EXPECT_EQ(rows.state.rowsDone, 2u);   // counted, though the call reports none
    }
    {
        SCOPED_TRACE("PackBits: the table promises more than the file holds");
        StoredRows rows({0xFE, 0x07}, 3, 1, 8, 1, {200});
        Bytes out(3);
        EXPECT_EQ(DecodeChannelRows(out.data(), 1, &rows.state), -1);
        EXPECT_EQ(rows.state.rowsDone, 0u);
    }
}

TEST_F(ChannelRowsTest, TheRowBufferHoldsEveryDeclaredRow)
{
    struct Case {
        uint32_t width, depth;
        std::vector<uint16_t> lengths;
        ULONG atLeast;
    };
    const Case cases[] = {
        {1, 1, {2}, 2},    // a width-1 Bitmap row packs to 2 bytes
        {9, 1, {3}, 3},    // 2 packed bytes as a literal: 3
        {4, 8, {}, 4},
        {4, 16, {}, 8},
        {4, 8, {3, 65535, 7}, 65535},
    };
    for (const Case& c : cases) {
        struct DecodeState state = {};
        state.width = c.width;
        state.depth = c.depth;
        state.height = 1;
        state.channels = c.lengths.empty() ? 1 : static_cast<ULONG>(c.lengths.size());
        state.compression = c.lengths.empty() ? 0 : 1;
        state.rowLengths = c.lengths.empty() ? nullptr : const_cast<UWORD*>(c.lengths.data());
        EXPECT_GE(RowBufferSize(&state), c.atLeast) << "width " << c.width << " depth " << c.depth;
    }
}

TEST(BitmapExpansion, MatchesTheBitsInPlaceForEveryTailLength)
{
    for (uint32_t width = 1; width <= 17; width++) {
        SCOPED_TRACE("width " + std::to_string(width));
        const uint32_t rows = 3;
        const uint32_t packed = (width + 7) / 8;
        Bytes buffer(width * rows, 0xEE);
        for (uint32_t i = 0; i < packed * rows; i++)
            buffer[i] = static_cast<uint8_t>(0x9D ^ (i * 37));
        Bytes source(buffer.begin(), buffer.begin() + packed * rows);
        struct DecodeState state = {};
        state.width = width;
        ExpandBitmapRows(buffer.data(), rows, &state);
        for (uint32_t r = 0; r < rows; r++)
            for (uint32_t x = 0; x < width; x++)
                ASSERT_EQ(buffer[r * width + x], (source[r * packed + x / 8] >> (7 - x % 8)) & 1)
                    << "row " << r << " pixel " << x;
    }
}

TEST(CmykConversion, ProductsOfInkAndBlackInPlace)
{
    struct Case {
        uint8_t c, m, y, k;
        uint8_t r, g, b;
    };
    const Case cases[] = {
        {255, 128, 0, 255, 255, 128, 0},
        {200, 200, 200, 0, 0, 0, 0},
        {255, 255, 255, 128, 128, 128, 128},
        {100, 1, 0, 100, 39, 0, 0},
    };
    const uint32_t width = 4;
    Bytes buffer;
    for (int row = 0; row < 2; row++)
        for (const Case& c : cases)
            buffer.insert(buffer.end(), {c.c, c.m, c.y, c.k});
    Bytes before = buffer;
    struct DecodeState state = {};
    state.width = width;
    CmykToRgb(buffer.data(), 2, &state);
    for (int row = 0; row < 2; row++) {
        const uint8_t* out = buffer.data() + row * 4 * width;
        for (uint32_t x = 0; x < width; x++) {
            EXPECT_EQ(out[3 * x], cases[x].r) << "pixel " << x;
            EXPECT_EQ(out[3 * x + 1], cases[x].g) << "pixel " << x;
            EXPECT_EQ(out[3 * x + 2], cases[x].b) << "pixel " << x;
        }
        // The row keeps its CMYK pitch; its last width bytes are untouched.
        for (uint32_t i = 3 * width; i < 4 * width; i++)
            EXPECT_EQ(out[i], before[row * 4 * width + i]);
    }
}

// Every ink value against every black value, in whole blocks and in the
// tail of a row: the quotient must be exactly c * k / 255.
TEST(CmykConversion, EveryInkAndBlackPairInBlocksAndTail)
{
    const uint32_t width = 256 + 7;
    const uint32_t rows = 256;
    Bytes buffer;
    buffer.reserve(4 * width * rows);
    for (uint32_t k = 0; k < rows; k++)
        for (uint32_t x = 0; x < width; x++) {
            const uint8_t c = static_cast<uint8_t>(x);
            buffer.insert(buffer.end(), {c, static_cast<uint8_t>(255 - c), static_cast<uint8_t>(x * 7),
                                         static_cast<uint8_t>(k)});
        }
    const Bytes before = buffer;
    struct DecodeState state = {};
    state.width = width;
    CmykToRgb(buffer.data(), rows, &state);
    for (uint32_t k = 0; k < rows; k++) {
        const uint8_t* in = before.data() + k * 4 * width;
        const uint8_t* out = buffer.data() + k * 4 * width;
        for (uint32_t x = 0; x < width; x++)
            for (uint32_t i = 0; i < 3; i++)
                ASSERT_EQ(out[3 * x + i], in[4 * x + i] * k / 255) << "k " << k << " pixel " << x << " ink " << i;
        for (uint32_t i = 3 * width; i < 4 * width; i++)
            ASSERT_EQ(out[i], in[i]) << "k " << k << " byte " << i;
    }
}

}  // namespace
}  // namespace decode_test
