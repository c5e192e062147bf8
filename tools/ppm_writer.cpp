// Binary PPM (P6): always RGB, palette and grey pictures expanded.
#include "tools/writers.h"

namespace tool {

std::string WritePpm(const Picture& picture, std::FILE* file)
{
    std::vector<std::uint8_t> rgb = ExpandToRgb(picture);
    std::fprintf(file, "P6\n%u %u\n255\n", picture.width, picture.height);
    if (!rgb.empty())
        std::fwrite(rgb.data(), 1, rgb.size(), file);
    return "";
}

}  // namespace tool
