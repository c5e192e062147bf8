// Every size of one load, computed and checked here, once, before anything
// is allocated; the parser, the driver and the row code read the results.
#include "decode/decode.h"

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

// The bitmap header holds 16-bit sizes, and zero sizes would make zero-size
// buffers while every decoding call decodes a row; so those are refused
// before any size is made of them.
enum PsdParseStatus CheckPsdSides(ULONG width, ULONG height)
{
    if (width == 0 || height == 0)
        return PSD_REFUSED_EMPTY;
    if (width > PSD_MAX_SIDE || height > PSD_MAX_SIDE)
        return PSD_REFUSED_TOO_WIDE;
    return PSD_PARSE_READY;
}

enum PsdParseStatus SizePicture(struct DecodeState* state)
{
    struct LoadSizes* sizes = &state->sizes;
    const ULONG width = state->width;
    const ULONG height = state->height;
    enum PsdParseStatus sides = CheckPsdSides(width, height);
    if (sides != PSD_PARSE_READY)
        return sides;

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
    // The row-length table is kept for the channels that are decoded only.
    const ULONG decoded = state->channels < state->pixelStride ? state->channels : state->pixelStride;
    ULONG picture, entries;
    if (!MultiplySize(width, state->pixelStride, &state->bytesPerRow) ||
        !MultiplySize(state->bytesPerRow, pictureRows, &picture) ||
        !MultiplySize(state->bytesPerRow, STRIP_ROWS, &sizes->pixels) || !MultiplySize(decoded, height, &entries) ||
        !MultiplySize(entries, sizeof(UWORD), &sizes->rowTable))
        return PSD_REFUSED_TOO_LARGE;
    // The stream reads take signed lengths.
    if (sizes->storedRow > 0x7FFFFFFF || sizes->rowTable > 0x7FFFFFFF)
        return PSD_REFUSED_TOO_LARGE;
    return PSD_PARSE_READY;
}

// Stored rows are read a group at a time, one behind the other: PackBits
// rows ROW_GROUP at a time, and every channel's rows of an RGB or CMYK strip.
// In front of them, for PackBits, the scratch rows and the strip's planes
// that the row loops' vector forms take (decode/row_layout.h).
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

// Kept as stored, but at depth 16 only the high byte of each sample (the
// byte the pixels take). A file that cannot hold them could never send a
// strip, and its header may claim up to 3 x 65535 rows of 65535 bytes from a
// file of 40 bytes: nothing of that is held. Without an answer from the file
// system the reads decide, and what a read cannot take in one go (2 GiB and
// more) could never be held.
BOOL SizeKeptChannels(const struct DecodeState* state, LONG ahead, ULONG keptBytes[KEPT_CHANNELS_MAX], BOOL* tooLarge)
{
    const ULONG limit = ahead < 0 ? 0x7FFFFFFF : (ULONG)ahead;
    const ULONG channelsBefore = state->pixelStride - 1;
    ULONG sum = 0;
    for (ULONG c = 0; c < channelsBefore; c++) {
        ULONG bytes = 0;
        if (state->compression == PSD_COMPRESSION_PACKBITS) {
            // Summed only as far as the limit reaches, so the sum cannot wrap.
            const UWORD* entry = state->rowLengths + c * state->height;
            for (ULONG i = 0; i < state->height && sum + bytes <= limit; i++)
                bytes += entry[i];
        } else if (limit / state->height >= state->sizes.storedRow) {
            bytes = state->height * state->sizes.storedRow;
        } else {
            bytes = limit + 1;
        }
        if (bytes > limit - sum) {
            *tooLarge = ahead < 0;
            return FALSE;
        }
        sum += bytes;
        keptBytes[c] = state->compression == PSD_COMPRESSION_PACKBITS ? bytes : state->height * state->sizes.rowSamples;
    }
    return TRUE;
}
