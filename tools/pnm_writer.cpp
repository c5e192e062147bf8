// The Netpbm formats: PPM (P6) always RGB; PGM (P5) for grey pictures only;
// PAM (P7) with the picture's natural tuple type: RGB_ALPHA for a palette
// with a transparent colour (PAM has no palette, so that colour becomes alpha
// 0), GRAYSCALE for grey pictures (grey palettes included), RGB otherwise.
#include "tools/writers.h"

namespace tool {

namespace {

enum class Samples { Rgb, Grey, RgbAlpha };

void WriteRows(const Picture& picture, Samples samples, std::FILE* file)
{
    unsigned perPixel = samples == Samples::Rgb ? 3 : samples == Samples::Grey ? 1 : 4;
    std::vector<std::uint8_t> scratch, rgb(std::size_t(picture.width) * 3), out(std::size_t(picture.width) * perPixel);
    for (unsigned y = 0; y < picture.height; ++y) {
        const std::uint8_t* row = picture.Row(y, scratch);
        if (samples == Samples::Grey) {
            RowToGrey(picture, row, out.data());
        } else if (samples == Samples::Rgb) {
            RowToRgb(picture, row, out.data());
        } else {
            RowToRgb(picture, row, rgb.data());
            for (unsigned x = 0; x < picture.width; ++x) {
                out[x * 4] = rgb[x * 3];
                out[x * 4 + 1] = rgb[x * 3 + 1];
                out[x * 4 + 2] = rgb[x * 3 + 2];
                out[x * 4 + 3] = row[x] == *picture.transparent ? 0 : 255;
            }
        }
        if (!out.empty() && std::fwrite(out.data(), 1, out.size(), file) != out.size())
            return;   // the caller finds the stream's error
    }
}

}   // namespace

std::string WritePpm(const Picture& picture, const Keep&, std::FILE* file, unsigned)
{
    std::fprintf(file, "P6\n%u %u\n255\n", picture.width, picture.height);
    WriteRows(picture, Samples::Rgb, file);
    return "";
}

std::string WritePgm(const Picture& picture, const Keep&, std::FILE* file, unsigned)
{
    if (!IsGrey(picture))
        return "not a grey picture";
    std::fprintf(file, "P5\n%u %u\n255\n", picture.width, picture.height);
    WriteRows(picture, Samples::Grey, file);
    return "";
}

std::string WritePam(const Picture& picture, const Keep&, std::FILE* file, unsigned)
{
    Samples samples = Samples::Rgb;
    unsigned depth = 3;
    const char* tupleType = "RGB";
    if (picture.format == PixelFormat::Lut8 && picture.transparent) {
        samples = Samples::RgbAlpha;
        depth = 4;
        tupleType = "RGB_ALPHA";
    } else if (IsGrey(picture)) {
        samples = Samples::Grey;
        depth = 1;
        tupleType = "GRAYSCALE";
    }
    std::fprintf(file, "P7\nWIDTH %u\nHEIGHT %u\nDEPTH %u\nMAXVAL 255\nTUPLTYPE %s\nENDHDR\n", picture.width,
                 picture.height, depth, tupleType);
    WriteRows(picture, samples, file);
    return "";
}

}   // namespace tool
