// Writes the bundled sample pictures: one scene of gradients and shapes in
// each colour mode the class reads. Run by hand:
//   build/native/tools/make_sample samples
// sample.psd is the main one (RGB, PackBits); the others show one mode each.
#include "support/psd_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

// Draws one computed scene and writes it as seven PSD files that differ in colour mode, depth and
// size. SceneAt derives a colour from the pixel position alone, asking ShapeAt which shape covers
// the point. The callbacks set up in Samples turn that colour into the channel values of their
// mode, and main has each plan built into bytes and saved. No mutable state is shared, so pixels
// can be requested in any order and a run gives the same pictures again.
struct Colour {
    double r, g, b;   // 0..1
};

// Hue is in degrees and must not be negative, since fmod keeps the sign; s and v run from 0 to 1.
// For hue 90 with s = v = 1, h is 1.5, c is 1, x is 0.5 and m is 0, which gives (0.5, 1, 0).
Colour FromHsv(double h, double s, double v)
{
    h = std::fmod(h, 360.0) / 60.0;
    double c = v * s, x = c * (1 - std::fabs(std::fmod(h, 2.0) - 1)), m = v - c;
    Colour out{0, 0, 0};
    switch (static_cast<int>(h)) {
    case 0:
        out = {c, x, 0};
        break;
    case 1:
        out = {x, c, 0};
        break;
    case 2:
        out = {0, c, x};
        break;
    case 3:
        out = {0, x, c};
        break;
    case 4:
        out = {x, 0, c};
        break;
    default:
        out = {c, 0, x};
        break;
    }
    return {out.r + m, out.g + m, out.b + m};
}

