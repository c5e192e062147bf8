#include "tools/info.h"

namespace tool {

std::string FormatInfo(const Picture& picture)
{
    auto line = [](const char* key, const std::string& value) { return std::string(key) + ": " + value + "\n"; };
    std::size_t colors = picture.format == PixelFormat::Lut8 ? picture.palette.size() : 0;
    return line("width", std::to_string(picture.width)) + line("height", std::to_string(picture.height)) +
           line("depth", std::to_string(picture.depth)) + line("format", FormatName(picture.format)) +
           line("colors", std::to_string(colors)) +
           line("transparent", picture.transparent ? std::to_string(*picture.transparent) : "none") +
           line("dither", picture.dither ? std::to_string(*picture.dither) : "unset");
}

}  // namespace tool
