#include "tools/picture.h"

namespace tool {

const char* FormatName(PixelFormat format)
{
    switch (format) {
    case PixelFormat::Lut8: return "LUT8";
    case PixelFormat::Grey8: return "GREY8";
    case PixelFormat::Rgb: break;
    }
    return "RGB";
}

unsigned BytesPerPixel(PixelFormat format)
{
    return format == PixelFormat::Rgb ? 3 : 1;
}

std::vector<std::uint8_t> ExpandToRgb(const Picture& picture)
{
    std::size_t count = std::size_t(picture.width) * picture.height;
    if (picture.format == PixelFormat::Rgb)
        return picture.pixels;
    std::vector<std::uint8_t> rgb(count * 3);
    for (std::size_t i = 0; i < count; ++i) {
        std::uint8_t sample = picture.pixels[i];
        Rgb colour{sample, sample, sample};
        if (picture.format == PixelFormat::Lut8)
            colour = sample < picture.palette.size() ? picture.palette[sample] : Rgb{};
        rgb[i * 3] = colour.red;
        rgb[i * 3 + 1] = colour.green;
        rgb[i * 3 + 2] = colour.blue;
    }
    return rgb;
}

bool IsGrey(const Picture& picture)
{
    if (picture.format == PixelFormat::Grey8)
        return true;
    if (picture.format == PixelFormat::Rgb)
        return false;
    for (const Rgb& colour : picture.palette)
        if (colour.red != colour.green || colour.green != colour.blue)
            return false;
    return true;
}

std::vector<std::uint8_t> ExpandToGrey(const Picture& picture)
{
    if (picture.format == PixelFormat::Grey8)
        return picture.pixels;
    std::vector<std::uint8_t> rgb = ExpandToRgb(picture);
    std::vector<std::uint8_t> grey(rgb.size() / 3);
    for (std::size_t i = 0; i < grey.size(); ++i)
        grey[i] = rgb[i * 3];
    return grey;
}

}  // namespace tool
