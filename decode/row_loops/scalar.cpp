// The scalar row loops: word loads and byte stores, one row after the other.
// The library object's form (the platform's processors run one instruction
// stream in order and have no vector unit), and the reference that every
// other form is tested against.
#include "decode/psd_format.h"
#include "decode/row_loops/clipped_row.h"
#include "decode/row_loops/row_loops.h"

// One byte of a word loaded from memory, by its place in memory.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
#define WORD_BYTE(w, k) ((UBYTE)((w) >> (24 - 8 * (k))))
#else
#define WORD_BYTE(w, k) ((UBYTE)((w) >> (8 * (k))))
#endif
typedef ULONG __attribute__((may_alias)) AliasedWord;

// A word of four bytes, in memory order.
static inline ULONG MakeWord(ULONG b0, ULONG b1, ULONG b2, ULONG b3)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return b0 << 24 | b1 << 16 | b2 << 8 | b3;
#else
    return b3 << 24 | b2 << 16 | b1 << 8 | b0;
#endif
}

// A word with byte k (in memory order) replaced by byte j of v: one rotate
// and insert (rlwimi) on PowerPC, where the compiler makes three or four
// instructions of the shifts, masks and or that mean the same.
template <ULONG kTo, ULONG kFrom>
static ROW_INLINE ULONG InsertByte(ULONG w, ULONG v)
{
#if defined(__PPC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    __asm__("rlwimi %0,%1,%2,%3,%4" : "+r"(w) : "r"(v), "n"((8 * (kFrom - kTo)) & 31), "n"(8 * kTo), "n"(8 * kTo + 7));
    return w;
#else
    const ULONG mask = MakeWord(kTo == 0 ? 0xFF : 0, kTo == 1 ? 0xFF : 0, kTo == 2 ? 0xFF : 0, kTo == 3 ? 0xFF : 0);
    const ULONG byte = WORD_BYTE(v, kFrom);
    return (w & ~mask) | (MakeWord(byte, byte, byte, byte) & mask);
#endif
}

// Eight samples an iteration from aligned words of the stored row (four
// samples a word, or at depth 16 the high bytes of two), each stored at
// its place: a load, a shift and a store a sample, and no branch.
template <ULONG kStride, ULONG kInStep>
static ROW_INLINE void ScatterRow(const UBYTE* in, UBYTE* out, ULONG samples, ULONG stride)
{
    const ULONG step = kStride != 0 ? kStride : stride;
    if (kStride == 1 && kInStep == 2 && (((IPTR)in | (IPTR)out) & 3) == 0) {
        // High bytes into a row of their own (16-bit channels kept): four
        // a word, from two words; two such words an iteration, whose loop
        // costs as much as a word's three inserts.
        const AliasedWord* w = (const AliasedWord*)in;
        AliasedWord* o = (AliasedWord*)out;
        for (; samples >= 8; samples -= 8) {
            const ULONG a = w[0], b = w[1], c = w[2], d = w[3];
            w += 4;
            o[0] = InsertByte<3, 2>(InsertByte<2, 0>(InsertByte<1, 2>(a, a), b), b);
            o[1] = InsertByte<3, 2>(InsertByte<2, 0>(InsertByte<1, 2>(c, c), d), d);
            o += 2;
        }
        if (samples >= 4) {
            const ULONG a = w[0], b = w[1];
            w += 2;
            *o++ = InsertByte<3, 2>(InsertByte<2, 0>(InsertByte<1, 2>(a, a), b), b);
            samples -= 4;
        }
        in = (const UBYTE*)w;
        out = (UBYTE*)o;
    }
    // Processors without vector units split a misaligned word load in two.
    for (; samples > 0 && ((IPTR)in & 3) != 0; samples--) {
        *out = *in;
        out += step;
        in += kInStep;
    }
    const AliasedWord* w = (const AliasedWord*)in;
    for (; samples >= 8; samples -= 8) {
        // All the words before any store, which could otherwise be taken
        // to change them.
        ULONG words[2 * kInStep];
#pragma GCC unroll 4
        for (ULONG i = 0; i < 2 * kInStep; i++)
            words[i] = w[i];
        w += 2 * kInStep;
#pragma GCC unroll 8
        for (ULONG j = 0; j < 8; j++)
            out[j * step] = WORD_BYTE(words[j * kInStep / 4], j * kInStep % 4);
        out += 8 * step;
    }
    in = (const UBYTE*)w;
    for (; samples > 0; samples--) {
        *out = *in;
        out += step;
        in += kInStep;
    }
}

