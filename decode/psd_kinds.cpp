// The kinds of picture the class reads, and the reason for each it does not.
#include "decode/psd_kinds.h"

#include "platform/datatypes.h"

#define COUNT_OF(array) (sizeof(array) / sizeof((array)[0]))

// Every kind that loads, one a row (mode, bits per sample, compression); a
// kind not here is refused.
// clang-format off
static const struct PsdKind psdKinds[] = {
    {PSD_MODE_BITMAP, 1, PSD_COMPRESSION_RAW},
    {PSD_MODE_BITMAP, 1, PSD_COMPRESSION_PACKBITS},
    {PSD_MODE_GRAYSCALE, 8, PSD_COMPRESSION_RAW},
    {PSD_MODE_GRAYSCALE, 8, PSD_COMPRESSION_PACKBITS},
    {PSD_MODE_GRAYSCALE, 16, PSD_COMPRESSION_RAW},
    {PSD_MODE_INDEXED, 8, PSD_COMPRESSION_RAW},
    {PSD_MODE_INDEXED, 8, PSD_COMPRESSION_PACKBITS},
    {PSD_MODE_RGB, 8, PSD_COMPRESSION_RAW},
    {PSD_MODE_RGB, 8, PSD_COMPRESSION_PACKBITS},
    {PSD_MODE_RGB, 16, PSD_COMPRESSION_RAW},
    {PSD_MODE_CMYK, 8, PSD_COMPRESSION_RAW},
    {PSD_MODE_CMYK, 8, PSD_COMPRESSION_PACKBITS},
};
// clang-format on

// What PSD itself defines: a value outside these is a damaged file, one
// inside them that no kind has is a picture the class does not read.
static const UWORD psdModes[] = {
    PSD_MODE_BITMAP, PSD_MODE_GRAYSCALE,    PSD_MODE_INDEXED, PSD_MODE_RGB,
    PSD_MODE_CMYK,   PSD_MODE_MULTICHANNEL, PSD_MODE_DUOTONE, PSD_MODE_LAB,
};
static const UWORD psdDepths[] = {1, 8, 16, 32};
static const UWORD psdCompressions[] = {
    PSD_COMPRESSION_RAW,
    PSD_COMPRESSION_PACKBITS,
    PSD_COMPRESSION_ZIP,
    PSD_COMPRESSION_ZIP_PREDICTION,
};

// Indexed by the colour mode, PSD_MODE_BITMAP to PSD_MODE_CMYK.
static const struct PsdModeFacts modeFacts[] = {
    {1, PBPAFMT_LUT8, 1, 2},                     // Bitmap: 0 white, 1 black
    {1, PBPAFMT_GREY8, 8, PSD_PALETTE_COLORS},   // Grayscale: a grey ramp where GREY8 is not taken
    {1, PBPAFMT_LUT8, 8, PSD_PALETTE_COLORS},    // Indexed
    {3, PBPAFMT_RGB, 24, 0},                     // RGB
    {4, PBPAFMT_RGB, 24, 0},                     // CMYK, converted to RGB strip by strip
};

static BOOL IsOneOf(ULONG value, const UWORD* values, ULONG count)
{
    for (ULONG i = 0; i < count; i++)
        if (values[i] == value)
            return TRUE;
    return FALSE;
}

const struct PsdKind* PsdKinds(ULONG* count)
{
    *count = COUNT_OF(psdKinds);
    return psdKinds;
}

const UWORD* PsdModes(ULONG* count)
{
    *count = COUNT_OF(psdModes);
    return psdModes;
}

const UWORD* PsdDepths(ULONG* count)
{
    *count = COUNT_OF(psdDepths);
    return psdDepths;
}

const UWORD* PsdCompressions(ULONG* count)
{
    *count = COUNT_OF(psdCompressions);
    return psdCompressions;
}

enum PsdParseStatus CheckPsdKind(ULONG colorMode, ULONG depth)
{
    BOOL modeRead = FALSE;
    for (ULONG i = 0; i < COUNT_OF(psdKinds); i++) {
        if (psdKinds[i].colorMode != colorMode)
            continue;
        if (psdKinds[i].depth == depth)
            return PSD_PARSE_READY;
        modeRead = TRUE;
    }
    if (!modeRead)
        return IsOneOf(colorMode, psdModes, COUNT_OF(psdModes)) ? PSD_REFUSED_MODE : PSD_REFUSED_MODE_UNKNOWN;
    return IsOneOf(depth, psdDepths, COUNT_OF(psdDepths)) ? PSD_REFUSED_DEPTH : PSD_REFUSED_DEPTH_UNKNOWN;
}

enum PsdParseStatus CheckPsdCompression(ULONG colorMode, ULONG depth, ULONG compression)
{
    BOOL compressionRead = FALSE;
    for (ULONG i = 0; i < COUNT_OF(psdKinds); i++) {
        if (psdKinds[i].compression != compression)
            continue;
        if (psdKinds[i].colorMode == colorMode && psdKinds[i].depth == depth)
            return PSD_PARSE_READY;
        compressionRead = TRUE;
    }
    if (compressionRead)
        return PSD_REFUSED_COMPRESSION_DEPTH;
    return IsOneOf(compression, psdCompressions, COUNT_OF(psdCompressions)) ? PSD_REFUSED_COMPRESSION :
                                                                              PSD_REFUSED_COMPRESSION_UNKNOWN;
}

const struct PsdModeFacts* FindModeFacts(ULONG colorMode)
{
    if (colorMode >= COUNT_OF(modeFacts))
        return NULL;
    return &modeFacts[colorMode];
}
