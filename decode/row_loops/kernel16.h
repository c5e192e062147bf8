// The row loops in 16-byte vectors (the compiler's generic vectors), one
// kernel that each vector form compiles for its own instruction set: vec16.cpp
// for SSSE3 (a byte shuffle in one instruction; the baseline SSE2 makes more
// of them than the scalar form's whole work), avx2.cpp for AVX2 with its
// windows. A form gives the kernel how it unpacks a whole group of PackBits
// rows into rows of their room (GroupUnpack): UnpackContiguousGroup, or its own.
// Included by those files alone; everything here is static.
#ifndef DECODE_ROW_LOOPS_KERNEL16_H
#define DECODE_ROW_LOOPS_KERNEL16_H

#include "decode/psd_format.h"
#include "decode/row_loops/clipped_row.h"
#include "decode/row_loops/row_loops.h"

// ROW_GROUP rows of a group into rows[] of UnpackRowRoom(samples) bytes
// each, which it may write beyond their samples.
typedef void (*GroupUnpack)(const StoredRowGroup* group, UBYTE* const rows[ROW_GROUP], ULONG samples);

// Sixteen samples at a time in the compiler's generic vectors: SIMD
// registers where the machine has them, plain registers elsewhere; lane
// order is memory order on either byte order. The type lets the compiler
// load and store at any alignment, and through any other type.
typedef UBYTE ByteLanes __attribute__((vector_size(16)));
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
// Every helper that takes or returns a vector is inlined into the row loops
// (so that each instruction set's copy of those loops has its own), so no
// calling convention for vectors is ever used.
typedef ByteLanes __attribute__((may_alias, aligned(1))) UnalignedLanes;

