// Stored rows into interleaved pixel buffers, and the two in-place
// conversions of a decoded strip.
#include "decode/decode.h"
#include "platform/platform.h"
#include "stream/packet_stream.h"

// The library object links against nothing: keep GCC from turning the copy
// and fill loops below into calls of memcpy and memset.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("no-tree-loop-distribute-patterns")
#endif

ULONG DecodedChannels(const struct DecodeState* state)
{
    if (state->colorMode == PSD_MODE_RGB)
        return 3;
    if (state->colorMode == PSD_MODE_CMYK)
        return 4;
    return 1;
}

ULONG StoredRowSize(const struct DecodeState* state)
{
    if (state->depth == 16)
        return 2 * state->width;
    if (state->depth == 1)
        return (state->width + 7) / 8;
    return state->width;
}

ULONG RowSampleCount(const struct DecodeState* state)
{
    return state->depth == 1 ? (state->width + 7) / 8 : state->width;
}

ULONG RowBufferSize(const struct DecodeState* state)
{
    ULONG size = StoredRowSize(state);
    if (state->compression == 1 && state->rowLengths != NULL) {
        const UWORD* entry = state->rowLengths;
        ULONG entries = state->channels * state->height;
        for (ULONG i = 0; i < entries; i++)
            if (entry[i] > size)
                size = entry[i];
    }
    return size;
}

// One PackBits row into exactly `samples` samples, `step` bytes apart. Runs
// are clipped to the stored row and to the samples; output past the samples
// is dropped and samples the row does not reach are 0.
template <ULONG kStride>
static inline void UnpackRow(const UBYTE* in, const UBYTE* inEnd, UBYTE* out, ULONG samples, ULONG stride)
{
    const ULONG step = kStride != 0 ? kStride : stride;
    ULONG done = 0;
    while (in < inEnd) {
        ULONG header = *in++;
        if (header < 128) {
            ULONG count = header + 1;
            ULONG available = (ULONG)(inEnd - in);
            if (count > available)
                count = available;
            ULONG take = samples - done;
            if (take > count)
                take = count;
            UBYTE* o = out + done * step;
            for (ULONG i = 0; i < take; i++)
                o[i * step] = in[i];
            in += count;
            done += take;
        } else if (header > 128) {
            if (in == inEnd)
                break;
            UBYTE value = *in++;
            ULONG take = samples - done;
            if (take > 257 - header)
                take = 257 - header;
            UBYTE* o = out + done * step;
            for (ULONG i = 0; i < take; i++)
                o[i * step] = value;
            done += take;
        }
        if (done == samples)
            return;
    }
    UBYTE* o = out + done * step;
    for (ULONG i = 0; i < samples - done; i++)
        o[i * step] = 0;
}

// Word-wide copies for the stride-1 fast path; the type lets the compiler
// load and store at any alignment, and through any other type.
typedef IPTR __attribute__((may_alias, aligned(1))) UnalignedWord;
#define WORD_BYTES ((ULONG)sizeof(IPTR))

// While both the stored row and the output have room for the longest run,
// runs need no clipping and are copied in whole blocks: words at stride 1,
// four samples at the other strides. A block may overshoot the run into
// later samples of the same channel, which later runs (or the clipped tail)
// overwrite. The rest of the row goes through the clipped loop.
template <ULONG kStride>
static inline void UnpackRowFast(const UBYTE* in, const UBYTE* inEnd, UBYTE* out, ULONG samples)
{
    const ULONG block = kStride == 1 ? WORD_BYTES : 4;
    const ULONG inputRoom = 130 + block;
    const ULONG outputRoom = 128 + block;
    ULONG length = (ULONG)(inEnd - in);
    ULONG done = 0;
    if (length > inputRoom && samples > outputRoom) {
        const UBYTE* inFastEnd = inEnd - inputRoom;
        const ULONG doneFastEnd = samples - outputRoom;
        UBYTE* o = out;
        while (in < inFastEnd && done < doneFastEnd) {
            ULONG header = *in++;
            if (header < 128) {
                ULONG count = header + 1;
                if (kStride == 1) {
                    for (ULONG i = 0; i < count; i += WORD_BYTES)
                        *(UnalignedWord*)(o + i) = *(const UnalignedWord*)(in + i);
                } else {
                    for (ULONG i = 0; i < count; i += 4) {
                        o[i * kStride] = in[i];
                        o[(i + 1) * kStride] = in[i + 1];
                        o[(i + 2) * kStride] = in[i + 2];
                        o[(i + 3) * kStride] = in[i + 3];
                    }
                }
                in += count;
                o += count * kStride;
                done += count;
            } else if (header > 128) {
                ULONG count = 257 - header;
                UBYTE value = *in++;
                if (kStride == 1) {
                    IPTR pattern = (IPTR)value * (IPTR)0x0101010101010101ULL;
                    for (ULONG i = 0; i < count; i += WORD_BYTES)
                        *(UnalignedWord*)(o + i) = pattern;
                } else {
                    for (ULONG i = 0; i < count; i += 4) {
                        o[i * kStride] = value;
                        o[(i + 1) * kStride] = value;
                        o[(i + 2) * kStride] = value;
                        o[(i + 3) * kStride] = value;
                    }
                }
                o += count * kStride;
                done += count;
            }
        }
    }
    UnpackRow<kStride>(in, inEnd, out + done * kStride, samples - done, kStride);
}

