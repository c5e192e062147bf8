// PNG through libpng: LUT8 as a palette picture (with tRNS for the
// transparent colour), GREY8 as grey, RGB as RGB; 8 bits a sample.
#include "tools/writers.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>

namespace tool {

namespace {

struct PngLayout {
    int colorType = PNG_COLOR_TYPE_RGB;
    std::vector<png_color> palette;
    std::vector<png_byte> alphas;       // tRNS for the palette, empty for none
    std::vector<png_bytep> rows;
};

struct ErrorSink {
    char message[200] = "libpng failed";
};

[[noreturn]] void OnPngError(png_structp png, png_const_charp message)
{
    auto* sink = static_cast<ErrorSink*>(png_get_error_ptr(png));
    std::snprintf(sink->message, sizeof sink->message, "libpng: %s", message);
    png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

// Everything with a destructor lives in the caller, so that the longjmp of a
// libpng error skips nothing that needs cleaning up.
bool EmitPng(std::FILE* file, const Picture& picture, PngLayout& layout, ErrorSink& sink)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, OnPngError, OnPngWarning);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, picture.width, picture.height, 8, layout.colorType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (layout.colorType == PNG_COLOR_TYPE_PALETTE) {
        png_set_PLTE(png, info, layout.palette.data(), static_cast<int>(layout.palette.size()));
        if (!layout.alphas.empty())
            png_set_tRNS(png, info, layout.alphas.data(), static_cast<int>(layout.alphas.size()), nullptr);
    }
    png_write_info(png, info);
    png_write_image(png, layout.rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

std::string WritePng(const Picture& picture, std::FILE* file)
{
    PngLayout layout;
    std::vector<std::uint8_t> pixels = picture.pixels;
    unsigned channels = 3;
    if (picture.format == PixelFormat::Grey8) {
        layout.colorType = PNG_COLOR_TYPE_GRAY;
        channels = 1;
    } else if (picture.format == PixelFormat::Lut8) {
        layout.colorType = PNG_COLOR_TYPE_PALETTE;
        channels = 1;
        // Every index in the picture needs a palette entry, or readers refuse it.
        std::size_t entries = picture.palette.size();
        for (std::uint8_t index : pixels)
            entries = std::max<std::size_t>(entries, std::size_t(index) + 1);
        entries = std::clamp<std::size_t>(entries, 1, 256);
        layout.palette.resize(entries, png_color{0, 0, 0});
        for (std::size_t i = 0; i < entries && i < picture.palette.size(); ++i)
            layout.palette[i] = png_color{picture.palette[i].red, picture.palette[i].green, picture.palette[i].blue};
        if (picture.transparent && *picture.transparent < entries) {
            layout.alphas.assign(*picture.transparent + 1, 255);
            layout.alphas[*picture.transparent] = 0;
        }
    }
    std::size_t stride = std::size_t(picture.width) * channels;
    if (pixels.size() < stride * picture.height)
        pixels.resize(stride * picture.height);
    for (unsigned y = 0; y < picture.height; ++y)
        layout.rows.push_back(pixels.data() + y * stride);

    ErrorSink sink;
    if (!EmitPng(file, picture, layout, sink))
        return sink.message;
    return "";
}

}  // namespace tool
