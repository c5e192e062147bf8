/*
 * Serves a picture's pixels one row at a time, whatever part of it was really stored. Row yields a
 * line of full width, which RowToRgb or RowToGrey then turns into samples, and IsGrey tells
 * whether the grey form loses nothing. No state is kept here; a caller that needs two rows at once
 * passes two scratch buffers.
 */
#include "tools/picture.h"

#include <algorithm>
#include <cstring>

namespace tool {

const char* FormatName(PixelFormat format)
{
    switch (format) {
    case PixelFormat::Lut8:
        return "LUT8";
    case PixelFormat::Grey8:
        return "GREY8";
    case PixelFormat::Rgb:
        break;
    }
    return "RGB";
}

unsigned BytesPerPixel(PixelFormat format)
{
    return format == PixelFormat::Rgb ? 3 : 1;
}

std::size_t Picture::RowBytes() const
{
    // Widened before multiplying, so the product is not limited to unsigned.
    return std::size_t(width) * BytesPerPixel(format);
}

const std::uint8_t* Picture::Row(unsigned y, std::vector<std::uint8_t>& scratch) const
{
    std::size_t bytes = RowBytes();
    if (y < storedRows && storedWidth >= width && pixels)
        return pixels + y * stride;
    // Cleared first, since scratch may hold an earlier row. With width 5, storedWidth 3 and RGB, 9
    // bytes are copied and the last 6 stay zero.
    scratch.assign(bytes, 0);
    if (y < storedRows && pixels)
        std::memcpy(scratch.data(), pixels + y * stride,
                    std::min(bytes, std::size_t(storedWidth) * BytesPerPixel(format)));
    return scratch.data();
}

bool IsGrey(const Picture& picture)
{
    if (picture.format == PixelFormat::Grey8)
        return true;
    if (picture.format == PixelFormat::Rgb)
        return false;
    // An empty palette passes as grey; its pixels all come out 0.
    for (const Rgb& colour : picture.palette)
        if (colour.red != colour.green || colour.green != colour.blue)
            return false;
    return true;
}

void RowToRgb(const Picture& picture, const std::uint8_t* row, std::uint8_t* rgb)
{
    if (picture.format == PixelFormat::Rgb) {
        std::memcpy(rgb, row, std::size_t(picture.width) * 3);
        return;
    }
    for (unsigned x = 0; x < picture.width; ++x) {
        std::uint8_t sample = row[x];
        Rgb colour{sample, sample, sample};
        if (picture.format == PixelFormat::Lut8)
            colour = sample < picture.palette.size() ? picture.palette[sample] : Rgb{};
        rgb[x * 3] = colour.red;
        rgb[x * 3 + 1] = colour.green;
        rgb[x * 3 + 2] = colour.blue;
    }
}

void RowToGrey(const Picture& picture, const std::uint8_t* row, std::uint8_t* grey)
{
    for (unsigned x = 0; x < picture.width; ++x) {
        std::uint8_t sample = row[x];
        // Red stands for all three channels, which IsGrey found equal.
        if (picture.format == PixelFormat::Lut8)
            sample = sample < picture.palette.size() ? picture.palette[sample].red : 0;
        grey[x] = sample;
    }
}

}   // namespace tool
