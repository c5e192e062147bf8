// The finished picture as the tool takes it from picture.datatype.
#ifndef TOOLS_PICTURE_H
#define TOOLS_PICTURE_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tool {

enum class PixelFormat { Rgb, Lut8, Grey8 };

struct Rgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
};

struct Picture {
    unsigned width = 0;
    unsigned height = 0;
    unsigned depth = 0;                     // the bitmap header's depth
    PixelFormat format = PixelFormat::Rgb;
    std::vector<Rgb> palette;               // LUT8: the colour registers
    std::optional<unsigned> transparent;    // LUT8 with a transparent colour
    std::optional<unsigned> dither;         // PDTA_DitherQuality, when anything set it
    // width x height samples, row after row: 3 bytes a pixel for RGB, 1
    // otherwise. Rows that the class never delivered are zero.
    std::vector<std::uint8_t> pixels;
};

const char* FormatName(PixelFormat format);
unsigned BytesPerPixel(PixelFormat format);

// The picture as RGB, 3 bytes a pixel; palette indices outside the palette
// come out black.
std::vector<std::uint8_t> ExpandToRgb(const Picture& picture);

// Grey pictures: GREY8, or a palette made only of greys (Grayscale and Bitmap
// pictures reach an older superclass that way).
bool IsGrey(const Picture& picture);
// One grey sample a pixel; only for IsGrey pictures.
std::vector<std::uint8_t> ExpandToGrey(const Picture& picture);

}  // namespace tool

#endif
