// Writing a picture in the format the command was asked for.
#ifndef TOOLS_WRITERS_H
#define TOOLS_WRITERS_H

#include "tools/picture.h"
#include "tools/psd_file.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace tool {

// What the file holds that the output may keep besides the pixels.
struct Keep {
    std::vector<std::uint8_t> iccProfile;
    std::optional<Resolution> resolution;
    bool bitmap = false;   // a 1-bit file: written at 1 bit where the format can
};

// Why the file's colour profile cannot go into the PNG of the picture ("" when
// it can, or when there is none): one for other colours than the PNG holds
// ('RGB ' for RGB and palette PNGs, 'GRAY' for grey ones), or one whose header
// readers would refuse. WritePng leaves such a profile out.
std::string PngProfileRefusal(const Picture& picture, const Keep& keep);

// The writers, each to an open stream. They return "" or what went wrong;
// the caller checks the stream's own errors afterwards. threads: how many
// may compress at once. The Netpbm formats keep nothing but the pixels.
std::string WritePng(const Picture& picture, const Keep& keep, std::FILE* file, unsigned threads);
std::string WritePpm(const Picture& picture, const Keep& keep, std::FILE* file, unsigned threads);
std::string WritePgm(const Picture& picture, const Keep& keep, std::FILE* file, unsigned threads);
std::string WritePam(const Picture& picture, const Keep& keep, std::FILE* file, unsigned threads);

}   // namespace tool

#endif
