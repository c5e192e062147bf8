/*
 * Turns the superclass's picture record into the Picture the writers work from, and its rows into
 * RGB or grey samples. ViewPicture copies the header values and palette but only points at the
 * pixels, so the record must outlive the Picture with its pixel vector unchanged. Row then hands
 * out lines of the header's width whatever was stored, and RowToRgb and RowToGrey convert such a
 * line without checking its length.
 */
#include "tools/picture.h"

#include "host/host.h"
#include "platform/vectors.h"

#include <algorithm>
#include <cstring>

namespace tool {

Picture ViewPicture(const host::PictureRecord& record)
{
    Picture picture;
    picture.width = record.bmhd.bmh_Width;
    picture.height = record.bmhd.bmh_Height;
    picture.depth = record.bmhd.bmh_Depth;

    ULONG format = record.pixelFormat;
    // Without strips the colour count decides: 16 colours make a LUT8 picture, none an RGB one.
    if (record.strips.empty())
        format = record.numColors > 0 ? PBPAFMT_LUT8 : PBPAFMT_RGB;   // no strip named it
    picture.format = format == PBPAFMT_LUT8 ? PixelFormat::Lut8 :
        format == PBPAFMT_GREY8             ? PixelFormat::Grey8 :
                                              PixelFormat::Rgb;
    if (picture.format == PixelFormat::Lut8) {
        std::size_t count = std::min<std::size_t>(record.numColors, record.colorRegisters.size());
        for (std::size_t i = 0; i < count; ++i) {
            const ColorRegister& c = record.colorRegisters[i];
            picture.palette.push_back(Rgb{c.red, c.green, c.blue});
        }
    }
    if (record.bmhd.bmh_Masking == mskHasTransparentColor)
        picture.transparent = record.bmhd.bmh_Transparent;
    if (record.ditherQualitySet)
        picture.dither = record.ditherQuality;

    // The superclass's picture has the size fixed at its first strip.
    unsigned bpp = BytesPerPixel(picture.format);
    std::size_t stride = std::size_t(record.width) * bpp;
    // Only whole rows that the pixel vector really holds count: 100 bytes at a stride of 30 give 3
    // rows, even if the record's height is 10. A zero stride gives none and avoids the division by
    // zero.
    std::size_t rows = stride == 0 ? 0 : std::min<std::size_t>(record.height, record.pixels.size() / stride);
    picture.pixels = record.pixels.data();
    picture.stride = stride;
    picture.storedWidth = record.width;
    picture.storedRows = static_cast<unsigned>(rows);
    // Rows past the header's height or past the stored pixels are not counted, even if marked as
    // written.
    std::size_t marked = std::min<std::size_t>({record.rowWritten.size(), picture.height, rows});
    for (std::size_t y = 0; y < marked; ++y)
        picture.rowsDelivered += record.rowWritten[y] ? 1 : 0;
    return picture;
}

const char* FormatName(PixelFormat format)
{
    switch (format) {
    case PixelFormat::Lut8:
        return "colour table";
    case PixelFormat::Grey8:
        return "grey";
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
    return std::size_t(width) * BytesPerPixel(format);
}

const std::uint8_t* Picture::Row(unsigned y, std::vector<std::uint8_t>& scratch) const
{
    std::size_t bytes = RowBytes();
    // A stored row wider than the picture also qualifies: the caller reads only RowBytes() of it,
    // and stride skips the rest. Scratch stays untouched here.
    if (y < storedRows && storedWidth >= width && pixels)
        return pixels + y * stride;
    // Zeros first, then what is stored: an RGB row 4 wide with 2 pixels stored copies 6 of its 12
    // bytes. The result lasts only until scratch is changed.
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
    // An empty palette passes as grey; RowToGrey then yields 0 for every pixel.
    for (const Rgb& colour : picture.palette)
        if (colour.red != colour.green || colour.green != colour.blue)
            return false;
    return true;
}

void RowToRgb(const Picture& picture, const std::uint8_t* row, std::uint8_t* rgb)
{
    const unsigned width = picture.width;
    if (picture.format == PixelFormat::Rgb) {
        std::memcpy(rgb, row, std::size_t(width) * 3);
        return;
    }
    // One loop a format, so that each is a plain pass over the row.
    if (picture.format == PixelFormat::Grey8) {
        for (unsigned x = 0; x < width; ++x)
            rgb[x * 3] = rgb[x * 3 + 1] = rgb[x * 3 + 2] = row[x];
        return;
    }
    const Rgb* palette = picture.palette.data();
    const std::size_t colours = picture.palette.size();
    for (unsigned x = 0; x < width; ++x) {
        const Rgb colour = row[x] < colours ? palette[row[x]] : Rgb{};
        rgb[x * 3] = colour.red;
        rgb[x * 3 + 1] = colour.green;
        rgb[x * 3 + 2] = colour.blue;
    }
}

void RowToGrey(const Picture& picture, const std::uint8_t* row, std::uint8_t* grey)
{
    for (unsigned x = 0; x < picture.width; ++x) {
        std::uint8_t sample = row[x];
        // Red stands for all three components, which are equal in a palette IsGrey accepts.
        if (picture.format == PixelFormat::Lut8)
            sample = sample < picture.palette.size() ? picture.palette[sample].red : 0;
        grey[x] = sample;
    }
}

}   // namespace tool