// Sixteen samples from a stored row: every byte, or at depth 16 the high
// byte of each big-endian sample.
template <ULONG kInStep>
static ROW_INLINE ByteLanes LoadSamples(const UBYTE* in)
{
    if (kInStep == 1)
        return *(const UnalignedLanes*)in;
    ByteLanes a = ((const UnalignedLanes*)in)[0];
    ByteLanes b = ((const UnalignedLanes*)in)[1];
    return __builtin_shufflevector(a, b, 0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
}

// Sixteen samples into their places `kStride` bytes apart: the bytes in
// between belong to the other channels and are read and written back as they
// were. The block spans 16 x kStride bytes from `out`; the caller sees to it
// that the pixel after the block's last sample is in the buffer, so that the
// block never reaches past the pixels (out is the channel's byte of a pixel).
template <ULONG kStride>
static ROW_INLINE void PlaceSamples(UBYTE* out, ByteLanes v)
{
    UnalignedLanes* o = (UnalignedLanes*)out;
    if (kStride == 1) {
        o[0] = v;
    } else if (kStride == 3) {
        ByteLanes o0 = o[0], o1 = o[1], o2 = o[2];
        o[0] = __builtin_shufflevector(o0, v, 16, 1, 2, 17, 4, 5, 18, 7, 8, 19, 10, 11, 20, 13, 14, 21);
        o[1] = __builtin_shufflevector(o1, v, 0, 1, 22, 3, 4, 23, 6, 7, 24, 9, 10, 25, 12, 13, 26, 15);
        o[2] = __builtin_shufflevector(o2, v, 0, 27, 2, 3, 28, 5, 6, 29, 8, 9, 30, 11, 12, 31, 14, 15);
    } else {
        ByteLanes o0 = o[0], o1 = o[1], o2 = o[2], o3 = o[3];
        o[0] = __builtin_shufflevector(o0, v, 16, 1, 2, 3, 17, 5, 6, 7, 18, 9, 10, 11, 19, 13, 14, 15);
        o[1] = __builtin_shufflevector(o1, v, 20, 1, 2, 3, 21, 5, 6, 7, 22, 9, 10, 11, 23, 13, 14, 15);
        o[2] = __builtin_shufflevector(o2, v, 24, 1, 2, 3, 25, 5, 6, 7, 26, 9, 10, 11, 27, 13, 14, 15);
        o[3] = __builtin_shufflevector(o3, v, 28, 1, 2, 3, 29, 5, 6, 7, 30, 9, 10, 11, 31, 13, 14, 15);
    }
}

// While both the stored row and the output have room for a block beyond a
// run (and for the longest run, PACKBITS_INPUT_ROOM and PACKBITS_OUTPUT_ROOM,
// where it is longer than a block), runs need no clipping and go in whole
// blocks of 16 bytes. A block may overshoot the run into later samples,
// which later runs (or the clipped tail) overwrite. The rest of the row goes
// through the clipped loop. Only stores reach the output, and later ones may
// overlap earlier ones freely: runs into the pixels at a stride would have
// to read the other channels' bytes around them, and short runs then wait on
// the stores just made. So a group of rows is unpacked into the scratch rows
// first and placed as raw rows are.
//
// Each header's length and step, from two tables: a load each in place of a
// dozen operations a run, which is what bounds the loop on short runs. The
// kind needs no table: the header's top bit, broadcast, picks the repeated
// byte over the literal bytes.
typedef signed char SignedLanes __attribute__((vector_size(16)));
typedef SignedLanes __attribute__((may_alias, aligned(1))) UnalignedSignedLanes;

struct RunTable {
    UBYTE count[256];     // samples it writes; 128 writes none
    UBYTE advance[256];   // stored bytes it takes; 128 takes one
};

static constexpr RunTable MakeRunTable()
{
    RunTable t = {{}, {}};
    for (ULONG h = 0; h < 256; h++) {
        t.count[h] = (UBYTE)(h < 128 ? h + 1 : h > 128 ? 257 - h : 0);
        t.advance[h] = (UBYTE)(h < 128 ? h + 2 : h > 128 ? 2 : 1);
    }
    return t;
}

static constexpr RunTable kRunTable = MakeRunTable();

// One row's place in the fast loop: where it is, and how far a run that
// reads and writes at most a block may start (a block of samples, and the
// header and a block of stored bytes).
struct RunCursor {
    const UBYTE* in;
    const UBYTE* fastEnd;
    UBYTE* out;
    UBYTE* outFastEnd;
};

static ROW_INLINE RunCursor StartRow(const UBYTE* in, ULONG length, UBYTE* out, ULONG samples)
{
    RunCursor c = {in, in, out, out};
    if (length > LANES && samples > LANES) {
        c.fastEnd = in + length - LANES;
        c.outFastEnd = out + samples - LANES;
    }
    return c;
}

static ROW_INLINE BOOL InFastLoop(const RunCursor& c)
{
    return c.in < c.fastEnd && c.out < c.outFastEnd;
}

// One run where a short one has its room. Its first block is stored
// without a branch on the kind (which mispredicts on short runs of both
// kinds in turn). A run longer than a block goes on only where it has the
// room of the longest run too; otherwise it is left (false), to the clipped
// loop. Such runs go on by kind in a loop of their own, so that the kind's
// mask is used once and needs no operation of its own, and each takes
// seven more of `budget` (see UnpackContiguousGroup).
static ROW_INLINE BOOL UnpackRun(RunCursor& c, LONG& budget)
{
    const UBYTE* in = c.in;
    const ULONG header = in[0];
    const ULONG count = kRunTable.count[header];
    // The header broadcast from memory: from the register it is loaded
    // into, it takes two operations.
    const SignedLanes at = *(const UnalignedSignedLanes*)in;
    const SignedLanes repeat = __builtin_shufflevector(at, at, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    const UnalignedSignedLanes* from = (const UnalignedSignedLanes*)(in + 1);
    const SignedLanes repeated = (SignedLanes){} + (signed char)in[1];
    UnalignedSignedLanes* o = (UnalignedSignedLanes*)c.out;
    o[0] = repeat < 0 ? repeated : from[0];
    if (count > LANES) {
        if ((ULONG)(c.fastEnd - in) <= PACKBITS_INPUT_ROOM - LANES ||
            (ULONG)(c.outFastEnd - c.out) <= PACKBITS_OUTPUT_ROOM - LANES)
            return FALSE;
        if (header < 128) {
            for (ULONG i = 1; i * LANES < count; i++)
                o[i] = from[i];
        } else {
            for (ULONG i = 1; i * LANES < count; i++)
                o[i] = repeated;
        }
        budget -= 7;
    }
    c.in = in + kRunTable.advance[header];
    c.out += count;
    return TRUE;
}

// What the fast loop left of a row, run by run while the runs have room,
// then through the clipped loop.
static ROW_INLINE void FinishRow(RunCursor c, const UBYTE* inEnd, UBYTE* rowStart, ULONG samples)
{
    LONG unused = 0;
    while (InFastLoop(c) && UnpackRun(c, unused)) { }
    const ULONG done = (ULONG)(c.out - rowStart);
    UnpackClippedRow<1>(c.in, inEnd, c.out, samples - done, 1);
}

static ROW_INLINE void UnpackContiguous(const UBYTE* in, ULONG length, UBYTE* out, ULONG samples)
{
    FinishRow(StartRow(in, length, out, samples), in + length, out, samples);
}

// How many steps a row surely has the room for, each reading at most
// `stored` bytes from where the fast loop may start and writing at most a
// block.
static ROW_INLINE ULONG StepsInRoom(const RunCursor& c, ULONG stored)
{
    if (!InFastLoop(c))
        return 0;
    const ULONG byIn = ((ULONG)(c.fastEnd - c.in) + stored - 1) / stored;
    const ULONG byOut = ((ULONG)(c.outFastEnd - c.out) + LANES - 1) / LANES;
    return byIn < byOut ? byIn : byOut;
}

// Short runs: each reads at most a block and its header.
static ROW_INLINE ULONG ShortRunsInRoom(const RunCursor& c)
{
    return StepsInRoom(c, LANES + 1);
}

static ROW_INLINE ULONG Least(ULONG a, ULONG b)
{
    return a < b ? a : b;
}

// Four rows at once: four chains of headers, which the processor follows
// side by side (faster than two here). Rows in locals, not an array, so that
// they stay in registers. Their room is looked at once for as many runs as
// it surely holds, not at every run; a longer run, which reads at most 129
// bytes and writes at most 128 samples, counts as eight. A function of its
// own, so that the rows have the registers to themselves.
static __attribute__((noinline)) void UnpackContiguousGroup(const StoredRowGroup* g, UBYTE* const out[ROW_GROUP],
                                                            ULONG samples)
{
    RunCursor a = StartRow(g->in[0], g->length[0], out[0], samples);
    RunCursor b = StartRow(g->in[1], g->length[1], out[1], samples);
    RunCursor c = StartRow(g->in[2], g->length[2], out[2], samples);
    RunCursor d = StartRow(g->in[3], g->length[3], out[3], samples);
    for (;;) {
        LONG budget =
            (LONG)Least(Least(ShortRunsInRoom(a), ShortRunsInRoom(b)), Least(ShortRunsInRoom(c), ShortRunsInRoom(d)));
        if (budget == 0)
            break;
        do {
            if (!UnpackRun(a, budget) || !UnpackRun(b, budget) || !UnpackRun(c, budget) || !UnpackRun(d, budget))
                goto finish;
        } while (--budget > 0);
    }
finish:
    FinishRow(a, g->in[0] + g->length[0], out[0], samples);
    FinishRow(b, g->in[1] + g->length[1], out[1], samples);
    FinishRow(c, g->in[2] + g->length[2], out[2], samples);
    FinishRow(d, g->in[3] + g->length[3], out[3], samples);
}

// Blocks of 16 while a sample follows the block (see PlaceSamples), then
// one sample at a time.
//
// The blocks read the pixels before they write them. Where the pixels are
// memory that is paged on demand and not yet touched (a hosted build's fresh
// allocation), a first read maps a page of zeros and the write after it
// faults a second time; so the row's own samples are first stored one every
// 4096 bytes and at its end, which makes the first touch of every page a
// write. The blocks come well after those stores (all but the row's first).
//
// Rows unpacked a group at a time are scattered in bursts between unpacks,
// which the processor's own prefetching does not see coming: `ahead` (bytes,
// 0 for none) asks for the pixels that far on, the next group's, meanwhile.
// A prefetch never faults, past the buffer's end neither.
template <ULONG kStride, ULONG kInStep>
static ROW_INLINE void ScatterRow(const UBYTE* in, UBYTE* out, ULONG samples, ULONG stride, ULONG ahead = 0)
{
    const ULONG step = kStride != 0 ? kStride : stride;
    ULONG i = 0;
    if (kStride > 1 && samples > LANES) {
        for (ULONG k = 0; k < samples; k += 4096 / (kStride > 1 ? kStride : 1))
            out[k * kStride] = in[k * kInStep];
        out[(samples - 1) * kStride] = in[(samples - 1) * kInStep];
        for (; i + LANES < samples; i += LANES) {
            if (ahead != 0)
                __builtin_prefetch(out + ahead + i * kStride, 1, 2);
            PlaceSamples<kStride>(out + i * kStride, LoadSamples<kInStep>(in + i * kInStep));
        }
    } else if (kStride == 1) {
        for (; i + LANES < samples; i += LANES) {
            if (ahead != 0)
                __builtin_prefetch(out + ahead + i, 1, 2);
            PlaceSamples<1>(out + i, LoadSamples<kInStep>(in + i * kInStep));
        }
    }
    for (; i < samples; i++)
        out[i * step] = in[i * kInStep];
}

// One row at one of the strides the loops know.
template <ULONG kStride>
static ROW_INLINE void UnpackRowAt(const UBYTE* in, const UBYTE* inEnd, UBYTE* out, ULONG samples, UBYTE* scratch)
{
    if (kStride == 1) {
        UnpackContiguous(in, (ULONG)(inEnd - in), out, samples);
    } else {
        UnpackContiguous(in, (ULONG)(inEnd - in), scratch, samples);
        ScatterRow<kStride, 1>(scratch, out, samples, kStride);
    }
}

static void UnpackStoredRow(const UBYTE* in, ULONG length, UBYTE* out, ULONG samples, ULONG stride, UBYTE* scratch)
{
    const UBYTE* inEnd = in + length;
    switch (stride) {
    case 1:
        UnpackRowAt<1>(in, inEnd, out, samples, scratch);
        return;
    case 3:
        UnpackRowAt<3>(in, inEnd, out, samples, scratch);
        return;
    case 4:
        UnpackRowAt<4>(in, inEnd, out, samples, scratch);
        return;
    default:
        UnpackClippedRow<0>(in, inEnd, out, samples, stride);
        return;
    }
}

// Rows into the pixels: a whole group at the strides the pixels have
// through the scratch rows, each unpacked row into its place in whole blocks;
// fewer rows, or another stride, one at a time.
template <GroupUnpack kUnpack>
static void UnpackStoredRowsWith(const StoredRowGroup* group, ULONG rows, ULONG samples, ULONG stride, UBYTE* scratch)
{
    if (rows != ROW_GROUP || (stride != 1 && stride != 3 && stride != 4)) {
        for (ULONG r = 0; r < rows; r++)
            UnpackStoredRow(group->in[r], group->length[r], group->out[r], samples, stride, scratch);
        return;
    }
    // Into the scratch rows first at every stride: they stay in the nearest
    // cache, where the runs' overlapping stores cost least, and whole blocks
    // go on from there.
    const ULONG room = UnpackRowRoom(samples);
    UBYTE* const unpacked[ROW_GROUP] = {scratch, scratch + room, scratch + 2 * room, scratch + 3 * room};
    kUnpack(group, unpacked, samples);
    for (ULONG r = 0; r < ROW_GROUP; r++) {
        if (stride == 1)
            ScatterRow<1, 1>(unpacked[r], group->out[r], samples, 1, ROW_GROUP * samples);
        else if (stride == 3)
            ScatterRow<3, 1>(unpacked[r], group->out[r], samples, 3, ROW_GROUP * samples * 3);
        else
            ScatterRow<4, 1>(unpacked[r], group->out[r], samples, 4, ROW_GROUP * samples * 4);
    }
}

// After ScatterRow, which its calls bind to.
#include "decode/row_loops/scatter_at_stride.h"

// c * k / 255 for products up to 255 * 255, without a division; the sum
// stays below 65536, so 16-bit lanes hold it.
static inline UBYTE ScaleBy255(ULONG v)
{
    return (UBYTE)((v + 1 + (v >> 8)) >> 8);
}

// Sixteen 16-bit lanes: the products of a block of samples (the compiler's
// generic vectors: one AVX2 register, two SSE ones).
typedef UWORD CmykLanes __attribute__((vector_size(32)));

// Sixteen pixels' red, green and blue, from a block of each, as 48 bytes of
// RGB: each block of the output takes its bytes from two planes and then
// from the third.
static ROW_INLINE void StoreRgbBlocks(UBYTE* out, ByteLanes r, ByteLanes g, ByteLanes b)
{
    UnalignedLanes* o = (UnalignedLanes*)out;
    const ByteLanes rg0 = __builtin_shufflevector(r, g, 0, 16, 0, 1, 17, 0, 2, 18, 0, 3, 19, 0, 4, 20, 0, 5);
    const ByteLanes rg1 = __builtin_shufflevector(r, g, 21, 0, 6, 22, 0, 7, 23, 0, 8, 24, 0, 9, 25, 0, 10, 26);
    const ByteLanes rg2 = __builtin_shufflevector(r, g, 0, 11, 27, 0, 12, 28, 0, 13, 29, 0, 14, 30, 0, 15, 31, 0);
    o[0] = __builtin_shufflevector(rg0, b, 0, 1, 16, 3, 4, 17, 6, 7, 18, 9, 10, 19, 12, 13, 20, 15);
    o[1] = __builtin_shufflevector(rg1, b, 0, 21, 2, 3, 22, 5, 6, 23, 8, 9, 24, 11, 12, 25, 14, 15);
    o[2] = __builtin_shufflevector(rg2, b, 26, 1, 2, 27, 4, 5, 28, 7, 8, 29, 10, 11, 30, 13, 14, 31);
}

// Sixteen samples of ink times their pixels' black, over 255.
static ROW_INLINE ByteLanes ScaleByBlack(ByteLanes ink, ByteLanes black)
{
    CmykLanes v = __builtin_convertvector(ink, CmykLanes) * __builtin_convertvector(black, CmykLanes);
    v = (v + 1 + (v >> 8)) >> 8;
    return __builtin_convertvector(v, ByteLanes);
}

// One row of RGB (or of CMYK made RGB) from its channels' planes: a byte a
// sample, the last plane at depth 16 two (its high bytes are taken).
template <ULONG kLastStep, bool kCmyk>
static ROW_INLINE void InterleaveRow(const UBYTE* const* planes, UBYTE* out, ULONG width)
{
    const UBYTE *r = planes[0], *g = planes[1], *b = planes[2], *k = planes[kCmyk ? 3 : 2];
    ULONG x = 0;
    for (; x + LANES <= width; x += LANES) {
        ByteLanes rv = LoadSamples<1>(r + x), gv = LoadSamples<1>(g + x);
        ByteLanes bv = kCmyk ? LoadSamples<1>(b + x) : LoadSamples<kLastStep>(b + kLastStep * x);
        if (kCmyk) {
            const ByteLanes kv = LoadSamples<kLastStep>(k + kLastStep * x);
            rv = ScaleByBlack(rv, kv);
            gv = ScaleByBlack(gv, kv);
            bv = ScaleByBlack(bv, kv);
        }
        StoreRgbBlocks(out + 3 * x, rv, gv, bv);
    }
    for (; x < width; x++) {
        if (kCmyk) {
            const ULONG black = k[kLastStep * x];
            out[3 * x] = ScaleBy255(r[x] * black);
            out[3 * x + 1] = ScaleBy255(g[x] * black);
            out[3 * x + 2] = ScaleBy255(b[x] * black);
        } else {
            out[3 * x] = r[x];
            out[3 * x + 1] = g[x];
            out[3 * x + 2] = b[kLastStep * x];
        }
    }
}

// Each channel's rows unpacked side by side into planes (PackBits) or read
// where they are (raw), then interleaved in one pass, CMYK turned into RGB on
// the way: every byte of the strip is written once, nothing of it read. The
// planes have each row's room, so whole groups go straight into them, not
// through the scratch rows. CMYK is 8-bit only (the kinds table).
template <GroupUnpack kUnpack>
static void MakeInterleavedStripWith(const struct StripRows* strip, ULONG rows, UBYTE* pixels,
                                     const struct DecodeState* state)
{
    const ULONG channels = state->pixelStride;
    const ULONG width = state->sizes.rowSamples;
    const BOOL packed = state->compression == PSD_COMPRESSION_PACKBITS;
    UBYTE* const planes = state->rowBuffer + state->sizes.planes;
    const UBYTE* rowPlanes[STRIP_ROWS][KEPT_CHANNELS_MAX + 1];
    for (ULONG c = 0; c < channels; c++) {
        if (packed) {
            struct StoredRowGroup group;
            GroupStripRows(&group, strip, c, rows, StripPlaneRow(planes, c, 0, width), UnpackRowRoom(width));
            for (ULONG r = 0; r < rows; r++)
                rowPlanes[r][c] = group.out[r];
            if (rows == ROW_GROUP)
                kUnpack(&group, group.out, width);
            else
                UnpackStoredRowsWith<kUnpack>(&group, rows, width, 1, state->rowBuffer);
        } else {
            for (ULONG r = 0; r < rows; r++)
                rowPlanes[r][c] = strip->in[c][r];
        }
    }
    const BOOL cmyk = state->colorMode == PSD_MODE_CMYK;
    const BOOL wide = state->depth == 16;
    for (ULONG r = 0; r < rows; r++) {
        UBYTE* out = pixels + r * state->bytesPerRow;
        if (cmyk)
            InterleaveRow<1, true>(rowPlanes[r], out, width);
        else if (wide)
            InterleaveRow<2, false>(rowPlanes[r], out, width);
        else
            InterleaveRow<1, false>(rowPlanes[r], out, width);
    }
}

#endif
