// Every size of one load, computed and checked here, once, before anything
// is allocated; the parser, the driver and the row code read the results.
#include "decode/decode.h"
#include "decode/row_loops.h"

// Each product and sum goes through these, so that no size relies on a
// bound checked elsewhere to stay in 32 bits.
static BOOL MultiplySize(ULONG a, ULONG b, ULONG* product)
{
    return !__builtin_mul_overflow(a, b, product);
}

static BOOL AddSize(ULONG a, ULONG b, ULONG* sum)
{
    return !__builtin_add_overflow(a, b, sum);
}

ULONG PackedRowSize(ULONG width)
{
    return (width + 7) / 8;   // widths are at most PSD_MAX_SIDE
}

// The bitmap header holds 16-bit sizes, and zero sizes would make zero-size
// buffers while every decoding call decodes a row; so those are refused
// before any size is made of them.
enum PsdParseStatus SizePicture(struct DecodeState* state)
{
    struct LoadSizes* sizes = &state->sizes;
    const ULONG width = state->width;
    const ULONG height = state->height;
    if (width == 0 || height == 0)
        return PSD_REFUSED_EMPTY;
    if (width > PSD_MAX_SIDE || height > PSD_MAX_SIDE)
        return PSD_REFUSED_TOO_WIDE;

    if (state->depth == 1) {
        sizes->storedRow = PackedRowSize(width);
        sizes->rowSamples = sizes->storedRow;
    } else {
        if (!MultiplySize(width, state->depth / 8, &sizes->storedRow))
            return PSD_REFUSED_TOO_LARGE;
        sizes->rowSamples = width;
    }
    // RGB and CMYK pictures are handed on whole, the superclass holds them
    // so: one whose rows at the pixel stride pass 32 bits is refused.
    const ULONG pictureRows = state->pixelFormat == PBPAFMT_RGB ? height : STRIP_ROWS;
    ULONG picture, entries;
    if (!MultiplySize(width, state->pixelStride, &state->bytesPerRow) ||
        !MultiplySize(state->bytesPerRow, pictureRows, &picture) ||
        !MultiplySize(state->bytesPerRow, STRIP_ROWS, &sizes->pixels) ||
        !MultiplySize(state->channels, height, &entries) || !MultiplySize(entries, sizeof(UWORD), &sizes->rowTable))
        return PSD_REFUSED_TOO_LARGE;
    // The stream reads take signed lengths.
    if (sizes->storedRow > 0x7FFFFFFF || sizes->rowTable > 0x7FFFFFFF)
        return PSD_REFUSED_TOO_LARGE;
    return PSD_PARSE_READY;
}

// Stored rows are read a group at a time, one behind the other: PackBits
// rows ROW_GROUP at a time, and every channel's rows of an RGB or CMYK strip.
// The vector row loops unpack a group into room in front of them first,
// each row in whole blocks, and place it in the pixels from there; and make
// an RGB or CMYK strip of PackBits from each channel's rows unpacked side by
// side, in planes between the two.
enum PsdParseStatus SizeRowBuffer(struct DecodeState* state)
{
    struct LoadSizes* sizes = &state->sizes;
    const BOOL packed = state->compression == PSD_COMPRESSION_PACKBITS;
    const BOOL interleaved = state->pixelFormat == PBPAFMT_RGB;
    ULONG largest = sizes->storedRow;
    const UWORD* entry = state->rowLengths;
    const ULONG entries = packed && entry != NULL ? sizes->rowTable / sizeof(UWORD) : 0;
    for (ULONG i = 0; i < entries; i++)
        if (entry[i] > largest)
            largest = entry[i];
    ULONG group = interleaved ? STRIP_ROWS : 1;
    if (packed && group < ROW_GROUP)
        group = ROW_GROUP;
    ULONG stored, planes = 0, planeRows = 0;
    sizes->planes = 0;
    sizes->unpackRoom = 0;
    if (packed && !MultiplySize(UnpackRowRoom(sizes->storedRow), UNPACK_SCRATCH_ROWS, &sizes->planes))
        return PSD_REFUSED_TOO_LARGE;
    if (packed && interleaved && STRIP_PLANES &&
        (!MultiplySize(state->pixelStride, STRIP_ROWS, &planeRows) ||
         !MultiplySize(UnpackRowRoom(sizes->rowSamples), planeRows, &planes)))
        return PSD_REFUSED_TOO_LARGE;
    if (!MultiplySize(largest, group, &stored) || !AddSize(sizes->planes, planes, &sizes->unpackRoom) ||
        !AddSize(sizes->unpackRoom, stored, &sizes->rowBuffer))
        return PSD_REFUSED_TOO_LARGE;
    return PSD_PARSE_READY;
}