// Eight samples a step, all read before any is stored: the compiler cannot
// know that the row buffer and the picture never overlap.
template <ULONG kStride, ULONG kInStep>
static inline void ScatterRow(const UBYTE* in, UBYTE* out, ULONG samples, ULONG stride)
{
    const ULONG step = kStride != 0 ? kStride : stride;
    ULONG i = 0;
    if (kStride != 0) {
        for (; i + 8 <= samples; i += 8) {
            UBYTE v[8];
            for (ULONG j = 0; j < 8; j++)
                v[j] = in[(i + j) * kInStep];
            for (ULONG j = 0; j < 8; j++)
                out[(i + j) * kStride] = v[j];
        }
    }
    for (; i < samples; i++)
        out[i * step] = in[i * kInStep];
}

static void UnpackRowAtStride(const UBYTE* in, ULONG length, UBYTE* out, ULONG samples, ULONG stride)
{
    const UBYTE* inEnd = in + length;
    switch (stride) {
    case 1:
        UnpackRowFast<1>(in, inEnd, out, samples);
        break;
    case 3:
        UnpackRowFast<3>(in, inEnd, out, samples);
        break;
    case 4:
        UnpackRowFast<4>(in, inEnd, out, samples);
        break;
    default:
        UnpackRow<0>(in, inEnd, out, samples, stride);
        break;
    }
}

template <ULONG kInStep>
static void ScatterRowAtStride(const UBYTE* in, UBYTE* out, ULONG samples, ULONG stride)
{
    switch (stride) {
    case 1:
        ScatterRow<1, kInStep>(in, out, samples, 1);
        break;
    case 3:
        ScatterRow<3, kInStep>(in, out, samples, 3);
        break;
    case 4:
        ScatterRow<4, kInStep>(in, out, samples, 4);
        break;
    default:
        ScatterRow<0, kInStep>(in, out, samples, stride);
        break;
    }
}

LONG DecodeChannelRows(UBYTE* output, ULONG rowLimit, struct DecodeState* state)
{
    const ULONG stride = state->pixelStride;
    const ULONG samples = RowSampleCount(state);
    const ULONG rowPitch = samples * stride;
    const ULONG rawSize = StoredRowSize(state);
    UBYTE* rowBuffer = state->rowBuffer;
    ULONG rows = 0;
    ULONG offset = 0;
    for (;;) {
        UBYTE* out = output + offset;
        if (state->compression == 1) {
            ULONG length = *state->rowLengths++;
            if (length != 0 && PacketStreamRead(state->stream, rowBuffer, (LONG)length) != (LONG)length)
                return -1;
            UnpackRowAtStride(rowBuffer, length, out, samples, stride);
        } else if (stride == 1 && state->depth != 16) {
            // The stored row is already the output row: read it in place.
            if (PacketStreamRead(state->stream, out, (LONG)rawSize) != (LONG)rawSize)
                return -1;
        } else {
            if (PacketStreamRead(state->stream, rowBuffer, (LONG)rawSize) != (LONG)rawSize)
                return -1;
            // At depth 16 the high byte of each big-endian sample is kept.
            if (state->depth == 16)
                ScatterRowAtStride<2>(rowBuffer, out, samples, stride);
            else
                ScatterRowAtStride<1>(rowBuffer, out, samples, stride);
        }
        rows++;
        state->rowsDone++;
        if (rows >= rowLimit || state->rowsDone >= state->height)
            return (LONG)rows;
        offset += rowPitch;
    }
}

// Backwards, so that each packed byte is read before the wider output
// reaches it: an output row never starts before its packed row.
void ExpandBitmapRows(UBYTE* buffer, ULONG rowCount, struct DecodeState* state)
{
    const ULONG width = state->width;
    const ULONG packed = (width + 7) / 8;
    const ULONG tail = width & 7;
    for (ULONG r = rowCount; r-- > 0;) {
        const UBYTE* in = buffer + r * packed;
        UBYTE* out = buffer + r * width;
        ULONG x = width;
        ULONG j = packed;
        if (tail != 0) {
            ULONG bits = (ULONG)in[--j] >> (8 - tail);
            for (ULONG i = 0; i < tail; i++) {
                out[--x] = (UBYTE)(bits & 1);
                bits >>= 1;
            }
        }
        while (j > 0) {
            ULONG bits = in[--j];
            x -= 8;
            out[x + 7] = (UBYTE)(bits & 1);
            out[x + 6] = (UBYTE)((bits >> 1) & 1);
            out[x + 5] = (UBYTE)((bits >> 2) & 1);
            out[x + 4] = (UBYTE)((bits >> 3) & 1);
            out[x + 3] = (UBYTE)((bits >> 4) & 1);
            out[x + 2] = (UBYTE)((bits >> 5) & 1);
            out[x + 1] = (UBYTE)((bits >> 6) & 1);
            out[x] = (UBYTE)(bits >> 7);
        }
    }
}

