// Writes the large benchmark pictures (bench/picture.h) as PSD files.
//
//   psd_gen OUT.psd MODE DEPTH WIDTH HEIGHT COMPRESSION [PICTURE [layered]]
//     MODE: gray | rgb | cmyk      DEPTH: 8 | 16      COMPRESSION: raw | packbits
//     PICTURE: shapes (the default) | noisy
//     layered: a layer and mask section before the merged picture, holding one
//       layer of the picture's size (its transparency and its channels, each
//       PackBits as Photoshop writes them), which a reader of the merged
//       picture must pass over
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/picture.h"
#include "decode/psd_kinds.h"
#include "support/psd_writer.h"

namespace {

using bench::Sample;

// The integer writers split each value by shifts, so the big-endian fields come out the same on a
// host of either byte order. The file is borrowed: main opens and closes it.
struct Writer {
    std::FILE* file;
    void Bytes(const void* data, size_t n)
    {
        // A zero length never reaches fwrite, so an empty vector's data pointer is fine here. A
        // short write ends the program with status 1, which is why callers check nothing.
        if (n && std::fwrite(data, 1, n, file) != n) {
            std::perror("write");
            std::exit(1);
        }
    }
    void BE16(unsigned v)
    {
        uint8_t b[2] = {uint8_t(v >> 8), uint8_t(v)};
        Bytes(b, 2);
    }
    void BE32(uint32_t v)
    {
        uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
        Bytes(b, 4);
    }
};

}   // namespace

