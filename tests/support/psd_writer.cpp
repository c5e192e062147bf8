/*
 * Turns a plan of a PSD into the file's bytes and, separately, into the RGB picture those bytes
 * should decode to. BuildPsd appends the sections in file order to one growing buffer, so each
 * recorded offset is simply the buffer's size at that moment. The resource and layer helpers
 * produce contents that a caller puts in the plan beforehand. BuildPsd and ExpectedRgb both take
 * their samples from ChannelData, which keeps file and expected picture in step without a decoder.
 * No state is kept between calls.
 */
#include "psd_writer.h"

#include <stdexcept>

namespace psd {

namespace {

// Takes 32 bits but stores only the low 16, high byte first: 0x12345 is written as 23 45. A caller
// for whom the lost bits matter has to check the range beforehand.
void PutBE16(Bytes& out, uint32_t value)
{
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

void PutBE32(Bytes& out, uint32_t value)
{
    out.push_back(static_cast<uint8_t>(value >> 24));
    out.push_back(static_cast<uint8_t>(value >> 16));
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

void PutBytes(Bytes& out, const Bytes& bytes)
{
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// The depth 16 value carries the depth 8 value in its high byte, so both depths give the same
// expected picture. Channel 1 at x 4, y 2: 28 + 26 + 71 + 2 = 127, which is 0x7F at depth 8 and
// 0x7F61 at depth 16, 0x61 being the low byte of 127 * 31. The differing factors for x, y and
// channel make swapped axes or channels show up.
uint32_t DefaultSample(uint16_t depth, uint32_t channel, uint32_t x, uint32_t y)
{
    uint32_t v = x * 7 + y * 13 + channel * 71 + ((x * y) >> 2);
    if (depth == 1)
        return ((x / 3) + (y / 2) + channel) & 1;
    if (depth == 16)
        return ((v & 0xFF) << 8) | ((v * 31) & 0xFF);
    return v & 0xFF;
}

}   // namespace

Bytes ResourceBlocks(const std::vector<Resource>& resources)
{
    Bytes out;
    for (const Resource& r : resources) {
        // The length is stored in a single byte, so a longer name could not be described.
        if (r.name.size() > 255)
            throw std::invalid_argument("resource name longer than 255");
        PutBE32(out, r.signature);
        PutBE16(out, r.id);
        out.push_back(static_cast<uint8_t>(r.name.size()));
        out.insert(out.end(), r.name.begin(), r.name.end());
        // The length byte counts towards the even size, so it is an even name length that needs
        // the pad: "abc" takes 4 bytes as it is, and an empty name becomes two zero bytes.
        if (r.name.size() % 2 == 0)
            out.push_back(0);
        // Only the written field follows declaredSize; the data and its pad below still go by the
        // real size, so a block can claim more or less than it holds.
        PutBE32(out, r.declaredSize.value_or(static_cast<uint32_t>(r.data.size())));
        PutBytes(out, r.data);
        if (r.data.size() % 2 == 1)
            out.push_back(0);
    }
    return out;
}

Resource ColorCountResource(uint16_t count)
{
    Resource r;
    r.id = PSD_RESOURCE_COLOR_COUNT;
    r.data = {static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count)};
    return r;
}

Resource TransparentResource(uint16_t index)
{
    Resource r;
    r.id = PSD_RESOURCE_TRANSPARENT;
    r.data = {static_cast<uint8_t>(index >> 8), static_cast<uint8_t>(index)};
    return r;
}

Resource AlphaNamesResource(const std::vector<std::string>& names)
{
    Resource r;
    r.id = PSD_RESOURCE_ALPHA_NAMES;
    for (const std::string& name : names) {
        PutBE32(r.data, static_cast<uint32_t>(name.size()));
        // Each char becomes one 16-bit unit, "A" giving 00 41. The cast to unsigned keeps a char
        // above 127 from being sign-extended into the high byte.
        for (char c : name)
            PutBE16(r.data, static_cast<uint8_t>(c));
    }
    return r;
}

Resource ResolutionResource(uint32_t ppi)
{
    Resource r;
    r.id = 1005;
    for (int axis = 0; axis < 2; axis++) {
        // The whole number goes in the upper 16 bits with a zero fraction: 72 becomes 0x00480000.
        // ppi has to stay below 65536, or its top bits are shifted out.
        PutBE32(r.data, ppi << 16);
        PutBE16(r.data, 1);   // shown in pixels per inch
        PutBE16(r.data, 2);   // lengths in centimetres
    }
    return r;
}

Resource VersionInfoResource(bool merged)
{
    Resource r;
    r.id = 1057;
    PutBE32(r.data, 1);
    r.data.push_back(merged ? 1 : 0);
    for (const char* text : {"Tolvane", "Tolvane 1"}) {
        std::string s(text);
        PutBE32(r.data, static_cast<uint32_t>(s.size()));
        for (char c : s)
            PutBE16(r.data, static_cast<uint8_t>(c));
    }
    PutBE32(r.data, 1);   // file version
    return r;
}

// The header is laid out by position: each resize fills with zeros up to the fixed offset of the
// next field, so 36, 68 and 128 must stay in step with the writes between them. The tag count ends
// at byte 132; a smaller size would make the last resize cut into the header, while the size field
// would still match the data.
Resource IccProfileResource(uint32_t size)
{
    Resource r;
    r.id = 1039;
    Bytes& p = r.data;
    PutBE32(p, size);
    PutBE32(p, 0);            // preferred CMM
    PutBE32(p, 0x02100000);   // version 2.1
    PutBE32(p, 0x6D6E7472);   // "mntr"
    PutBE32(p, 0x52474220);   // "RGB "
    PutBE32(p, 0x58595A20);   // "XYZ "
    p.resize(36, 0);          // the date
    PutBE32(p, 0x61637370);   // "acsp"
    p.resize(68, 0);          // platform, flags, device, attributes, intent
    PutBE32(p, 0x0000F6D6);   // the D50 illuminant
    PutBE32(p, 0x00010000);
    PutBE32(p, 0x0000D32D);
    p.resize(128, 0);
    PutBE32(p, 0);   // no tags
    p.resize(size, 0);
    return r;
}

Bytes LayerAndMaskSection(const std::vector<Layer>& layers, bool countNegative)
{
    Bytes info;
    const int16_t count = static_cast<int16_t>(layers.size());
    PutBE16(info, static_cast<uint16_t>(countNegative ? -count : count));
    // Collected apart from the records, because the channel data of all layers follows the last
    // layer's record.
    Bytes channelData;
    for (const Layer& layer : layers) {
        for (int32_t edge : {layer.top, layer.left, layer.bottom, layer.right})
            PutBE32(info, static_cast<uint32_t>(edge));
        // Needs bottom >= top and right >= left; equal edges give an empty layer whose channels
        // hold just their compression word.
        const uint32_t pixels = static_cast<uint32_t>((layer.bottom - layer.top) * (layer.right - layer.left));
        PutBE16(info, static_cast<uint32_t>(layer.channelIds.size()));
        for (int16_t id : layer.channelIds) {
            PutBE16(info, static_cast<uint16_t>(id));
            // A layer of 2 by 3 pixels has 6 samples, so the length written is 8.
            PutBE32(info, 2 + pixels);   // the compression word and the raw samples
            PutBE16(channelData, kRaw);
            // The fill differs by position and channel. An id of -1 wraps in unsigned arithmetic,
            // and the cast keeps the low byte: its first sample is 216, which is -40 modulo 256.
            for (uint32_t i = 0; i < pixels; i++)
                channelData.push_back(static_cast<uint8_t>(i * 5 + static_cast<uint32_t>(id) * 40));
        }
        PutBE32(info, 0x3842494D);   // "8BIM"
        PutBE32(info, 0x6E6F726D);   // "norm"
        info.push_back(255);         // opacity
        info.push_back(0);           // clipping
        info.push_back(0);           // flags
        info.push_back(0);           // filler
        // Extra data: no layer mask, no blending ranges, the name padded
        // with its length byte to a multiple of 4.
        Bytes extra;
        PutBE32(extra, 0);
        PutBE32(extra, 0);
        extra.push_back(static_cast<uint8_t>(layer.name.size()));
        extra.insert(extra.end(), layer.name.begin(), layer.name.end());
        // The two zero fields above take 8 bytes, so padding the whole of extra also pads the
        // name: "ab" makes 8 + 1 + 2 = 11 bytes, padded to 12.
        while (extra.size() % 4 != 0)
            extra.push_back(0);
        PutBE32(info, static_cast<uint32_t>(extra.size()));
        PutBytes(info, extra);
    }
    PutBytes(info, channelData);
    // Done before the length is written, so the layer info's length includes the pad byte.
    if (info.size() % 2 == 1)
        info.push_back(0);

    Bytes out;
    PutBE32(out, static_cast<uint32_t>(info.size()));
    PutBytes(out, info);
    PutBE32(out, 0);   // global layer mask info
    return out;
}

uint32_t ChannelCount(const PsdPlan& plan)
{
    if (plan.channels != 0)
        return plan.channels;
    return plan.mode == kRgb ? 3 : plan.mode == kCmyk ? 4 : 1;
}

// Depth 1 rows are padded to whole bytes: a width of 10 takes (10 + 7) / 8 = 2 bytes. ChannelData,
// BuildPsd and ExpectedRgb all step through rows by this size.
std::size_t RawRowSize(uint16_t depth, uint32_t width)
{
    if (depth == 1)
        return (static_cast<std::size_t>(width) + 7) / 8;
    if (depth == 16)
        return static_cast<std::size_t>(width) * 2;
    return width;
}

// Planar order: 256 reds, then 256 greens, then 256 blues. Colour 5 is spread over bytes 5, 261
// and 517, with the values 5, 250 and 35.
Bytes DefaultPalette()
{
    Bytes palette(PSD_PALETTE_SIZE);
    for (int i = 0; i < PSD_PALETTE_COLORS; i++) {
        palette[i] = static_cast<uint8_t>(i);
        palette[PSD_PALETTE_COLORS + i] = static_cast<uint8_t>(255 - i);
        palette[2 * PSD_PALETTE_COLORS + i] = static_cast<uint8_t>((i * 7) & 255);
    }
    return palette;
}

// Rows given in the plan win over generated ones, channel by channel, and must have exactly the
// size that geometry and depth call for; anything else throws, an empty entry included unless the
// picture itself is empty.
Bytes ChannelData(const PsdPlan& plan, uint32_t channel)
{
    const std::size_t rowSize = RawRowSize(plan.depth, plan.width);
    if (channel < plan.channelData.size()) {
        if (plan.channelData[channel].size() != rowSize * plan.height)
            throw std::invalid_argument("channelData has the wrong size");
        return plan.channelData[channel];
    }
    Bytes out(rowSize * plan.height, 0);
    for (uint32_t y = 0; y < plan.height; y++) {
        uint8_t* row = out.data() + y * rowSize;
        for (uint32_t x = 0; x < plan.width; x++) {
            uint32_t v = plan.sample ? plan.sample(channel, x, y) : DefaultSample(plan.depth, channel, x, y);
            if (plan.depth == 1) {
                // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1. The buffer
                // starts zeroed, so only ones are set and the padding bits at the row's end stay
                // 0.
                if (v & 1)
                    row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
            } else if (plan.depth == 16) {
                row[2 * x] = static_cast<uint8_t>(v >> 8);
                row[2 * x + 1] = static_cast<uint8_t>(v);
            } else {
                row[x] = static_cast<uint8_t>(v);
            }
        }
    }
    return out;
}

// Alternates between repeats and literals: AA AA AA 01 02 becomes FE AA 01 01 02. Empty input
// gives empty output.
Bytes PackBitsEncode(const uint8_t* data, std::size_t size)
{
    Bytes out;
    std::size_t i = 0;
    while (i < size) {
        std::size_t run = 1;
        while (i + run < size && run < 128 && data[i + run] == data[i])
            run++;
        if (run >= 2) {
            // A repeat of n bytes is coded as 257 - n, from 255 for 2 down to 129 for 128.
            // Literals use 0 to 127, so the code 128 is never written.
            out.push_back(static_cast<uint8_t>(257 - run));
            out.push_back(data[i]);
            i += run;
            continue;
        }
        // A literal until a repeat of at least 2 starts, at most 128 bytes.
        std::size_t start = i;
        std::size_t length = 0;
        // A run of 1 means that the next byte differs or that the input has ended, so the loop
        // takes at least one byte and length - 1 below cannot wrap.
        while (i < size && length < 128) {
            if (i + 1 < size && data[i + 1] == data[i])
                break;
            i++;
            length++;
        }
        out.push_back(static_cast<uint8_t>(length - 1));
        out.insert(out.end(), data + start, data + start + length);
    }
    return out;
}

// The overrides change only the fields they name: sizes, rows and samples still follow the plan's
// real width, height, depth and channels, so header and data can disagree. It throws when a
// resource name, a channel's data, a packed row or a patch offset doesn't fit.
Bytes BuildPsd(const PsdPlan& plan, PsdLayout* layout)
{
    PsdLayout local;
    PsdLayout& at = layout ? *layout : local;
    // Clears what an earlier build left in the caller's layout; rowOffsets is appended to below
    // and would otherwise keep the old rows.
    at = PsdLayout{};
    const uint32_t channels = ChannelCount(plan);

    Bytes out;
    PutBE32(out, plan.signature.value_or(PSD_SIGNATURE));
    PutBE16(out, plan.version.value_or(PSD_VERSION));
    out.insert(out.end(), 6, 0);
    PutBE16(out, plan.headerChannels.value_or(static_cast<uint16_t>(channels)));
    PutBE32(out, plan.headerHeight.value_or(plan.height));
    PutBE32(out, plan.headerWidth.value_or(plan.width));
    PutBE16(out, plan.headerDepth.value_or(plan.depth));
    PutBE16(out, plan.headerMode.value_or(plan.mode));

    // The header has a fixed size, so this is always 26.
    at.colorModeOffset = out.size();
    // A colorModeData that is set but empty still counts as set, which is how an Indexed file
    // without a palette is made.
    Bytes colorMode = plan.colorModeData ? *plan.colorModeData : plan.mode == kIndexed ? DefaultPalette() : Bytes{};
    PutBE32(out, static_cast<uint32_t>(plan.colorModeLength.value_or(static_cast<int32_t>(colorMode.size()))));
    PutBytes(out, colorMode);

    at.resourcesOffset = out.size();
    Bytes resources = plan.resourceSection ? *plan.resourceSection : ResourceBlocks(plan.resources);
    PutBE32(out, static_cast<uint32_t>(plan.resourcesLength.value_or(static_cast<int32_t>(resources.size()))));
    PutBytes(out, resources);

    at.layerOffset = out.size();
    PutBE32(out, static_cast<uint32_t>(plan.layerLength.value_or(static_cast<int32_t>(plan.layerSection.size()))));
    PutBytes(out, plan.layerSection);

    at.compressionOffset = out.size();
    PutBE16(out, plan.compressionWord.value_or(plan.compression));

    // The stored rows, in file order.
    const std::size_t rowSize = RawRowSize(plan.depth, plan.width);
    std::vector<Bytes> rows;
    // The storage follows plan.compression, not compressionWord, so the word in the file can name
    // another method than the one its rows use. packedRows counts only for PackBits.
    if (plan.compression == kPackBits && plan.packedRows) {
        rows = *plan.packedRows;
    } else {
        // All rows of channel 0 come first, then those of channel 1, and so on. Each row is packed
        // on its own, since the table below holds one length per row and no run may cross into the
        // next.
        for (uint32_t c = 0; c < channels; c++) {
            Bytes data = ChannelData(plan, c);
            for (uint32_t y = 0; y < plan.height; y++) {
                const uint8_t* row = data.data() + y * rowSize;
                if (plan.compression == kPackBits)
                    rows.push_back(PackBitsEncode(row, rowSize));
                else
                    rows.emplace_back(row, row + rowSize);
            }
        }
    }

    at.rowTableOffset = out.size();
    if (plan.compression == kPackBits) {
        // A given table is written as it stands, whatever its number of entries, and the 65535
        // limit is not checked; the rows themselves don't change.
        if (plan.rowLengths) {
            for (uint16_t n : *plan.rowLengths)
                PutBE16(out, n);
        } else {
            for (const Bytes& row : rows) {
                if (row.size() > 0xFFFF)
                    throw std::invalid_argument("packed row longer than 65535");
                PutBE16(out, static_cast<uint32_t>(row.size()));
            }
        }
    }
    at.rowDataOffset = out.size();
    for (const Bytes& row : rows) {
        at.rowOffsets.push_back(out.size());
        PutBytes(out, row);
    }
    at.size = out.size();

    // Patches come before the cut, so their offsets are checked against the full size and may lie
    // in the part cut off. For the same offset, the last patch wins.
    for (const auto& [offset, value] : plan.patches) {
        if (offset >= out.size())
            throw std::out_of_range("patch beyond the file");
        out[offset] = value;
    }
    // A cut at or beyond the end leaves the file as it is; it never lengthens it.
    if (plan.truncateAt && *plan.truncateAt < out.size())
        out.resize(*plan.truncateAt);
    return out;
}

// Reads just the channels that the mode's colours need, so extra alpha channels have no effect.
// packedRows isn't consulted either: a plan that sets it needs channelData or sample to describe
// the same pixels for the two to agree.
Bytes ExpectedRgb(const PsdPlan& plan)
{
    const uint32_t w = plan.width;
    const uint32_t h = plan.height;
    const uint32_t used = plan.mode == kRgb ? 3 : plan.mode == kCmyk ? 4 : 1;
    std::vector<Bytes> data;
    for (uint32_t c = 0; c < used; c++)
        data.push_back(ChannelData(plan, c));
    const std::size_t rowSize = RawRowSize(plan.depth, w);
    auto sample = [&](uint32_t c, uint32_t x, uint32_t y) -> uint32_t {
        const uint8_t* row = data[c].data() + y * rowSize;
        // The reverse of the bit order in ChannelData: x = 10 reads bit 5 of byte 1.
        if (plan.depth == 1)
            return (row[x / 8] >> (7 - x % 8)) & 1;
        if (plan.depth == 16)
            return row[2 * x];
        return row[x];
    };
    Bytes palette = plan.colorModeData ? *plan.colorModeData : DefaultPalette();
    Bytes out(static_cast<std::size_t>(w) * h * 3);
    for (uint32_t y = 0; y < h; y++) {
        for (uint32_t x = 0; x < w; x++) {
            uint8_t* p = out.data() + (static_cast<std::size_t>(y) * w + x) * 3;
            switch (plan.mode) {
            case kBitmap: {
                uint8_t v = sample(0, x, y) ? 0 : 255;
                p[0] = p[1] = p[2] = v;
                break;
            }
            case kGrayscale:
                p[0] = p[1] = p[2] = static_cast<uint8_t>(sample(0, x, y));
                break;
            case kIndexed: {
                uint32_t i = sample(0, x, y);
                // The checked access throws when the plan's own palette is too short for an index
                // the picture uses.
                p[0] = palette.at(i);
                p[1] = palette.at(256 + i);
                p[2] = palette.at(512 + i);
                break;
            }
            case kRgb:
                for (int c = 0; c < 3; c++)
                    p[c] = static_cast<uint8_t>(sample(c, x, y));
                break;
            case kCmyk: {
                uint32_t k = sample(3, x, y);
                for (int c = 0; c < 3; c++)
                    p[c] = static_cast<uint8_t>(sample(c, x, y) * k / 255);
                break;
            }
            default:
                throw std::invalid_argument("no expected picture for this mode");
            }
        }
    }
    return out;
}

// Leaves channels at 0, so ChannelCount derives the number from the mode, even if the caller
// changes the mode afterwards.
PsdPlan MakePlan(uint16_t mode, uint16_t depth, uint16_t compression, uint32_t width, uint32_t height)
{
    PsdPlan plan;
    plan.mode = mode;
    plan.depth = depth;
    plan.compression = compression;
    plan.width = width;
    plan.height = height;
    return plan;
}

}   // namespace psd
