// The benchmark pictures: deterministic gradients, flat shapes, hatching and
// noise, so that PackBits finds both long runs and long literals and the rows
// are not all alike; and a noisy picture of short runs. Shared by the file
// generator and the micro-benchmarks.
#ifndef BENCH_PICTURE_H
#define BENCH_PICTURE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bench {

inline uint32_t Hash(uint32_t x)
{
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

// One 16-bit sample of channel c at (x, y); the 8-bit pictures take its high byte.
inline uint16_t Sample(unsigned c, uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
    // Background: a gradient whose direction differs per channel.
    uint32_t g;
    switch (c % 4) {
    case 0:
        g = uint32_t(uint64_t(x) * 65535 / (w - 1 ? w - 1 : 1));
        break;
    case 1:
        g = uint32_t(uint64_t(y) * 65535 / (h - 1 ? h - 1 : 1));
        break;
    case 2:
        g = uint32_t((uint64_t(x) + y) * 65535 / (w + h));
        break;
    default:
        g = 65535 - uint32_t(uint64_t(x) * 65535 / (w - 1 ? w - 1 : 1));
        break;
    }
    const uint32_t cx = w / 2, cy = h / 2, r = (w < h ? w : h) / 3;
    const int64_t dx = int64_t(x) - cx, dy = int64_t(y) - cy;
    // A flat disc and a flat rectangle: long repeat runs.
    if (dx * dx + dy * dy < int64_t(r) * r / 4)
        return uint16_t(0x4000 + 0x3000 * c);
    if (x > w / 16 && x < w / 3 && y > h / 2 && y < h - h / 10)
        return uint16_t(0xE000 - 0x2800 * c);
    // A ring of diagonal hatching: short runs.
    const int64_t d2 = dx * dx + dy * dy;
    if (d2 > int64_t(r) * r && d2 < int64_t(r) * r * 2)
        return ((x + y) / 6) % 2 ? uint16_t(0xF000) : uint16_t(0x1000 + 0x800 * c);
    // Noise over the lower right quarter and speckles everywhere: literals.
    const uint32_t n = Hash(x * 0x9E3779B1U ^ y * 0x85EBCA77U ^ c * 0xC2B2AE3DU);
    if (x > w / 2 && y > h / 2)
        return uint16_t(g / 2 + (n & 0x7FFF));
    // Film grain of a few steps over the upper left quarter: a smooth area
    // that still packs into literals, as scanned pictures do.
    if (x < w / 2 && y < h / 2)
        return uint16_t((g > 0xF800 ? 0xF800 : g) + (n & 0x3FF));
    if ((n & 0xFF) < 8)
        return uint16_t(n >> 8);
    return uint16_t(g);
}

// The noisy picture: fractal noise (octaves of smoothed lattice noise, as
// clouds or foliage look) under a grain of a few steps, as a photograph
// scanned at 8 bits has. PackBits finds short repeats and short literals in
// turn, so whether the next run repeats or copies cannot be guessed.
inline uint32_t Lattice(unsigned c, uint32_t x, uint32_t y, unsigned octave)
{
    return Hash(x * 0x9E3779B1U ^ y * 0x85EBCA77U ^ (c * 8 + octave) * 0xC2B2AE3DU) & 0xFFFF;
}

inline uint16_t NoisySample(unsigned c, uint32_t x, uint32_t y)
{
    uint32_t sum = 0;
    for (unsigned octave = 0; octave < 5; octave++) {
        const unsigned shift = 8 - octave;   // cells of 256 down to 16 pixels
        const uint32_t cx = x >> shift, cy = y >> shift, cell = 1u << shift;
        const uint32_t fx = x & (cell - 1), fy = y & (cell - 1);
        const uint64_t top =
            uint64_t(Lattice(c, cx, cy, octave)) * (cell - fx) + uint64_t(Lattice(c, cx + 1, cy, octave)) * fx;
        const uint64_t bottom =
            uint64_t(Lattice(c, cx, cy + 1, octave)) * (cell - fx) + uint64_t(Lattice(c, cx + 1, cy + 1, octave)) * fx;
        // Each octave half the weight of the one before.
        sum += uint32_t((top * (cell - fy) + bottom * fy) >> (2 * shift)) >> (octave + 1);
    }
    // The grain: most pixels stay on their step, some move one or two.
    const uint32_t n = Hash(x * 0x27D4EB2FU ^ y * 0x165667B1U ^ c);
    const int grain = (n & 3) == 0 ? int((n >> 2) % 5) - 2 : 0;
    const int v = int(sum >> 8) + grain;
    return uint16_t((v < 0 ? 0 : v > 255 ? 255 : v) * 257);
}

enum class Picture { kShapes, kNoisy };

// One row of channel c at 8 bits.
inline void MakeRow8(unsigned c, uint32_t y, uint32_t w, uint32_t h, uint8_t* row, Picture picture = Picture::kShapes)
{
    for (uint32_t x = 0; x < w; x++)
        row[x] = uint8_t((picture == Picture::kNoisy ? NoisySample(c, x, y) : Sample(c, x, y, w, h)) >> 8);
}

}   // namespace bench

#endif