int main(int argc, char** argv)
{
    if (argc < 7 || argc > 9) {
        std::fprintf(stderr,
                     "usage: %s OUT.psd gray|rgb|cmyk 8|16 WIDTH HEIGHT raw|packbits [shapes|noisy [layered]]\n",
                     argv[0]);
        return 2;
    }
    const std::string picture = argc >= 8 ? argv[7] : "shapes";
    const bool layered = argc == 9 && std::string(argv[8]) == "layered";
    const bool noisy = picture == "noisy";
    const std::string mode = argv[2];
    const unsigned depth = unsigned(std::atoi(argv[3]));
    const uint32_t w = uint32_t(std::atol(argv[4])), h = uint32_t(std::atol(argv[5]));
    const bool packbits = std::string(argv[6]) == "packbits";
    const unsigned channels = mode == "gray" ? 1 : mode == "rgb" ? 3 : mode == "cmyk" ? 4 : 0;
    const unsigned colorMode = mode == "gray" ? PSD_MODE_GRAYSCALE : mode == "rgb" ? PSD_MODE_RGB : PSD_MODE_CMYK;
    const unsigned compression = packbits ? PSD_COMPRESSION_PACKBITS : PSD_COMPRESSION_RAW;
    // The writer's samples are whole bytes; which kinds load is the class's table's to say.
    const bool loads = CheckPsdKind(colorMode, depth) == PSD_PARSE_READY &&
        CheckPsdCompression(colorMode, depth, compression) == PSD_PARSE_READY;
    if (!channels || (depth != 8 && depth != 16) || !w || !h || !loads || (picture != "shapes" && picture != "noisy") ||
        (argc == 9 && !layered)) {
        std::fprintf(stderr, "psd_gen: unsupported combination\n");
        return 2;
    }
    std::FILE* f = std::fopen(argv[1], "wb");
    if (!f) {
        std::perror(argv[1]);
        return 1;
    }
    static char buf[1 << 20];
    std::setvbuf(f, buf, _IOFBF, sizeof buf);
    Writer out{f};
    out.Bytes("8BPS", 4);
    out.BE16(1);
    out.Bytes("\0\0\0\0\0\0", 6);
    out.BE16(channels);
    out.BE32(h);
    out.BE32(w);
    out.BE16(depth);
    out.BE16(colorMode);
    out.BE32(0);   // colour mode data
    out.BE32(0);   // image resources

    const size_t rowBytes = size_t(w) * (depth / 8);
    std::vector<uint8_t> row(rowBytes);
    // Channel -1 is the layer's transparency, opaque everywhere.
    auto makeRow = [&](int c, uint32_t y) {
        for (uint32_t x = 0; x < w; x++) {
            uint16_t s = c < 0 ? 0xFFFF : noisy ? bench::NoisySample(unsigned(c), x, y) : Sample(unsigned(c), x, y, w, h);
            if (depth == 16) {
                row[2 * x] = uint8_t(s >> 8);
                row[2 * x + 1] = uint8_t(s);
            } else {
                row[x] = uint8_t(s >> 8);
            }
        }
    };
    std::vector<uint8_t> packed;
    auto packedChannelSize = [&](int c) {
        uint64_t size = 0;
        for (uint32_t y = 0; y < h; y++) {
            makeRow(c, y);
            size += psd::PackBitsEncode(row.data(), rowBytes).size();
        }
        return size;
    };
    uint64_t layerBytes = 0;
    if (layered) {
        // The record, then each channel's compression word, row-length table
        // and rows. A 16-bit file's layers go into an Lr16 block after the
        // global mask, the layer info itself left empty, as Photoshop does.
        const std::string name = "Layer 1";
        std::vector<int> ids = {-1};
        for (unsigned c = 0; c < channels; c++)
            ids.push_back(int(c));
        std::vector<uint64_t> channelSizes;
        for (int id : ids)
            channelSizes.push_back(2 + 2 * uint64_t(h) + packedChannelSize(id));
        const size_t extra = 4 + 4 + (1 + name.size() + 3) / 4 * 4;
        uint64_t info = 2 + 16 + 2 + 6 * ids.size() + 4 + 4 + 4 + 4 + extra;
        for (uint64_t size : channelSizes)
            info += size;
        info = (info + 3) / 4 * 4;
        const uint64_t section = depth == 16 ? 4 + 4 + 4 + 4 + 4 + info : 4 + info + 4;
        if (section > 0x7FFFFFFF) {
            std::fprintf(stderr, "psd_gen: the layer does not fit a PSD file\n");
            return 2;
        }
        out.BE32(uint32_t(section));
        if (depth == 16) {
            out.BE32(0);   // no layer info here
            out.BE32(0);   // global layer mask
            out.Bytes("8BIMLr16", 8);
        }
        out.BE32(uint32_t(info));
        out.BE16(1);   // one layer
        out.BE32(0);
        out.BE32(0);
        out.BE32(h);
        out.BE32(w);
        out.BE16(unsigned(ids.size()));
        for (size_t i = 0; i < ids.size(); i++) {
            out.BE16(unsigned(ids[i]) & 0xFFFF);
            out.BE32(uint32_t(channelSizes[i]));
        }
        out.Bytes("8BIMnorm", 8);
        out.Bytes("\xFF\0\0\0", 4);   // opacity, clipping, flags, filler
        out.BE32(uint32_t(extra));
        out.BE32(0);   // no layer mask
        out.BE32(0);   // no blending ranges
        std::vector<uint8_t> pascal(extra - 8, 0);
        pascal[0] = uint8_t(name.size());
        std::memcpy(&pascal[1], name.data(), name.size());
        out.Bytes(pascal.data(), pascal.size());
        uint64_t written = 2 + 16 + 2 + 6 * ids.size() + 4 + 4 + 4 + 4 + extra;
        for (int id : ids) {
            out.BE16(PSD_COMPRESSION_PACKBITS);
            for (uint32_t y = 0; y < h; y++) {
                makeRow(id, y);
                out.BE16(unsigned(psd::PackBitsEncode(row.data(), rowBytes).size()));
            }
            for (uint32_t y = 0; y < h; y++) {
                makeRow(id, y);
                packed = psd::PackBitsEncode(row.data(), rowBytes);
                out.Bytes(packed.data(), packed.size());
            }
        }
        for (uint64_t size : channelSizes)
            written += size;
        for (; written < info; written++)
            out.Bytes("", 1);
        if (depth != 16)
            out.BE32(0);   // global layer mask
        layerBytes = 4 + section;
    } else {
        out.BE32(0);   // layer and mask information
    }
    out.BE16(compression);

    uint64_t stored = 0;
    if (packbits) {
        // The row-length table comes first, so every row is packed twice
        // rather than holding the whole packed picture.
        for (unsigned c = 0; c < channels; c++)
            for (uint32_t y = 0; y < h; y++) {
                makeRow(int(c), y);
                packed = psd::PackBitsEncode(row.data(), rowBytes);
                out.BE16(unsigned(packed.size()));
            }
        for (unsigned c = 0; c < channels; c++)
            for (uint32_t y = 0; y < h; y++) {
                makeRow(int(c), y);
                packed = psd::PackBitsEncode(row.data(), rowBytes);
                out.Bytes(packed.data(), packed.size());
                stored += packed.size();
            }
    } else {
        for (unsigned c = 0; c < channels; c++)
            for (uint32_t y = 0; y < h; y++) {
                makeRow(int(c), y);
                out.Bytes(row.data(), rowBytes);
                stored += rowBytes;
            }
    }
    if (std::fclose(f) != 0) {
        std::perror("close");
        return 1;
    }
    const double raw = double(rowBytes) * h * channels;
    std::printf("%s: %s %s %u-bit %ux%u %s, row data %.1f MiB (%.0f%% of raw)", argv[1], picture.c_str(), mode.c_str(),
                depth, w, h, packbits ? "PackBits" : "raw", stored / 1048576.0, 100.0 * stored / raw);
    if (layered)
        std::printf(", after a layer section of %.1f MiB", layerBytes / 1048576.0);
    std::printf("\n");
    return 0;
}