// t is not clamped, so callers keep it within 0..1; beyond that the result leaves the range
// between a and b.
Colour Mix(Colour a, Colour b, double t)
{
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// Which shape covers a point; the Indexed sample turns the ring transparent.
enum class Shape { None, Sun, Ring, Block, Hill, Board };

// The first test that holds wins, so the order decides wherever shapes are made to overlap.
Shape ShapeAt(double u, double v, double aspect)
{
    // Distances are in picture heights. Scaling u by the aspect keeps circles round: at 320x200,
    // 0.1 in u is 32 pixels, or 0.16 of the height.
    auto distance = [aspect](double u, double v, double cu, double cv) {
        return std::hypot((u - cu) * aspect, v - cv);
    };
    double ring = distance(u, v, 0.52, 0.33);
    if (ring > 0.08 && ring < 0.12)
        return Shape::Ring;
    if (distance(u, v, 0.78, 0.28) < 0.17)
        return Shape::Sun;
    if (u > 0.08 && u < 0.34 && v > 0.56 && v < 0.9)
        return Shape::Block;
    // A triangle with its tip at v = 0.62; at v = 0.92 it reaches 0.27 to either side of u = 0.62.
    if (v > 0.62 && std::fabs(u - 0.62) < (v - 0.62) * 0.9)
        return Shape::Hill;
    if (u > 0.05 && u < 0.3 && v > 0.07 && v < 0.32)
        return Shape::Board;
    return Shape::None;
}

// The scene at pixel (x, y) of a w x h picture.
Colour SceneAt(uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
    // The half pixel samples at pixel centres, which keeps u and v strictly between 0 and 1.
    double u = (x + 0.5) / w, v = (y + 0.5) / h, aspect = double(w) / h;
    switch (ShapeAt(u, v, aspect)) {
    case Shape::Sun: {
        // Centre and radius repeat those in ShapeAt, so d stays below 1 here; change both
        // together.
        double d = std::hypot((u - 0.78) * aspect, v - 0.28) / 0.17;
        return Mix({1.0, 0.95, 0.55}, {1.0, 0.45, 0.05}, d * d);
    }
    case Shape::Ring:
        return FromHsv(300 + 40 * u, 0.8, 0.95);
    case Shape::Block: {
        // Stripes are 8 pixels wide at width 320 and 4 at 160. The max avoids dividing by zero
        // below width 40.
        bool stripe = static_cast<int>((x + y) / std::max(1u, w / 40)) % 2 == 0;
        return stripe ? Colour{0.1, 0.25, 0.85} : Colour{0.95, 0.95, 1.0};
    }
    case Shape::Hill:
        return Mix({0.2, 0.75, 0.2}, {0.05, 0.3, 0.05}, (v - 0.62) / 0.38);
    case Shape::Board: {
        uint32_t cell = std::max(1u, w / 32);
        return ((x / cell + y / cell) % 2) ? Colour{0.05, 0.05, 0.05} : Colour{0.95, 0.95, 0.95};
    }
    case Shape::None:
        break;
    }
    return FromHsv(360 * u, 0.75, 0.35 + 0.65 * (1 - v));
}

uint32_t ToByte(double value)
{
    // lround returns long, so the clamp bounds must be long too. 0.5 gives 127.5, which rounds to
    // 128.
    return static_cast<uint32_t>(std::clamp(std::lround(value * 255), 0L, 255L));
}

uint32_t Luma(Colour c)
{
    return ToByte(0.299 * c.r + 0.587 * c.g + 0.114 * c.b);
}

// Indexed: a 6x6x6 colour cube in 0..215, greys in 216..254, 255 transparent.
constexpr uint16_t kTransparentIndex = 255;

// Stored as 256 reds, then 256 greens, then 256 blues. Index 47 is 1 * 36 + 1 * 6 + 5, hence (51,
// 51, 255).
psd::Bytes SamplePalette()
{
    psd::Bytes planar(768, 0);
    for (int i = 0; i < 256; ++i) {
        int r = 0, g = 0, b = 0;
        if (i < 216) {
            r = (i / 36) * 51;
            g = (i / 6 % 6) * 51;
            b = (i % 6) * 51;
        } else if (i < 255) {
            // 39 greys in 38 steps, so index 216 is 0 and index 254 is exactly 255.
            r = g = b = (i - 216) * 255 / 38;
        } else {
            r = 255, g = 0, b = 255;   // shown only where transparency is ignored
        }
        planar[i] = static_cast<uint8_t>(r);
        planar[256 + i] = static_cast<uint8_t>(g);
        planar[512 + i] = static_cast<uint8_t>(b);
    }
    return planar;
}

// Inverse of the cube part of SamplePalette: (0.2, 0.75, 0.2) gives levels 1, 4, 1 and index 61.
// The highest result is 215, clear of the greys and the transparent index.
uint32_t CubeIndex(Colour c)
{
    auto level = [](double v) { return static_cast<uint32_t>(std::clamp(std::lround(v * 5), 0L, 5L)); };
    return level(c.r) * 36 + level(c.g) * 6 + level(c.b);
}

// Ordered dither for the 1-bit sample: 1 is black.
uint32_t BitmapBit(Colour c, uint32_t x, uint32_t y)
{
    static const int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    // Thresholds run from 8 to 248 in steps of 16, so luma 0 is always black and 255 always white.
    // Luma 128 lies below 8 of the 16 thresholds, which blackens half the pixels.
    return Luma(c) < static_cast<uint32_t>(bayer[y % 4][x % 4] * 16 + 8) ? 1 : 0;
}

struct Sample {
    const char* file;
    psd::PsdPlan plan;
};

std::vector<Sample> Samples()
{
    std::vector<Sample> samples;

    psd::PsdPlan rgb = psd::MakePlan(psd::kRgb, 8, psd::kPackBits, 320, 200);
    // The callback captures nothing, so the picture size is repeated inside it and must match the
    // plan's.
    rgb.sample = [](uint32_t c, uint32_t x, uint32_t y) {
        Colour s = SceneAt(x, y, 320, 200);
        return ToByte(c == 0 ? s.r : c == 1 ? s.g : s.b);
    };
    samples.push_back({"sample.psd", rgb});

    psd::PsdPlan grey = psd::MakePlan(psd::kGrayscale, 8, psd::kPackBits, 160, 100);
    grey.sample = [](uint32_t, uint32_t x, uint32_t y) { return Luma(SceneAt(x, y, 160, 100)); };
    samples.push_back({"grayscale.psd", grey});

    psd::PsdPlan grey16 = psd::MakePlan(psd::kGrayscale, 16, psd::kRaw, 160, 100);
    // Multiplying by 257 copies the byte into both halves of the 16-bit sample: 128 becomes 0x8080
    // and 255 becomes 65535.
    grey16.sample = [](uint32_t, uint32_t x, uint32_t y) { return Luma(SceneAt(x, y, 160, 100)) * 257; };
    samples.push_back({"grayscale16.psd", grey16});

    psd::PsdPlan rgb16 = psd::MakePlan(psd::kRgb, 16, psd::kRaw, 160, 100);
    rgb16.sample = [](uint32_t c, uint32_t x, uint32_t y) {
        Colour s = SceneAt(x, y, 160, 100);
        return ToByte(c == 0 ? s.r : c == 1 ? s.g : s.b) * 257;
    };
    samples.push_back({"rgb16.psd", rgb16});

    psd::PsdPlan bitmap = psd::MakePlan(psd::kBitmap, 1, psd::kPackBits, 160, 100);
    bitmap.sample = [](uint32_t, uint32_t x, uint32_t y) { return BitmapBit(SceneAt(x, y, 160, 100), x, y); };
    samples.push_back({"bitmap.psd", bitmap});

    psd::PsdPlan indexed = psd::MakePlan(psd::kIndexed, 8, psd::kPackBits, 160, 100);
    indexed.colorModeData = SamplePalette();
    indexed.resources = {psd::ColorCountResource(256), psd::TransparentResource(kTransparentIndex)};
    indexed.sample = [](uint32_t, uint32_t x, uint32_t y) -> uint32_t {
        // Repeats SceneAt's pixel centre and aspect (160 / 100 = 1.6), so that the transparent
        // pixels coincide with the ring.
        double u = (x + 0.5) / 160, v = (y + 0.5) / 100;
        if (ShapeAt(u, v, 1.6) == Shape::Ring)
            return kTransparentIndex;
        Colour s = SceneAt(x, y, 160, 100);
        // Exact comparison works because the board's greys use one literal for all three channels.
        // 0.95 becomes index 252 and 0.05 becomes 218.
        if (s.r == s.g && s.g == s.b)
            return 216 + static_cast<uint32_t>(std::lround(s.r * 38));
        return CubeIndex(s);
    };
    samples.push_back({"indexed.psd", indexed});

    // CMYK as stored by PSD: 255 is no ink. A darker band comes from K alone.
    psd::PsdPlan cmyk = psd::MakePlan(psd::kCmyk, 8, psd::kPackBits, 160, 100);
    cmyk.sample = [](uint32_t c, uint32_t x, uint32_t y) -> uint32_t {
        Colour s = SceneAt(x, y, 160, 100);
        if (c == 3)
            return (y > 40 && y < 52) ? 150 : 255;
        // With 255 meaning no ink, stored cyan, magenta and yellow equal red, green and blue, so
        // no inversion is needed.
        return ToByte(c == 0 ? s.r : c == 1 ? s.g : s.b);
    };
    samples.push_back({"cmyk.psd", cmyk});

    return samples;
}

}   // namespace

int main(int argc, char** argv)
{
    // Exit status 2 means wrong usage and 1 a failed write. The output directory must exist, as
    // opening a file does not create it.
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_sample OUTDIR\n");
        return 2;
    }
    for (const Sample& sample : Samples()) {
        std::string path = std::string(argv[1]) + "/" + sample.file;
        psd::Bytes bytes = psd::BuildPsd(sample.plan);
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // Closing before the test flushes buffered data, so a write error that shows up only then
        // is still reported.
        out.close();
        if (!out) {
            std::fprintf(stderr, "make_sample: cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("%s (%zu bytes)\n", path.c_str(), bytes.size());
    }
    return 0;
}