// c * k / 255 for products up to 255 * 255, without a division; the sum
// stays below 65536, so 16-bit lanes hold it.
static inline UBYTE ScaleBy255(ULONG v)
{
    return (UBYTE)((v + 1 + (v >> 8)) >> 8);
}

// Two CMYK pixels in the eight 16-bit lanes of a vector (the compiler's
// generic vectors: SIMD registers where the machine has them, plain
// registers elsewhere); lane order is memory order on either byte order.
typedef UBYTE CmykBytes __attribute__((vector_size(8)));
typedef UWORD CmykLanes __attribute__((vector_size(16)));
typedef unsigned long long RgbQuad;
typedef RgbQuad __attribute__((may_alias, aligned(1))) UnalignedQuad;

// The first `bytes` bytes in memory of a word, moved up (toward higher
// addresses) by `by` bytes, or down; so that words can be spliced in memory
// order whatever the byte order.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
#define QUAD_LATER(w, by) ((w) >> (8 * (by)))
#define QUAD_EARLIER(w, by) ((w) << (8 * (by)))
#define QUAD_FIRST(bytes) (~(RgbQuad)0 << (64 - 8 * (bytes)))
#else
#define QUAD_LATER(w, by) ((w) << (8 * (by)))
#define QUAD_EARLIER(w, by) ((w) >> (8 * (by)))
#define QUAD_FIRST(bytes) (~(RgbQuad)0 >> (64 - 8 * (bytes)))
#endif

// Two pixels' r g b x r g b x as r g b r g b in the first 6 bytes.
static inline RgbQuad DropFourthBytes(RgbQuad w)
{
    return (w & QUAD_FIRST(3)) | (QUAD_EARLIER(w, 1) & QUAD_FIRST(6) & ~QUAD_FIRST(3));
}

#define CMYK_BLOCK_PIXELS 16

// Forwards in place: 3 bytes are written for every 4 read, and each row's
// RGB starts where its CMYK did. A block's 64 CMYK bytes are all read before
// its 48 RGB bytes are stored, and the stores start below the reads, so
// nothing still to be read is overwritten.
void CmykToRgb(UBYTE* buffer, ULONG rowCount, struct DecodeState* state)
{
    const ULONG width = state->width;
    for (ULONG r = 0; r < rowCount; r++) {
        const UBYTE* in = buffer + r * 4 * width;
        UBYTE* out = buffer + r * 4 * width;
        ULONG x = 0;
        for (; x + CMYK_BLOCK_PIXELS <= width; x += CMYK_BLOCK_PIXELS) {
            RgbQuad pairs[CMYK_BLOCK_PIXELS / 2];
            for (ULONG i = 0; i < CMYK_BLOCK_PIXELS / 2; i++)
                pairs[i] = ((const UnalignedQuad*)in)[i];
            for (ULONG i = 0; i < CMYK_BLOCK_PIXELS / 2; i++) {
                CmykBytes bytes = (CmykBytes)pairs[i];
                CmykLanes v = __builtin_convertvector(bytes, CmykLanes);
                // Each pixel's black in its four lanes; shufflevector, not
                // GCC's shuffle, so that clang (the fuzz build) compiles it too.
                v *= __builtin_shufflevector(v, v, 3, 3, 3, 3, 7, 7, 7, 7);
                v = (v + 1 + (v >> 8)) >> 8;
                pairs[i] = DropFourthBytes((RgbQuad)__builtin_convertvector(v, CmykBytes));
            }
            // Eight runs of 6 bytes make six words.
            UnalignedQuad* o = (UnalignedQuad*)out;
            for (ULONG i = 0; i < CMYK_BLOCK_PIXELS / 2; i += 4) {
                o[0] = pairs[i] | QUAD_LATER(pairs[i + 1], 6);
                o[1] = QUAD_EARLIER(pairs[i + 1], 2) | QUAD_LATER(pairs[i + 2], 4);
                o[2] = QUAD_EARLIER(pairs[i + 2], 4) | QUAD_LATER(pairs[i + 3], 2);
                o += 3;
            }
            in += 4 * CMYK_BLOCK_PIXELS;
            out += 3 * CMYK_BLOCK_PIXELS;
        }
        for (; x < width; x++) {
            ULONG k = in[3];
            out[0] = ScaleBy255(in[0] * k);
            out[1] = ScaleBy255(in[1] * k);
            out[2] = ScaleBy255(in[2] * k);
            in += 4;
            out += 3;
        }
    }
}