// Samples that every run of the scalar loop stores whatever its length: most
// runs are this short, and a fixed block needs no loop.
#define SCALAR_RUN_BLOCK 4

// One run straight into the pixels, `o` one sample behind it (the stores
// move the pointer to each sample and then store there: one store with
// update); returns the run's header.
template <ULONG kStride>
static ROW_INLINE ULONG UnpackRunIntoPixels(const UBYTE*& in, UBYTE*& o)
{
    const ULONG header = *in;
    if (header > 128) {
        const ULONG n = 257 - header;
        const UBYTE value = in[1];
        in += 2;
        o[kStride] = value;
        o[2 * kStride] = value;
        o[3 * kStride] = value;
        o[4 * kStride] = value;
        if (n > SCALAR_RUN_BLOCK) {
            UBYTE* p = o + SCALAR_RUN_BLOCK * kStride;
#pragma GCC unroll 1
            for (ULONG m = n - SCALAR_RUN_BLOCK; m != 0; m--)
                *(p += kStride) = value;
        }
        o += n * kStride;
    } else if (header != 128) {
        const ULONG n = header + 1;
        o[kStride] = in[1];
        o[2 * kStride] = in[2];
        o[3 * kStride] = in[3];
        o[4 * kStride] = in[4];
        if (n > SCALAR_RUN_BLOCK) {
            const UBYTE* from = in + SCALAR_RUN_BLOCK;
            UBYTE* p = o + SCALAR_RUN_BLOCK * kStride;
#pragma GCC unroll 1
            for (ULONG m = n - SCALAR_RUN_BLOCK; m != 0; m--)
                *(p += kStride) = *++from;
        }
        in += n + 1;
        o += n * kStride;
    } else {
        in++;
    }
    return header;
}

// Runs straight into the pixels at the stride, with no scratch rows: without
// vector units nothing is gained by unpacking first. A run of n samples takes
// at most 2n stored bytes (a literal n + 1, a repeat 2), so as long as a round
// has written fewer samples than half the stored bytes it had beyond the
// input room, every run it starts lies whole in the stored row: one check a
// run, on the output. A header of 128 writes nothing and takes one of those
// samples from the round. Each run's first block may overshoot into later
// samples, which later runs (or the clipped tail) overwrite; the output room
// holds the longest run and a block. The rest of the row goes through the
// clipped loop.
template <ULONG kStride>
static ROW_INLINE void UnpackIntoPixels(const UBYTE* in, const UBYTE* inEnd, UBYTE* out, ULONG samples)
{
    // By its address, as it may lie before the pixels.
    UBYTE* o = (UBYTE*)((IPTR)out - kStride);
    if (samples > PACKBITS_OUTPUT_ROOM) {
        UBYTE* const outFastEnd = o + (samples - PACKBITS_OUTPUT_ROOM) * kStride;
        for (;;) {
            const ULONG left = (ULONG)(inEnd - in);
            // Rounds shrink as the row's end comes near; one of a few
            // samples is not worth its set-up.
            if (left <= PACKBITS_INPUT_ROOM + 32 || o >= outFastEnd)
                break;
            const ULONG round = (left - PACKBITS_INPUT_ROOM) / 2;
            UBYTE* limit = (ULONG)(outFastEnd - o) / kStride > round ? o + round * kStride : outFastEnd;
            do {
                if (UnpackRunIntoPixels<kStride>(in, o) == 128)
                    limit -= kStride;
            } while (o < limit);
        }
    }
    const ULONG done = (ULONG)(o + kStride - out) / kStride;
    UnpackClippedRow<kStride>(in, inEnd, out + done * kStride, samples - done, kStride);
}

// One row at the strides the pixels have, each loop built for its own.
static void ScalarUnpackStoredRow(const UBYTE* in, ULONG length, UBYTE* out, ULONG samples, ULONG stride)
{
    const UBYTE* inEnd = in + length;
    switch (stride) {
    case 1:
        UnpackIntoPixels<1>(in, inEnd, out, samples);
        return;
    case 3:
        UnpackIntoPixels<3>(in, inEnd, out, samples);
        return;
    case 4:
        UnpackIntoPixels<4>(in, inEnd, out, samples);
        return;
    default:
        UnpackClippedRow<0>(in, inEnd, out, samples, stride);
        return;
    }
}

