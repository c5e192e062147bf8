// Binary PPM pictures, and the superclass's picture turned into RGB, so that
// decoded pictures compare with the corpus' expectations.
#ifndef TESTS_SUPPORT_PPM_H
#define TESTS_SUPPORT_PPM_H

#include "host/host.h"

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

struct RgbPicture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgb;   // 3 bytes a pixel, row after row
};

// Reads a binary P6 PPM with a maxval of 255; throws on anything else.
RgbPicture ReadPpm(const std::string& path);

// The picture of a PictureRecord as RGB: PBPAFMT_RGB as it is, PBPAFMT_LUT8
// through its colour registers (an index without a register gives 0, 0, 0),
// PBPAFMT_GREY8 as grey.
RgbPicture PictureToRgb(const host::PictureRecord& record);

}   // namespace testing_support

#endif
