// PAM (P7) with the picture's natural tuple type: RGB_ALPHA for a palette
// with a transparent colour (PAM has no palette, so that colour becomes alpha
// 0), GRAYSCALE for grey pictures (grey palettes included), RGB otherwise.
#include "tools/writers.h"

namespace tool {

std::string WritePam(const Picture& picture, std::FILE* file)
{
    std::vector<std::uint8_t> samples;
    unsigned depth = 3;
    const char* tupleType = "RGB";
    if (picture.format == PixelFormat::Lut8 && picture.transparent) {
        std::vector<std::uint8_t> rgb = ExpandToRgb(picture);
        std::size_t count = rgb.size() / 3;
        samples.resize(count * 4);
        for (std::size_t i = 0; i < count; ++i) {
            samples[i * 4] = rgb[i * 3];
            samples[i * 4 + 1] = rgb[i * 3 + 1];
            samples[i * 4 + 2] = rgb[i * 3 + 2];
            samples[i * 4 + 3] = picture.pixels[i] == *picture.transparent ? 0 : 255;
        }
        depth = 4;
        tupleType = "RGB_ALPHA";
    } else if (IsGrey(picture)) {
        samples = ExpandToGrey(picture);
        depth = 1;
        tupleType = "GRAYSCALE";
    } else {
        samples = ExpandToRgb(picture);
    }
    std::fprintf(file, "P7\nWIDTH %u\nHEIGHT %u\nDEPTH %u\nMAXVAL 255\nTUPLTYPE %s\nENDHDR\n", picture.width,
                 picture.height, depth, tupleType);
    if (!samples.empty())
        std::fwrite(samples.data(), 1, samples.size(), file);
    return "";
}

}  // namespace tool
