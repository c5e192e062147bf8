// Writes the large benchmark pictures (bench/picture.h) as PSD files.
//
//   psd_gen OUT.psd MODE DEPTH WIDTH HEIGHT COMPRESSION [PICTURE]
//     MODE: gray | rgb | cmyk      DEPTH: 8 | 16      COMPRESSION: raw | packbits
//     PICTURE: shapes (the default) | noisy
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
    if (argc != 7 && argc != 8) {
        std::fprintf(stderr, "usage: %s OUT.psd gray|rgb|cmyk 8|16 WIDTH HEIGHT raw|packbits [shapes|noisy]\n",
                     argv[0]);
        return 2;
    }
    const std::string picture = argc == 8 ? argv[7] : "shapes";
    const bool noisy = picture == "noisy";
    const std::string mode = argv[2];
    // Text that is not a number becomes 0 in atoi and atol, and the check below refuses 0 for
    // depth, width and height.
    const unsigned depth = unsigned(std::atoi(argv[3]));
    const uint32_t w = uint32_t(std::atol(argv[4])), h = uint32_t(std::atol(argv[5]));
    const bool packbits = std::string(argv[6]) == "packbits";
    const unsigned channels = mode == "gray" ? 1 : mode == "rgb" ? 3 : mode == "cmyk" ? 4 : 0;
    // An unknown mode also lands on CMYK here, but channels is 0 then and the check below refuses
    // it.
    const unsigned colorMode = mode == "gray" ? PSD_MODE_GRAYSCALE : mode == "rgb" ? PSD_MODE_RGB : PSD_MODE_CMYK;
    const unsigned compression = packbits ? PSD_COMPRESSION_PACKBITS : PSD_COMPRESSION_RAW;
    // The writer's samples are whole bytes; which kinds load is the class's table's to say.
    const bool loads = CheckPsdKind(colorMode, depth) == PSD_PARSE_READY &&
        CheckPsdCompression(colorMode, depth, compression) == PSD_PARSE_READY;
    if (!channels || (depth != 8 && depth != 16) || !w || !h || !loads || (picture != "shapes" && picture != "noisy")) {
        std::fprintf(stderr, "psd_gen: unsupported combination\n");
        return 2;
    }
    // Opened only after the arguments pass, since "wb" empties an existing file.
    std::FILE* f = std::fopen(argv[1], "wb");
    if (!f) {
        std::perror(argv[1]);
        return 1;
    }
    // Static, because stdio uses the buffer until fclose and a megabyte is a lot for a stack.
    // setvbuf has to come before the first write.
    static char buf[1 << 20];
    std::setvbuf(f, buf, _IOFBF, sizeof buf);
    Writer out{f};
    out.Bytes("8BPS", 4);
    out.BE16(1);
    out.Bytes("\0\0\0\0\0\0", 6);
    out.BE16(channels);
    // PSD stores the height ahead of the width.
    out.BE32(h);
    out.BE32(w);
    out.BE16(depth);
    out.BE16(colorMode);
    out.BE32(0);   // colour mode data
    out.BE32(0);   // image resources
    out.BE32(0);   // layer and mask information
    // One compression word covers the whole picture; the rows follow it channel by channel, not
    // interleaved.
    out.BE16(compression);

    const size_t rowBytes = size_t(w) * (depth / 8);
    std::vector<uint8_t> row(rowBytes);
    // Fills the shared row buffer, overwriting the row before. A sample of 0xABCD is stored as AB
    // CD at depth 16 and as AB at depth 8.
    auto makeRow = [&](unsigned c, uint32_t y) {
        for (uint32_t x = 0; x < w; x++) {
            uint16_t s = noisy ? bench::NoisySample(c, x, y) : Sample(c, x, y, w, h);
            if (depth == 16) {
                row[2 * x] = uint8_t(s >> 8);
                row[2 * x + 1] = uint8_t(s);
            } else {
                row[x] = uint8_t(s >> 8);
            }
        }
    };
    uint64_t stored = 0;
    if (packbits) {
        // The row-length table comes first, so every row is packed twice
        // rather than holding the whole packed picture.
        std::vector<uint8_t> packed;
        // One 16-bit length per row, in the order the rows are written below. Both passes must
        // walk channels and rows alike, and makeRow must give the same bytes for the same c and y,
        // or the lengths no longer match the data.
        for (unsigned c = 0; c < channels; c++)
            for (uint32_t y = 0; y < h; y++) {
                makeRow(c, y);
                packed = psd::PackBitsEncode(row.data(), rowBytes);
                out.BE16(unsigned(packed.size()));
            }
        for (unsigned c = 0; c < channels; c++)
            for (uint32_t y = 0; y < h; y++) {
                makeRow(c, y);
                packed = psd::PackBitsEncode(row.data(), rowBytes);
                out.Bytes(packed.data(), packed.size());
                // Counts packed rows only, not the length table.
                stored += packed.size();
            }
    } else {
        for (unsigned c = 0; c < channels; c++)
            for (uint32_t y = 0; y < h; y++) {
                makeRow(c, y);
                out.Bytes(row.data(), rowBytes);
                stored += rowBytes;
            }
    }
    // Closing flushes what is still buffered, so a full disk may show up only here.
    if (std::fclose(f) != 0) {
        std::perror("close");
        return 1;
    }
    // For 100x50 RGB at 8 bits this is 100 * 50 * 3 = 15000 bytes; 7500 stored bytes would print
    // as 50%.
    const double raw = double(rowBytes) * h * channels;
    std::printf("%s: %s %s %u-bit %ux%u %s, row data %.1f MiB (%.0f%% of raw)\n", argv[1], picture.c_str(),
                mode.c_str(), depth, w, h, packbits ? "PackBits" : "raw", stored / 1048576.0, 100.0 * stored / raw);
    return 0;
}
