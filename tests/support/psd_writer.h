// A small PSD fixture writer for tests, tools, fuzz seeds and benchmarks.
//
// Fill a PsdPlan and call BuildPsd:
//
//   psd::PsdPlan plan;
//   plan.mode = psd::kRgb;  plan.width = 10;  plan.height = 10;
//   plan.compression = psd::kPackBits;
//   std::vector<uint8_t> bytes = psd::BuildPsd(plan);
//
// Pixels come from `channelData` (the stored rows of each channel, raw and
// uncompressed) or, when that is empty, from `sample` (or a built-in pattern).
// Everything the file says can be overridden to write hostile fixtures: the
// header fields, the section lengths, the compression word, the row-length
// table, the packed rows themselves; `truncateAt` and `patches` cut or
// corrupt the finished bytes. BuildPsd never rejects a plan: it writes
// exactly what it is told.
#ifndef TESTS_SUPPORT_PSD_WRITER_H
#define TESTS_SUPPORT_PSD_WRITER_H

#include "decode/psd_format.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace psd {

using Bytes = std::vector<uint8_t>;

enum Mode : uint16_t {
    kBitmap = PSD_MODE_BITMAP,
    kGrayscale = PSD_MODE_GRAYSCALE,
    kIndexed = PSD_MODE_INDEXED,
    kRgb = PSD_MODE_RGB,
    kCmyk = PSD_MODE_CMYK,
};
enum Compression : uint16_t { kRaw = PSD_COMPRESSION_RAW, kPackBits = PSD_COMPRESSION_PACKBITS };

// One image resource block. The name is written with its length byte and the
// pad to even size; the data with its size and the pad to even size.
struct Resource {
    uint16_t id = 0;
    Bytes data;
    std::string name;   // any length up to 255
    uint32_t signature = PSD_RESOURCE_SIGNATURE;
    std::optional<uint32_t> declaredSize;   // the size field written (data.size() by default)
};

// The blocks as BuildPsd writes them into the image resources section.
Bytes ResourceBlocks(const std::vector<Resource>& resources);

// Resource 1046 (colour count) or 1047 (transparent index) with a 2-byte value.
Resource ColorCountResource(uint16_t count);
Resource TransparentResource(uint16_t index);

// Resource 1045 as Photoshop writes it: each alpha channel's name (ASCII
// here) as a count of UTF-16 units and the units.
Resource AlphaNamesResource(const std::vector<std::string>& names);

// Resource 1005 as Photoshop writes it: horizontal and vertical resolution in
// pixels per inch (16.16 fixed point), each with its units words.
Resource ResolutionResource(uint32_t ppi);
// Resource 1057, the version info block, saying whether the file holds a
// merged picture.
Resource VersionInfoResource(bool merged);

// Resource 1039: a colour profile of `size` bytes (at least 132) with a
// valid header for RGB pictures and no tags.
Resource IccProfileResource(uint32_t size);

// One layer of a layer and mask section: its bounds, its channels (-1 is the
// layer's transparency), stored raw, and its name.
struct Layer {
    int32_t top = 0, left = 0, bottom = 0, right = 0;
    std::vector<int16_t> channelIds = {-1, 0, 1, 2};
    std::string name;
};

// The layer and mask information as Photoshop writes it (without the
// section's own length): the layer info (its length, the count, the records
// with blend mode, extra data and padded name, then each layer's channel
// data) and an empty global layer mask. The count is written negative when
// the first alpha channel holds the merged picture's transparency.
Bytes LayerAndMaskSection(const std::vector<Layer>& layers, bool countNegative = false);

struct PsdPlan {
    uint16_t mode = kRgb;
    uint16_t depth = 8;
    uint32_t width = 4;
    uint32_t height = 4;
    uint16_t channels = 0;   // 0: what the mode decodes (1, 3 or 4)
    uint16_t compression = kRaw;

    // channelData[c]: height stored rows of channel c, raw: width bytes at
    // depth 8, 2 x width big-endian at depth 16, (width + 7) / 8 packed at
    // depth 1. Channels missing here come from `sample`.
    std::vector<Bytes> channelData;
    // sample(channel, x, y): the sample's value (0/1 at depth 1, 0..255 at
    // depth 8, 0..65535 at depth 16). Unset: a fixed non-trivial pattern.
    std::function<uint32_t(uint32_t channel, uint32_t x, uint32_t y)> sample;

    // The colour mode data section. Unset: for Indexed DefaultPalette(), else empty.
    std::optional<Bytes> colorModeData;
    std::vector<Resource> resources;
    std::optional<Bytes> resourceSection;   // raw section bytes instead of `resources`
    Bytes layerSection;                     // the layer and mask information, as written

    // Hostile overrides of what the file says.
    std::optional<uint32_t> signature;   // default "8BPS"
    std::optional<uint16_t> version;     // default 1
    std::optional<uint16_t> headerChannels;
    std::optional<uint32_t> headerWidth;
    std::optional<uint32_t> headerHeight;
    std::optional<uint16_t> headerDepth;
    std::optional<uint16_t> headerMode;
    std::optional<int32_t> colorModeLength;   // section length fields written
    std::optional<int32_t> resourcesLength;
    std::optional<int32_t> layerLength;
    std::optional<uint16_t> compressionWord;
    // PackBits: the stored rows as written (channels x height, in file order)
    // instead of the encoder's; and the row-length table as written (its
    // entries default to the stored rows' sizes).
    std::optional<std::vector<Bytes>> packedRows;
    std::optional<std::vector<uint16_t>> rowLengths;

    std::optional<std::size_t> truncateAt;                  // cut the file to this many bytes
    std::vector<std::pair<std::size_t, uint8_t>> patches;   // byte offset, new value
};

// A plan with only the geometry and the storage set; everything else default.
PsdPlan MakePlan(uint16_t mode, uint16_t depth, uint16_t compression, uint32_t width, uint32_t height);

// Where the parts of a built file start.
struct PsdLayout {
    std::size_t colorModeOffset = 0;   // at its length field
    std::size_t resourcesOffset = 0;
    std::size_t layerOffset = 0;
    std::size_t compressionOffset = 0;
    std::size_t rowTableOffset = 0;   // PackBits only (else == rowDataOffset)
    std::size_t rowDataOffset = 0;
    std::vector<std::size_t> rowOffsets;   // each stored row, channels x height
    std::size_t size = 0;                  // before truncation
};

Bytes BuildPsd(const PsdPlan& plan, PsdLayout* layout = nullptr);

// The stored (raw) rows of one channel, as BuildPsd writes them.
Bytes ChannelData(const PsdPlan& plan, uint32_t channel);
uint32_t ChannelCount(const PsdPlan& plan);   // channels, or the mode's default
std::size_t RawRowSize(uint16_t depth, uint32_t width);

// A 768-byte planar palette: colour i = (i, 255 - i, (i * 7) & 255).
Bytes DefaultPalette();

// PackBits as PSD writes it: repeats of 2 to 128 bytes, literals of 1 to 128.
Bytes PackBitsEncode(const uint8_t* data, std::size_t size);
inline Bytes PackBitsEncode(const Bytes& row)
{
    return PackBitsEncode(row.data(), row.size());
}

// The picture the file holds, as RGB (3 bytes a pixel, width x height), from
// the plan's own samples: Bitmap 0 white / 1 black, Grayscale grey, Indexed
// through the palette, RGB, CMYK as R = C x K / 255 (and so on); depth 16
// by the high byte. Ignores the hostile overrides.
Bytes ExpectedRgb(const PsdPlan& plan);

}   // namespace psd

#endif
