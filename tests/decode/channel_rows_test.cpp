// The row decoder and the two conversions, called directly on stored rows
// read through a real packet stream.
#include "decode_fixture.h"
#include "support/paths.h"

#include "class/class.h"
#include "decode/decode.h"
#include "decode/row_layout.h"
#include "platform/platform.h"
#include "stream/packet_stream.h"

#include <algorithm>
#include <vector>

namespace decode_test {
namespace {

using Bytes = psd::Bytes;

// Stored rows in a file, a stream on it, and a state to decode them with.
class StoredRows {
public:
    StoredRows(const Bytes& data, uint32_t width, uint32_t height, uint32_t depth, uint32_t stride,
               const std::vector<uint16_t>& rowLengths = {})
        : file_(data)
        , lengths_(rowLengths)
    {
        handle_ = host::OpenFile(file_.path());
        state.stream = PacketStreamOpen(handle_, LOAD_STREAM_SIZE);
        state.width = width;
        state.height = height;
        state.depth = depth;
        state.channels = 1;
        state.pixelStride = stride;
        state.compression = rowLengths.empty() ? psd::kRaw : psd::kPackBits;
        state.rowLengths = lengths_.empty() ? nullptr : lengths_.data();
        if (!lengths_.empty())
            state.channels = static_cast<ULONG>(lengths_.size() / height);
        EXPECT_EQ(SizePicture(&state), PSD_PARSE_READY);
        EXPECT_EQ(SizeRowBuffer(&state), PSD_PARSE_READY);
        rowBuffer_.resize(state.sizes.rowBuffer);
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

class ChannelRowsTest : public DecodeTest { };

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

// A pixel buffer with a guard after it, every byte numbered: a channel
// decoded into it must change its own samples and nothing else, neither the
// other channels' bytes between them nor anything past the last pixel.
struct GuardedPixels {
    GuardedPixels(std::size_t pixelBytes)
        : bytes(pixelBytes + kGuard)
    {
        for (std::size_t i = 0; i < bytes.size(); i++)
            bytes[i] = static_cast<uint8_t>(0x80 ^ (i * 13));
    }
    static constexpr std::size_t kGuard = 64;
    Bytes bytes;
};

// A stored PackBits row of `length` bytes of every kind of header: long and
// short literals and repeats, 128, and (cut at the length) a literal or a
// repeat missing its bytes.
class RandomRows {
public:
    explicit RandomRows(uint32_t seed)
        : seed_(seed)
    {
    }
    uint32_t Next()
    {
        seed_ = seed_ * 1103515245u + 12345u;
        return seed_ >> 8;
    }
    Bytes PackBitsRow(std::size_t length)
    {
        Bytes stored;
        while (stored.size() < length) {
            uint32_t kind = Next() % 8;
            if (kind < 3) {
                stored.push_back(static_cast<uint8_t>(Next() % 128));
                for (uint32_t n = Next() % 130; n > 0; n--)
                    stored.push_back(static_cast<uint8_t>(Next()));
            } else if (kind < 7) {
                stored.push_back(static_cast<uint8_t>(129 + Next() % 127));
                stored.push_back(static_cast<uint8_t>(Next()));
            } else {
                stored.push_back(128);
            }
        }
        stored.resize(length);
        return stored;
    }

private:
    uint32_t seed_;
};

// Rows long enough for the block path and short ones, runs that end past the
// samples and literals cut by the row's end; into the first and into the
// last channel of the pixels.
TEST_F(ChannelRowsTest, PackBitsRowsOfEveryMixMatchAPlainDecoder)
{
    RandomRows random(12345);
    for (int trial = 0; trial < 120; trial++) {
        const uint32_t width = 1 + random.Next() % 700;
        const std::size_t length = random.Next() % 900;
        const Bytes stored = random.PackBitsRow(length);
        const Bytes expected = ReferenceUnpack(stored, width);
        for (uint32_t stride : {1u, 3u, 4u}) {
            for (uint32_t channel : {0u, stride - 1}) {
                SCOPED_TRACE("trial " + std::to_string(trial) + " width " + std::to_string(width) + " stored " +
                             std::to_string(length) + " stride " + std::to_string(stride) + " channel " +
                             std::to_string(channel));
                StoredRows rows(stored, width, 1, 8, stride, {static_cast<uint16_t>(length)});
                GuardedPixels pixels(static_cast<std::size_t>(width) * stride);
                Bytes want = pixels.bytes;
                for (uint32_t x = 0; x < width; x++)
                    want[channel + x * stride] = expected[x];
                ASSERT_EQ(DecodeChannelRows(pixels.bytes.data() + channel, 1, &rows.state), 1);
                ASSERT_EQ(pixels.bytes, want);
            }
        }
    }
}

// Rows long enough for the unclipped loops whose stored bytes, not their
// samples, run out first: two bytes a sample, headers that write nothing, and
// long literals cut by the row's end. Each is followed by a row of 5A bytes,
// which a loop reading past its own row would decode as this row's samples.
TEST_F(ChannelRowsTest, LongPackBitsRowsEndWhereTheirStoredBytesEnd)
{
    struct Case {
        const char* name;
        uint32_t width;
        Bytes stored;
    };
    const auto repeated = [](const Bytes& pattern, std::size_t times) {
        Bytes out;
        for (std::size_t i = 0; i < times; i++)
            out.insert(out.end(), pattern.begin(), pattern.end());
        return out;
    };
    Bytes longLiterals;
    for (int i = 0; i < 5; i++) {
        longLiterals.push_back(0x7F);
        for (int b = 0; b < 128; b++)
            longLiterals.push_back(static_cast<uint8_t>(i * 128 + b));
    }
    longLiterals.push_back(0x7F);
    longLiterals.resize(longLiterals.size() + 40, 0x33);
    const Case cases[] = {
        {"one-sample literals, then a long literal cut", 900,
         [&] {
             Bytes b = repeated(Bytes{0x00, 0x11, 0x00, 0x22}, 150);
             b.push_back(0x7F);
             b.resize(b.size() + 50, 0x99);
             return b;
         }()},
        {"no-run headers between repeats", 900, repeated(Bytes{0x80, 0x80, 0x80, 0xFD, 0x44}, 200)},
        {"long literals, the last cut", 900, longLiterals},
        {"repeats, then a literal cut", 500,
         [&] {
             Bytes b = repeated(Bytes{0xFE, 0x66}, 150);
             b.push_back(0x7F);
             b.resize(b.size() + 20, 0x77);
             return b;
         }()},
    };
    for (const Case& c : cases) {
        const Bytes expected = ReferenceUnpack(c.stored, c.width);
        Bytes sentinelRow = {0xFF, 0x5A};   // a repeat of 2, then literals of 5A
        for (uint32_t done = 2; done < c.width; done += 128) {
            const uint32_t n = std::min<uint32_t>(128, c.width - done);
            sentinelRow.push_back(static_cast<uint8_t>(n - 1));
            sentinelRow.insert(sentinelRow.end(), n, 0x5A);
        }
        Bytes data = c.stored;
        data.insert(data.end(), sentinelRow.begin(), sentinelRow.end());
        for (uint32_t stride : {1u, 3u, 4u}) {
            SCOPED_TRACE(std::string(c.name) + ", stride " + std::to_string(stride));
            StoredRows rows(data, c.width, 2, 8, stride,
                            {static_cast<uint16_t>(c.stored.size()), static_cast<uint16_t>(sentinelRow.size())});
            const std::size_t rowPitch = static_cast<std::size_t>(c.width) * stride;
            GuardedPixels pixels(2 * rowPitch);
            Bytes want = pixels.bytes;
            for (uint32_t x = 0; x < c.width; x++) {
                want[x * stride] = expected[x];
                want[rowPitch + x * stride] = 0x5A;
            }
            ASSERT_EQ(DecodeChannelRows(pixels.bytes.data(), 2, &rows.state), 2);
            ASSERT_EQ(pixels.bytes, want);
        }
    }
}

// Channels of many rows, decoded in calls of a row limit as the driver
// makes them (rows go a group at a time where a call has that many left):
// every row lands in its place whatever its neighbours' lengths, the calls
// return the rows they decoded, and nothing else of the pixels changes.
TEST_F(ChannelRowsTest, PackBitsChannelsInCallsOfEveryRowLimit)
{
    struct Case {
        uint32_t width, height, rowLimit;
    };
    const Case cases[] = {{300, 7, 7}, {300, 7, 4}, {700, 6, 2}, {160, 5, 3}, {1, 3, 3}, {33, 4, 1}, {500, 9, 9}};
    RandomRows random(777);
    for (const Case& c : cases) {
        Bytes data;
        std::vector<uint16_t> lengths;
        Bytes expected;
        for (uint32_t y = 0; y < c.height; y++) {
            // Rows near the width's packed size, some far shorter or longer.
            const std::size_t length =
                random.Next() % 4 == 0 ? random.Next() % 40 : random.Next() % (2 * c.width + 200);
            const Bytes row = random.PackBitsRow(length);
            data.insert(data.end(), row.begin(), row.end());
            lengths.push_back(static_cast<uint16_t>(length));
            const Bytes samples = ReferenceUnpack(row, c.width);
            expected.insert(expected.end(), samples.begin(), samples.end());
        }
        for (uint32_t stride : {1u, 3u, 4u}) {
            for (uint32_t channel : {0u, stride - 1}) {
                SCOPED_TRACE(testing::Message() << "width " << c.width << " height " << c.height << " limit "
                                                << c.rowLimit << " stride " << stride << " channel " << channel);
                StoredRows rows(data, c.width, c.height, 8, stride, lengths);
                GuardedPixels pixels(static_cast<std::size_t>(c.width) * stride * c.height);
                Bytes want = pixels.bytes;
                for (std::size_t i = 0; i < expected.size(); i++)
                    want[channel + i * stride] = expected[i];
                std::size_t done = 0;
                while (done < c.height) {
                    const LONG got = DecodeChannelRows(pixels.bytes.data() + channel + done * c.width * stride,
                                                       c.rowLimit, &rows.state);
                    ASSERT_EQ(got, static_cast<LONG>(std::min<std::size_t>(c.rowLimit, c.height - done)));
                    done += static_cast<std::size_t>(got);
                }
                EXPECT_EQ(rows.state.rowsDone, c.height);
                ASSERT_EQ(pixels.bytes, want);
            }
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

// Raw rows of every length around the blocks of 16 samples, at each stride
// and depth, into each channel of the pixels: every sample lands at its
// stride, and nothing else changes, between the samples or past the pixels.
TEST_F(ChannelRowsTest, RawRowsInBlocksAndTailAtEveryStride)
{
    struct Case {
        uint32_t depth, stride;
    };
    const Case cases[] = {{8, 1}, {8, 3}, {8, 4}, {16, 1}, {16, 3}, {16, 4}, {8, 2}};
    const uint32_t widths[] = {1, 8, 15, 16, 17, 21, 31, 32, 33, 48, 49, 100};
    for (const Case& c : cases) {
        for (uint32_t width : widths) {
            for (uint32_t channel = 0; channel < c.stride; channel++) {
                SCOPED_TRACE(testing::Message() << "width " << width << " depth " << c.depth << " stride " << c.stride
                                                << " channel " << channel);
                const uint32_t height = 3;
                const uint32_t bytesPerSample = c.depth / 8;
                Bytes data(width * bytesPerSample * height);
                for (std::size_t i = 0; i < data.size(); i++)
                    data[i] = static_cast<uint8_t>(i * 7 + 1);
                StoredRows rows(data, width, height, c.depth, c.stride);
                GuardedPixels pixels(static_cast<std::size_t>(width) * c.stride * height);
                Bytes want = pixels.bytes;
                for (uint32_t i = 0; i < width * height; i++)
                    want[channel + i * c.stride] = data[i * bytesPerSample];
                ASSERT_EQ(DecodeChannelRows(pixels.bytes.data() + channel, height, &rows.state),
                          static_cast<LONG>(height));
                ASSERT_EQ(pixels.bytes, want);
            }
        }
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
    // Rows are read a group at a time: wherever in the call the cut row
    // lies, the rows before it stay decoded and counted.
    for (uint32_t cut = 1; cut < 6; cut++) {
        for (uint32_t stride : {1u, 3u}) {
            SCOPED_TRACE("PackBits: row " + std::to_string(cut) + " of a call is cut, stride " +
                         std::to_string(stride));
            Bytes data;
            std::vector<uint16_t> lengths;
            for (uint32_t y = 0; y < cut; y++) {
                data.insert(data.end(), {0xFE, static_cast<uint8_t>(y + 1)});
                lengths.push_back(2);
            }
            data.insert(data.end(), {0xFE, 0x09});
            lengths.push_back(200);
            lengths.push_back(2);
            StoredRows rows(data, 3, cut + 2, 8, stride, lengths);
            Bytes out(3 * (cut + 2) * stride, 0xEE);
            EXPECT_EQ(DecodeChannelRows(out.data(), cut + 2, &rows.state), -1);
            EXPECT_EQ(rows.state.rowsDone, cut);
            for (uint32_t y = 0; y < cut; y++)
                for (uint32_t x = 0; x < 3; x++)
                    EXPECT_EQ(out[(y * 3 + x) * stride], y + 1) << "row " << y << " sample " << x;
        }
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
        uint32_t width, depth, stride;
        std::vector<uint16_t> lengths;
        ULONG atLeast;
    };
    const Case cases[] = {
        {1, 1, 1, {2}, 2},   // a width-1 Bitmap row packs to 2 bytes
        {9, 1, 1, {3}, 3},   // 2 packed bytes as a literal: 3
        {4, 8, 1, {}, 4},
        {4, 16, 3, {}, 8},
        // A group of rows is read one behind the other.
        {4, 8, 1, {3, 65535, 7, 65535, 9}, 65535 + 7 + 65535 + 9},
        // At stride 3 the row loops may unpack rows in whole blocks in front of them.
        {20, 8, 3, {5, 9}, UNPACK_SCRATCH_ROWS * UnpackRowRoom(20) + 5 + 9},
    };
    for (const Case& c : cases) {
        struct DecodeState state = {};
        state.width = c.width;
        state.depth = c.depth;
        state.pixelStride = c.stride;
        state.height = c.lengths.empty() ? 1 : static_cast<ULONG>(c.lengths.size());
        state.channels = 1;
        state.compression = c.lengths.empty() ? psd::kRaw : psd::kPackBits;
        state.rowLengths = c.lengths.empty() ? nullptr : const_cast<UWORD*>(c.lengths.data());
        ASSERT_EQ(SizePicture(&state), PSD_PARSE_READY);
        ASSERT_EQ(SizeRowBuffer(&state), PSD_PARSE_READY);
        EXPECT_GE(state.sizes.rowBuffer, c.atLeast) << "width " << c.width << " depth " << c.depth;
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
            buffer.insert(buffer.end(),
                          {c, static_cast<uint8_t>(255 - c), static_cast<uint8_t>(x * 7), static_cast<uint8_t>(k)});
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

}   // namespace
}   // namespace decode_test
