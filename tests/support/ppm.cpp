/*
 * Produces RgbPicture values from two sources, a P6 file and the superclass's picture record, so
 * that a test can compare them byte for byte. ReadPpm walks the header with one shared position
 * that ReadHeaderNumber advances, then copies the pixels from where it stops.
 */
#include "ppm.h"

#include "paths.h"

#include <stdexcept>

namespace testing_support {

namespace {

// The next header number, skipping white space and comments.
uint32_t ReadHeaderNumber(const std::vector<unsigned char>& bytes, std::size_t& at)
{
    for (;;) {
        if (at >= bytes.size())
            throw std::runtime_error("PPM header ends early");
        unsigned char c = bytes[at];
        if (c == '#') {
            // Stops on the newline itself, which the next pass skips as white space.
            while (at < bytes.size() && bytes[at] != '\n')
                at++;
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            at++;
        } else {
            break;
        }
    }
    uint32_t value = 0;
    std::size_t digits = 0;
    while (at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9') {
        value = value * 10 + (bytes[at++] - '0');
        digits++;
    }
    if (digits == 0)
        throw std::runtime_error("PPM header: number expected");
    // `at` is left on the first byte after the digits, which ReadPpm relies on to find the pixels.
    return value;
}

}   // namespace

RgbPicture ReadPpm(const std::string& path)
{
    std::vector<unsigned char> bytes = ReadWholeFile(path);
    if (bytes.size() < 2 || bytes[0] != 'P' || bytes[1] != '6')
        throw std::runtime_error(path + ": not a binary PPM");
    std::size_t at = 2;
    RgbPicture picture;
    picture.width = ReadHeaderNumber(bytes, at);
    picture.height = ReadHeaderNumber(bytes, at);
    if (ReadHeaderNumber(bytes, at) != 255)
        throw std::runtime_error(path + ": maxval is not 255");
    // Exactly one byte is skipped, since a first pixel of 10 or 32 would look like white space.
    // For "P6\n13 9\n255\n" the pixels start at 12 and take 13 * 9 * 3 = 351 bytes.
    at++;   // the single white space after maxval
    std::size_t size = static_cast<std::size_t>(picture.width) * picture.height * 3;
    if (bytes.size() < at + size)
        throw std::runtime_error(path + ": pixels end early");
    picture.rgb.assign(bytes.begin() + at, bytes.begin() + at + size);
    return picture;
}

RgbPicture PictureToRgb(const host::PictureRecord& record)
{
    RgbPicture picture;
    picture.width = record.width;
    picture.height = record.height;
    std::size_t pixels = static_cast<std::size_t>(record.width) * record.height;
    picture.rgb.resize(pixels * 3);
    for (std::size_t i = 0; i < pixels; i++) {
        uint8_t* out = picture.rgb.data() + i * 3;
        if (record.pixelFormat == PBPAFMT_RGB) {
            for (int c = 0; c < 3; c++)
                out[c] = i * 3 + c < record.pixels.size() ? record.pixels[i * 3 + c] : 0;
            continue;
        }
        // A pixel the record does not hold counts as 0, so in a LUT8 picture it takes the colour
        // of register 0, not necessarily black.
        uint8_t v = i < record.pixels.size() ? record.pixels[i] : 0;
        if (record.pixelFormat == PBPAFMT_LUT8) {
            if (v < record.colorRegisters.size()) {
                out[0] = record.colorRegisters[v].red;
                out[1] = record.colorRegisters[v].green;
                out[2] = record.colorRegisters[v].blue;
            } else {
                out[0] = out[1] = out[2] = 0;
            }
        } else {
            out[0] = out[1] = out[2] = v;
        }
    }
    return picture;
}

}   // namespace testing_support