// Nothing to gain from several chains at once where the processor runs one
// instruction stream in order: one row after the other, no scratch rows.
static void ScalarUnpackStoredRows(const struct StoredRowGroup* group, ULONG rows, ULONG samples, ULONG stride,
                                   UBYTE* scratch)
{
    (void)scratch;
    for (ULONG r = 0; r < rows; r++)
        ScalarUnpackStoredRow(group->in[r], group->length[r], group->out[r], samples, stride);
}

// After ScatterRow, which its calls bind to.
#include "decode/row_loops/scatter_at_stride.h"

// Backwards, so that each packed byte is read before the wider output
// reaches it: an output row never starts before its packed row.
void ExpandBitmapRows(UBYTE* buffer, ULONG rowCount, const struct DecodeState* state)
{
    const ULONG width = state->width;
    const ULONG packed = PackedRowSize(width);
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

// c * k / 255 as (c * (k * 65794)) >> 24, exact for every c and k up to
// 255 and below 2^32: two multiplications a pixel's black and a shift, no
// division. The product's top byte is the result.
#define BLACK_FACTOR 65794

// A result in the product's top byte, put at byte `at` (memory order) of
// a word.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
#define PRODUCT_AT(v, at) (((v) >> (8 * (at))) & (0xFF000000u >> (8 * (at))))
#else
#define PRODUCT_AT(v, at) (((v) >> (24 - 8 * (at))) & (0xFFu << (8 * (at))))
#endif

// Forwards in place, four pixels at a time: their 16 bytes are read before
// their 12 bytes of RGB are stored as three words, which start at or below
// the first of them. Byte loads: the four channels are apart in any case.
void CmykToRgb(UBYTE* buffer, ULONG rowCount, const struct DecodeState* state)
{
    const ULONG width = state->width;
    // One multiplication, not the shifts and adds that the compiler would
    // make of a known factor (five instructions for the G3's sake).
    ULONG factor = BLACK_FACTOR;
    __asm__("" : "+r"(factor));
    for (ULONG r = 0; r < rowCount; r++) {
        const UBYTE* in = buffer + r * 4 * width;
        UBYTE* out = buffer + r * 4 * width;
        ULONG x = 0;
        if (((IPTR)out & 3) == 0) {
            AliasedWord* o = (AliasedWord*)out;
            for (; x + 4 <= width; x += 4) {
                const ULONG k0 = in[3] * factor, k1 = in[7] * factor;
                const ULONG k2 = in[11] * factor, k3 = in[15] * factor;
                const ULONG r0 = in[0] * k0, g0 = in[1] * k0, b0 = in[2] * k0;
                const ULONG r1 = in[4] * k1, g1 = in[5] * k1, b1 = in[6] * k1;
                const ULONG r2 = in[8] * k2, g2 = in[9] * k2, b2 = in[10] * k2;
                const ULONG r3 = in[12] * k3, g3 = in[13] * k3, b3 = in[14] * k3;
                o[0] = PRODUCT_AT(r0, 0) | PRODUCT_AT(g0, 1) | PRODUCT_AT(b0, 2) | PRODUCT_AT(r1, 3);
                o[1] = PRODUCT_AT(g1, 0) | PRODUCT_AT(b1, 1) | PRODUCT_AT(r2, 2) | PRODUCT_AT(g2, 3);
                o[2] = PRODUCT_AT(b2, 0) | PRODUCT_AT(r3, 1) | PRODUCT_AT(g3, 2) | PRODUCT_AT(b3, 3);
                o += 3;
                in += 16;
            }
            out = (UBYTE*)o;
        }
        for (; x < width; x++) {
            const ULONG k = in[3] * factor;
            out[0] = (UBYTE)((in[0] * k) >> 24);
            out[1] = (UBYTE)((in[1] * k) >> 24);
            out[2] = (UBYTE)((in[2] * k) >> 24);
            in += 4;
            out += 3;
        }
    }
}

// One row of raw RGB from aligned words of its planes, four pixels (three
// words) at a time: a load a word of each plane (two of the last at depth
// 16), each output word one of them with three bytes inserted, three stores;
// no byte stores, and no access the G3 or G4 would split. Rows on word
// boundaries at 3 x width bytes apart: the width is a multiple of 4.
template <ULONG kLastStep>
static ROW_INLINE void InterleaveRgbWords(const UBYTE* r, const UBYTE* g, const UBYTE* b, UBYTE* out, ULONG width)
{
    const AliasedWord *rw = (const AliasedWord*)r, *gw = (const AliasedWord*)g, *bw = (const AliasedWord*)b;
    AliasedWord* o = (AliasedWord*)out;
    // Counted down, a loop of the count register.
    for (ULONG n = width / 4; n != 0; n--) {
        // r0 r1 r2 r3, g0 g1 g2 g3 and b0 b1 b2 b3 (at depth 16: b0 . b1 .
        // and b2 . b3 .) become r0 g0 b0 r1, g1 b1 r2 g2, b2 r3 g3 b3.
        const ULONG rv = *rw++, gv = *gw++;
        if (kLastStep == 1) {
            const ULONG bv = *bw++;
            o[0] = InsertByte<3, 1>(InsertByte<2, 0>(InsertByte<1, 0>(rv, gv), bv), rv);
            o[1] = InsertByte<3, 2>(InsertByte<1, 1>(InsertByte<0, 1>(rv, gv), bv), gv);
            o[2] = InsertByte<2, 3>(InsertByte<1, 3>(InsertByte<0, 2>(bv, bv), rv), gv);
        } else {
            const ULONG b01 = bw[0], b23 = bw[1];
            bw += 2;
            o[0] = InsertByte<3, 1>(InsertByte<2, 0>(InsertByte<1, 0>(rv, gv), b01), rv);
            o[1] = InsertByte<3, 2>(InsertByte<1, 2>(InsertByte<0, 1>(rv, gv), b01), gv);
            // b3 first, so that b23 is built on in place.
            o[2] = InsertByte<2, 3>(InsertByte<1, 3>(InsertByte<3, 2>(b23, b23), rv), gv);
        }
        o += 3;
    }
}

// Each channel's rows straight into the pixels at the stride, then CMYK
// turned into RGB in place; raw RGB whose rows all lie on word boundaries is
// interleaved from its planes in words instead.
static void ScalarMakeInterleavedStrip(const struct StripRows* strip, ULONG rows, UBYTE* pixels,
                                       const struct DecodeState* state)
{
    const ULONG stride = state->pixelStride;
    const ULONG samples = state->sizes.rowSamples;
    const ULONG last = stride - 1;
    const ULONG lastStep = state->depth == 16 ? 2 : 1;
    const BOOL packed = state->compression == PSD_COMPRESSION_PACKBITS;
    if (!packed && state->colorMode == PSD_MODE_RGB) {
        IPTR bits = (IPTR)pixels | state->bytesPerRow;
        for (ULONG r = 0; r < rows; r++)
            bits |= (IPTR)strip->in[0][r] | (IPTR)strip->in[1][r] | (IPTR)strip->in[2][r];
        if ((bits & 3) == 0) {
            for (ULONG r = 0; r < rows; r++) {
                UBYTE* out = pixels + r * state->bytesPerRow;
                if (lastStep == 2)
                    InterleaveRgbWords<2>(strip->in[0][r], strip->in[1][r], strip->in[2][r], out, samples);
                else
                    InterleaveRgbWords<1>(strip->in[0][r], strip->in[1][r], strip->in[2][r], out, samples);
            }
            return;
        }
    }
    for (ULONG c = 0; c < stride; c++) {
        if (packed) {
            struct StoredRowGroup group;
            GroupStripRows(&group, strip, c, rows, pixels + c, state->bytesPerRow);
            ScalarUnpackStoredRows(&group, rows, samples, stride, state->rowBuffer);
        } else {
            for (ULONG r = 0; r < rows; r++)
                ScatterStoredRowAtStride(strip->in[c][r], c == last ? lastStep : 1, pixels + r * state->bytesPerRow + c,
                                       samples, stride);
        }
    }
    if (state->colorMode == PSD_MODE_CMYK)
        CmykToRgb(pixels, rows, state);
}

const struct RowLoops kScalarRowLoops = {"scalar", ScatterStoredRowAtStride, ScalarUnpackStoredRows,
                                         ScalarMakeInterleavedStrip};
