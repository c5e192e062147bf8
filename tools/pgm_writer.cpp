// Binary PGM (P5), for grey pictures only (the caller checks IsGrey).
#include "tools/writers.h"

namespace tool {

std::string WritePgm(const Picture& picture, std::FILE* file)
{
    if (!IsGrey(picture))
        return "not a grey picture";
    std::vector<std::uint8_t> grey = ExpandToGrey(picture);
    std::fprintf(file, "P5\n%u %u\n255\n", picture.width, picture.height);
    if (!grey.empty())
        std::fwrite(grey.data(), 1, grey.size(), file);
    return "";
}

}  // namespace tool
