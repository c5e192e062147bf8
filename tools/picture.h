// The finished picture as the command reads it from picture.datatype: the
// superclass's own pixels, not a copy.
#ifndef TOOLS_PICTURE_H
#define TOOLS_PICTURE_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace host {
struct PictureRecord;
}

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
    unsigned depth = 0;   // the bitmap header's depth
    PixelFormat format = PixelFormat::Rgb;
    std::vector<Rgb> palette;              // LUT8: the colour registers
    std::optional<unsigned> transparent;   // LUT8 with a transparent colour
    std::optional<unsigned> dither;        // PDTA_DitherQuality, when anything set it
    unsigned rowsDelivered = 0;            // rows some strip wrote

    // The stored picture: storedRows rows of storedWidth pixels, stride bytes
    // apart. It may be smaller than width x height when the class delivered
    // little; what it lacks reads as zero.
    const std::uint8_t* pixels = nullptr;
    std::size_t stride = 0;
    unsigned storedWidth = 0;
    unsigned storedRows = 0;

    std::size_t RowBytes() const;
    // Row y, RowBytes() long: in the stored picture where it is whole, else
    // laid out in scratch.
    const std::uint8_t* Row(unsigned y, std::vector<std::uint8_t>& scratch) const;
};

// What picture.datatype holds for an object, pointing at its pixels.
Picture ViewPicture(const host::PictureRecord& record);

const char* FormatName(PixelFormat format);
unsigned BytesPerPixel(PixelFormat format);

// Grey pictures: GREY8, or a palette made only of greys (Grayscale and Bitmap
// pictures reach an older superclass that way).
bool IsGrey(const Picture& picture);

// One row as RGB (3 bytes a pixel) or grey (1); palette indices outside the
// palette come out black. Grey only for IsGrey pictures.
void RowToRgb(const Picture& picture, const std::uint8_t* row, std::uint8_t* rgb);
void RowToGrey(const Picture& picture, const std::uint8_t* row, std::uint8_t* grey);

}   // namespace tool

#endif
