// The row loops: stored rows into interleaved pixel buffers, and the two
// in-place conversions of a decoded strip.
#include "decode/decode.h"
#include "decode/row_loops.h"

// The library object links against nothing: keep GCC from turning the copy
// and fill loops below into calls of memcpy and memset.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("no-tree-loop-distribute-patterns")
#endif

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

// Every helper of the row loops is inlined into them, so that each CPU's
// copy of those loops (below) has its own.
#define ROW_INLINE inline __attribute__((always_inline))

#if ROW_LOOPS_VECTOR

// On x86-64 the row loops are built three times, for AVX2 (a blend and a
// broadcast from memory in one instruction each: fewer a run), for SSSE3
// (byte shuffles in one instruction) and for the baseline, and the loader
// picks one for the CPU.
// Not under sanitizers: the loader runs the picking before their runtimes
// start (thread sanitizer crashes there), and those builds then test the
// baseline form.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ROW_LOOPS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define ROW_LOOPS_SANITIZED 1
#endif
#endif
#if defined(__x86_64__) && !defined(ROW_LOOPS_SANITIZED)
#define ROW_LOOPS __attribute__((target_clones("avx2", "ssse3", "default")))
// A cloned function is called through its resolver and never inlined (and
// clang refuses noinline beside the clones).
#define ROW_LOOP_CALL
#else
#define ROW_LOOPS
#define ROW_LOOP_CALL __attribute__((noinline))
#endif

// Sixteen samples at a time in the compiler's generic vectors: SIMD
// registers where the machine has them, plain registers elsewhere; lane
// order is memory order on either byte order. The type lets the compiler
// load and store at any alignment, and through any other type.
typedef UBYTE ByteLanes __attribute__((vector_size(16)));
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
// Every helper that takes or returns a vector is inlined into the row loops
// (so that each CPU's copy of those loops has its own), so no calling
// convention for vectors is ever used.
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
    UnpackRow<1>(c.in, inEnd, c.out, samples - done, 1);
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
static ROW_LOOPS ROW_LOOP_CALL void UnpackContiguousGroup(const StoredRowGroup* g, UBYTE* const out[ROW_GROUP],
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

#if ROW_LOOPS_VECTOR && defined(__x86_64__)
#include <immintrin.h>

// Where the processor has AVX-512 VBMI, rows are placed and strips
// interleaved 64 pixels at a time: vpermb takes bytes from anywhere in one
// or two zmm registers, so each 64-byte block of RGB is two permutes (red and
// green, then blue into its lanes), a quarter of the 16-byte blocks'
// shuffles, and masked stores write one channel's bytes among the others'.
#define VBMI_ROUTINE __attribute__((target("avx512f,avx512bw,avx512vbmi"), always_inline)) inline
#define VBMI_LOOP __attribute__((target("avx512f,avx512bw,avx512vbmi"), noinline))

// For each of the three output blocks of 64 pixels, lane j is byte
// 64 q + j of the RGB: pixel (64 q + j) / 3, channel (64 q + j) % 3. Red's
// index is the pixel, green's the pixel + 64 (the second register), blue's
// the pixel in a permute of its own.
struct RgbPermutes {
    UBYTE redGreen[3][64];
    UBYTE blue[3][64];
};

static constexpr RgbPermutes MakeRgbPermutes()
{
    RgbPermutes t = {};
    for (ULONG q = 0; q < 3; q++)
        for (ULONG j = 0; j < 64; j++) {
            const ULONG n = 64 * q + j, pixel = n / 3, channel = n % 3;
            t.redGreen[q][j] = (UBYTE)(channel == 1 ? 64 + pixel : pixel);
            t.blue[q][j] = (UBYTE)pixel;
        }
    return t;
}

alignas(64) static constexpr RgbPermutes kRgbPermutes = MakeRgbPermutes();
// The lanes of the first block that take blue, every third from lane 2; the
// second block's start a lane earlier, the third's two.
static constexpr unsigned long long kBlueLanes = 0x4924924924924924ull;

// 64 high bytes of 64 big-endian 16-bit samples.
static VBMI_ROUTINE __m512i LoadHighBytes64(const UBYTE* in)
{
    const __m512i even =
        _mm512_set_epi8(126, 124, 122, 120, 118, 116, 114, 112, 110, 108, 106, 104, 102, 100, 98, 96, 94, 92, 90, 88,
                        86, 84, 82, 80, 78, 76, 74, 72, 70, 68, 66, 64, 62, 60, 58, 56, 54, 52, 50, 48, 46, 44, 42, 40,
                        38, 36, 34, 32, 30, 28, 26, 24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 0);
    return _mm512_maskz_permutex2var_epi8(~0ull, _mm512_loadu_si512(in), even, _mm512_loadu_si512(in + 64));
}

// VBMI for the byte permutes across a whole register.
static ROW_INLINE BOOL HasVbmi()
{
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vbmi");
}

// Whole blocks of 64 samples into their places at stride 3 or 4, each a
// permute and a masked store a 64 bytes of pixels: the bytes of the other
// channels are neither read nor written. Returns the samples done.
template <ULONG kStride, ULONG kInStep>
static VBMI_LOOP ULONG PlaceRowBlocks64(const UBYTE* in, UBYTE* out, ULONG samples, ULONG ahead)
{
    ULONG i = 0;
    for (; i + 64 <= samples; i += 64) {
        if (ahead != 0)
            __builtin_prefetch(out + ahead + i * kStride, 1, 2);
        const __m512i v = kInStep == 1 ? _mm512_loadu_si512(in + i) : LoadHighBytes64(in + 2 * i);
        UBYTE* o = out + i * kStride;
        if (kStride == 3) {
            // Channel 0's lanes of the three blocks: every third from 0, 1 and 2.
            _mm512_mask_storeu_epi8(o, kBlueLanes >> 2 | 1ull << 63,
                                    _mm512_maskz_permutexvar_epi8(~0ull, _mm512_load_si512(kRgbPermutes.blue[0]), v));
            _mm512_mask_storeu_epi8(o + 64, kBlueLanes,
                                    _mm512_maskz_permutexvar_epi8(~0ull, _mm512_load_si512(kRgbPermutes.blue[1]), v));
            _mm512_mask_storeu_epi8(o + 128, kBlueLanes >> 1,
                                    _mm512_maskz_permutexvar_epi8(~0ull, _mm512_load_si512(kRgbPermutes.blue[2]), v));
        } else {
            const __mmask64 firsts = 0x1111111111111111ull;
            _mm512_mask_storeu_epi8(o, firsts,
                                    _mm512_maskz_cvtepu8_epi32(0xFFFF, _mm512_maskz_extracti32x4_epi32(0xF, v, 0)));
            _mm512_mask_storeu_epi8(o + 64, firsts,
                                    _mm512_maskz_cvtepu8_epi32(0xFFFF, _mm512_maskz_extracti32x4_epi32(0xF, v, 1)));
            _mm512_mask_storeu_epi8(o + 128, firsts,
                                    _mm512_maskz_cvtepu8_epi32(0xFFFF, _mm512_maskz_extracti32x4_epi32(0xF, v, 2)));
            _mm512_mask_storeu_epi8(o + 192, firsts,
                                    _mm512_maskz_cvtepu8_epi32(0xFFFF, _mm512_maskz_extracti32x4_epi32(0xF, v, 3)));
        }
    }
    return i;
}

#endif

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
#if ROW_LOOPS_VECTOR && defined(__x86_64__)
        if (kStride >= 3 && HasVbmi())
            i = PlaceRowBlocks64<kStride, kInStep>(in, out, samples, ahead);
#endif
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

// On x86-64 with AVX2, the runs of a window of 16 stored bytes are found at
// once, two rows in the two halves of a register (byte shuffles stay within
// a half), and expanded with one computed shuffle: on rows of short runs the
// work a run costs, not the chain of headers, bounds the loop above. Picked
// at run time rather than by the clones, so that the sanitizer builds (which
// have no clones) run it too.
#if defined(__x86_64__)
#define ROW_LOOPS_WINDOWS 1
#include <immintrin.h>

#define WINDOW_ROUTINE __attribute__((target("avx2"), always_inline)) inline

// Sixteen byte lanes of each half, from a pattern of eight repeated.
#define EIGHT_TWICE(a, b, c, d, e, f, g, h) \
    _mm256_setr_epi8(a, b, c, d, e, f, g, h, a, b, c, d, e, f, g, h, a, b, c, d, e, f, g, h, a, b, c, d, e, f, g, h)

// A row's place in the windows is a RunCursor: a window reads a block of
// stored bytes and writes at most a block of samples, and its runs lie whole
// in it, so it needs no clipping.
//
// A run that no window takes goes through the loop above where that has its
// room; elsewhere the row leaves the windows.
static ROW_INLINE void UnpackRunOutsideWindow(RunCursor& c)
{
    LONG unused = 0;
    if (!UnpackRun(c, unused))
        c.fastEnd = c.in;
}

// Runs of the windows at `a` and `b`: as many whole runs, from the first,
// as lie in the window with the next run's header, write at most a block
// and are at most seven. A window that can take none (a long run, a literal
// reaching past it, a header of 128) takes one run of the loop above.
//
// Lane k of the first eight (and again of the second eight) stands for the
// first k + 1 runs: where the header after them is and where their samples
// end. Where a header is, is a shuffle index: 0x70 + its place in the
// window, or with bit 7 set past the window, which shuffles in a zero.
static WINDOW_ROUTINE void UnpackWindows(RunCursor& a, RunCursor& b)
{
    const __m256i x = _mm256_loadu2_m128i((const __m128i*)b.in, (const __m128i*)a.in);
    const __m256i iota = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7,
                                          8, 9, 10, 11, 12, 13, 14, 15);
    const __m256i zero = _mm256_setzero_si256();
    // Each byte taken as a header: the samples it writes (more than a block
    // as 17, and 128 as 129) and where the header after it is (128 is
    // taken as a repeat here: its count of 129 stops the window before it).
    const __m256i count =
        _mm256_min_epu8(_mm256_add_epi8(_mm256_abs_epi8(x), _mm256_set1_epi8(1)), _mm256_set1_epi8(LANES + 1));
    const __m256i next = _mm256_adds_epu8(_mm256_max_epi8(x, zero), _mm256_add_epi8(iota, _mm256_set1_epi8(0x72)));
    // Two and four runs on, and their samples. The chain only rises, so
    // the larger of a step and its start is the step, or past the window.
    const __m256i next2 = _mm256_max_epu8(_mm256_shuffle_epi8(next, next), next);
    const __m256i count2 = _mm256_add_epi8(count, _mm256_shuffle_epi8(count, next));
    const __m256i next4 = _mm256_max_epu8(_mm256_shuffle_epi8(next2, next2), next2);
    const __m256i count4 = _mm256_add_epi8(count2, _mm256_shuffle_epi8(count2, next2));
    // The first k + 1 runs in steps of one, two and four by the bits of
    // k + 1; lanes that take no step of a size shuffle in zeros there.
    // Eight runs take no step: lane 7 starts past the window.
    const __m256i one = EIGHT_TWICE(0x70, -128, 0x70, -128, 0x70, -128, 0x70, -128);
    __m256i after =
        _mm256_max_epu8(EIGHT_TWICE(0x70, 0x70, 0x70, 0x70, 0x70, 0x70, 0x70, -16), _mm256_shuffle_epi8(next, one));
    __m256i ends = _mm256_shuffle_epi8(count, one);
    __m256i probe = _mm256_or_si256(after, EIGHT_TWICE(-128, 0, 0, -128, -128, 0, 0, -128));
    after = _mm256_max_epu8(after, _mm256_shuffle_epi8(next2, probe));
    ends = _mm256_add_epi8(ends, _mm256_shuffle_epi8(count2, probe));
    probe = _mm256_or_si256(after, EIGHT_TWICE(-128, -128, -128, 0, 0, 0, 0, -128));
    after = _mm256_max_epu8(after, _mm256_shuffle_epi8(next4, probe));
    ends = _mm256_add_epi8(ends, _mm256_shuffle_epi8(count4, probe));
    // Runs are taken while their samples end within the block and the
    // header after them is in the window: bit 7 clear in both.
    const __m256i refused = _mm256_max_epu8(_mm256_adds_epu8(ends, _mm256_set1_epi8(0x7F - LANES)), after);
    // Where each run's samples start (lanes 0 to 7) and where its header
    // is (lanes 8 to 15); the runs taken, run by run, summed: their samples
    // and their stored bytes.
    const __m256i endsAndAfter = _mm256_blend_epi32(ends, after, 0xCC);
    const __m256i startsAndHeaders = _mm256_or_si256(
        _mm256_shuffle_epi8(endsAndAfter,
                            _mm256_setr_epi8(-128, 0, 1, 2, 3, 4, 5, 6, -128, 8, 9, 10, 11, 12, 13, 14, -128, 0, 1, 2,
                                             3, 4, 5, 6, -128, 8, 9, 10, 11, 12, 13, 14)),
        _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0x70, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x70, 0, 0, 0, 0, 0,
                         0, 0));
    const __m256i sums =
        _mm256_sad_epu8(_mm256_blendv_epi8(_mm256_sub_epi8(endsAndAfter, startsAndHeaders), zero, refused), zero);
    const __m128i sumsB = _mm256_extracti128_si256(sums, 1);
    const ULONG samplesA = (ULONG)_mm_cvtsi128_si32(_mm256_castsi256_si128(sums));
    const ULONG samplesB = (ULONG)_mm_cvtsi128_si32(sumsB);
    const ULONG storedA = (ULONG)_mm_extract_epi16(_mm256_castsi256_si128(sums), 4);
    const ULONG storedB = (ULONG)_mm_extract_epi16(sumsB, 4);
    // Each sample's run: the last whose samples start at or before it, in
    // steps of four, two and one.
    const __m256i sampleAfter = _mm256_add_epi8(iota, _mm256_set1_epi8(1));
    __m256i run =
        _mm256_and_si256(_mm256_cmpgt_epi8(sampleAfter, _mm256_shuffle_epi8(startsAndHeaders, _mm256_set1_epi8(4))),
                         _mm256_set1_epi8(4));
    probe = _mm256_or_si256(run, _mm256_set1_epi8(2));
    run = _mm256_or_si256(run,
                          _mm256_and_si256(_mm256_cmpgt_epi8(sampleAfter, _mm256_shuffle_epi8(startsAndHeaders, probe)),
                                           _mm256_set1_epi8(2)));
    probe = _mm256_or_si256(run, _mm256_set1_epi8(1));
    run = _mm256_sub_epi8(run, _mm256_cmpgt_epi8(sampleAfter, _mm256_shuffle_epi8(startsAndHeaders, probe)));
    // Each sample's stored byte: a repeat's one value, or a literal's byte
    // at the sample's place in the run.
    const __m256i header = _mm256_shuffle_epi8(startsAndHeaders, _mm256_or_si256(run, _mm256_set1_epi8(8)));
    const __m256i repeat = _mm256_cmpgt_epi8(zero, _mm256_shuffle_epi8(x, header));
    const __m256i into = _mm256_sub_epi8(iota, _mm256_shuffle_epi8(startsAndHeaders, run));
    const __m256i from =
        _mm256_add_epi8(_mm256_sub_epi8(header, _mm256_set1_epi8(0x6F)), _mm256_andnot_si256(repeat, into));
    const __m256i samples = _mm256_shuffle_epi8(x, from);
    _mm_storeu_si128((__m128i*)a.out, _mm256_castsi256_si128(samples));
    _mm_storeu_si128((__m128i*)b.out, _mm256_extracti128_si256(samples, 1));
    a.in += storedA;
    a.out += samplesA;
    b.in += storedB;
    b.out += samplesB;
    if (samplesA == 0)
        UnpackRunOutsideWindow(a);
    if (samplesB == 0)
        UnpackRunOutsideWindow(b);
}

// Windows win where runs are short, which shows in the stored bytes a
// sample takes: above about three quarters of a byte (rows of random runs
// measured here: at 0.83 the two loops were even, at 0.97 windows took half
// the time, at 0.63 a sixth more), else the loop above is faster.
static ROW_INLINE BOOL RunsAreShort(const StoredRowGroup* g, ULONG samples)
{
    ULONG stored = 0;
    for (ULONG r = 0; r < ROW_GROUP; r++)
        stored += g->length[r];
    return stored / ROW_GROUP >= samples - samples / 4;
}

// An idle row beside the last one left: stored bytes that any window takes
// whole (with the room of the loop above, which it never needs), and
// samples that go nowhere.
static const UBYTE kIdleRow[PACKBITS_INPUT_ROOM + LANES] = {0};

// The rows that the group's loop left, two at a time, then the last one
// beside an idle row: the windows of one row wait on each other, and a
// second chain of them costs little more.
__attribute__((target("avx2"), noinline)) static void UnpackRowsLeft(RunCursor rows[ROW_GROUP])
{
    for (;;) {
        RunCursor* left[2] = {0, 0};
        ULONG n = 0;
        for (ULONG r = 0; r < ROW_GROUP && n < 2; r++) {
            if (InFastLoop(rows[r]))
                left[n++] = &rows[r];
        }
        if (n == 0)
            return;
        RunCursor p = *left[0];
        if (n == 2) {
            RunCursor q = *left[1];
            while (InFastLoop(p) && InFastLoop(q))
                UnpackWindows(p, q);
            *left[1] = q;
        } else {
            UBYTE idleSamples[PACKBITS_OUTPUT_ROOM + LANES];
            while (InFastLoop(p)) {
                RunCursor idle = {kIdleRow, kIdleRow + 1, idleSamples, idleSamples + 1};
                UnpackWindows(p, idle);
            }
        }
        *left[0] = p;
    }
}

// What the windows left of a group's rows: two at a time in the halves of
// a ymm register, then run by run.
static ROW_INLINE void FinishGroup(const StoredRowGroup* g, UBYTE* const out[ROW_GROUP], ULONG samples,
                                   RunCursor rows[ROW_GROUP])
{
    UnpackRowsLeft(rows);
    for (ULONG r = 0; r < ROW_GROUP; r++)
        FinishRow(rows[r], g->in[r] + g->length[r], out[r], samples);
}

__attribute__((target("avx2"), noinline)) static void UnpackGroupInWindows(const StoredRowGroup* g,
                                                                           UBYTE* const out[ROW_GROUP], ULONG samples)
{
    RunCursor a = StartRow(g->in[0], g->length[0], out[0], samples);
    RunCursor b = StartRow(g->in[1], g->length[1], out[1], samples);
    RunCursor c = StartRow(g->in[2], g->length[2], out[2], samples);
    RunCursor d = StartRow(g->in[3], g->length[3], out[3], samples);
    while (InFastLoop(a) && InFastLoop(b) && InFastLoop(c) && InFastLoop(d)) {
        UnpackWindows(a, b);
        UnpackWindows(c, d);
    }
    RunCursor rows[ROW_GROUP] = {a, b, c, d};
    FinishGroup(g, out, samples, rows);
}

// With AVX-512 (BW), the same windows four rows at a time, a row in each
// 128-bit lane of a zmm register: byte shuffles stay within a lane as
// before, the selections are mask registers, and the 32 registers keep every
// constant in place. Inserts, extracts (the low lane's too) and the narrowing
// are in their zero-masked forms with every lane kept: GCC 12 builds the
// plain forms from an undefined register, and then warns of it.
#define WINDOW4_ROUTINE __attribute__((target("avx512f,avx512bw"), always_inline)) inline
#define WINDOW4_LOOP __attribute__((target("avx512f,avx512bw"), noinline))

typedef char ZmmBytes __attribute__((vector_size(64)));
// Each 128-bit lane the same sixteen bytes, or a pattern of eight twice.
#define LANE_FOUR_TIMES(...) ((__m512i)(ZmmBytes){__VA_ARGS__, __VA_ARGS__, __VA_ARGS__, __VA_ARGS__})
#define EIGHT_EIGHT_TIMES(...) LANE_FOUR_TIMES(__VA_ARGS__, __VA_ARGS__)

// The windows of four rows, as UnpackWindows finds them; the sums of
// samples and stored bytes lie in the eight 64-bit lanes, row by row, and
// go to the cursors narrowed to a byte each in one word. FALSE where one of
// the rows took none (and took a run of the loop above instead, or left the
// windows), as then the rows' room is to be looked at again.
static WINDOW4_ROUTINE BOOL UnpackWindows4(RunCursor& a, RunCursor& b, RunCursor& c, RunCursor& d)
{
    const __m512i x = _mm512_maskz_inserti64x4(
        0xFF, _mm512_castsi256_si512(_mm256_loadu2_m128i((const __m128i*)b.in, (const __m128i*)a.in)),
        _mm256_loadu2_m128i((const __m128i*)d.in, (const __m128i*)c.in), 1);
    const __m512i iota = LANE_FOUR_TIMES(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m512i zero = _mm512_setzero_si512();
    const __m512i count =
        _mm512_min_epu8(_mm512_add_epi8(_mm512_abs_epi8(x), _mm512_set1_epi8(1)), _mm512_set1_epi8(LANES + 1));
    const __m512i next = _mm512_adds_epu8(_mm512_max_epi8(x, zero), _mm512_add_epi8(iota, _mm512_set1_epi8(0x72)));
    const __m512i next2 = _mm512_max_epu8(_mm512_shuffle_epi8(next, next), next);
    const __m512i count2 = _mm512_add_epi8(count, _mm512_shuffle_epi8(count, next));
    const __m512i next4 = _mm512_max_epu8(_mm512_shuffle_epi8(next2, next2), next2);
    const __m512i count4 = _mm512_add_epi8(count2, _mm512_shuffle_epi8(count2, next2));
    const __m512i one = EIGHT_EIGHT_TIMES(0x70, -128, 0x70, -128, 0x70, -128, 0x70, -128);
    __m512i after = _mm512_max_epu8(EIGHT_EIGHT_TIMES(0x70, 0x70, 0x70, 0x70, 0x70, 0x70, 0x70, -16),
                                    _mm512_shuffle_epi8(next, one));
    __m512i ends = _mm512_shuffle_epi8(count, one);
    __m512i probe = _mm512_or_si512(after, EIGHT_EIGHT_TIMES(-128, 0, 0, -128, -128, 0, 0, -128));
    after = _mm512_max_epu8(after, _mm512_shuffle_epi8(next2, probe));
    ends = _mm512_add_epi8(ends, _mm512_shuffle_epi8(count2, probe));
    probe = _mm512_or_si512(after, EIGHT_EIGHT_TIMES(-128, -128, -128, 0, 0, 0, 0, -128));
    after = _mm512_max_epu8(after, _mm512_shuffle_epi8(next4, probe));
    ends = _mm512_add_epi8(ends, _mm512_shuffle_epi8(count4, probe));
    const __mmask64 taken =
        _mm512_cmpge_epi8_mask(_mm512_max_epu8(_mm512_adds_epu8(ends, _mm512_set1_epi8(0x7F - LANES)), after), zero);
    const __m512i endsAndAfter = _mm512_mask_blend_epi32(0xCCCC, ends, after);
    // Lane 0 of each half shuffles in the base's 0 (samples) and 0x70
    // (headers).
    const __m512i startsAndHeaders = _mm512_mask_shuffle_epi8(
        LANE_FOUR_TIMES(0, 0, 0, 0, 0, 0, 0, 0, 0x70, 0, 0, 0, 0, 0, 0, 0), 0xFEFEFEFEFEFEFEFEull, endsAndAfter,
        LANE_FOUR_TIMES(0, 0, 1, 2, 3, 4, 5, 6, 0, 8, 9, 10, 11, 12, 13, 14));
    // Each row's samples and stored bytes, a byte each, in one word.
    const __m512i sums = _mm512_sad_epu8(_mm512_maskz_sub_epi8(taken, endsAndAfter, startsAndHeaders), zero);
    const unsigned long long took = (unsigned long long)_mm_cvtsi128_si64(_mm512_maskz_cvtepi64_epi8(0xFF, sums));
    const __m512i sampleAfter = _mm512_add_epi8(iota, _mm512_set1_epi8(1));
    __m512i run = _mm512_maskz_mov_epi8(
        _mm512_cmpgt_epi8_mask(sampleAfter, _mm512_shuffle_epi8(startsAndHeaders, _mm512_set1_epi8(4))),
        _mm512_set1_epi8(4));
    probe = _mm512_or_si512(run, _mm512_set1_epi8(2));
    run = _mm512_mask_mov_epi8(run, _mm512_cmpgt_epi8_mask(sampleAfter, _mm512_shuffle_epi8(startsAndHeaders, probe)),
                               probe);
    probe = _mm512_or_si512(run, _mm512_set1_epi8(1));
    run = _mm512_mask_mov_epi8(run, _mm512_cmpgt_epi8_mask(sampleAfter, _mm512_shuffle_epi8(startsAndHeaders, probe)),
                               probe);
    const __m512i header = _mm512_shuffle_epi8(startsAndHeaders, _mm512_or_si512(run, _mm512_set1_epi8(8)));
    const __mmask64 repeat = _mm512_movepi8_mask(_mm512_shuffle_epi8(x, header));
    const __m512i into = _mm512_sub_epi8(iota, _mm512_shuffle_epi8(startsAndHeaders, run));
    const __m512i first = _mm512_sub_epi8(header, _mm512_set1_epi8(0x6F));
    const __m512i samples = _mm512_shuffle_epi8(x, _mm512_mask_add_epi8(first, ~repeat, first, into));
    _mm_storeu_si128((__m128i*)a.out, _mm512_maskz_extracti32x4_epi32(0xF, samples, 0));
    _mm_storeu_si128((__m128i*)b.out, _mm512_maskz_extracti32x4_epi32(0xF, samples, 1));
    _mm_storeu_si128((__m128i*)c.out, _mm512_maskz_extracti32x4_epi32(0xF, samples, 2));
    _mm_storeu_si128((__m128i*)d.out, _mm512_maskz_extracti32x4_epi32(0xF, samples, 3));
    a.out += took & 0xFF;
    a.in += (took >> 8) & 0xFF;
    b.out += (took >> 16) & 0xFF;
    b.in += (took >> 24) & 0xFF;
    c.out += (took >> 32) & 0xFF;
    c.in += (took >> 40) & 0xFF;
    d.out += (took >> 48) & 0xFF;
    d.in += took >> 56;
    // Every row's first run is taken (lane 0 of each quarter), or not.
    const unsigned long long firsts = 0x0001000100010001ull;
    if (__builtin_expect((taken & firsts) == firsts, 1))
        return TRUE;
    if ((took & 0xFF) == 0)
        UnpackRunOutsideWindow(a);
    if (((took >> 16) & 0xFF) == 0)
        UnpackRunOutsideWindow(b);
    if (((took >> 32) & 0xFF) == 0)
        UnpackRunOutsideWindow(c);
    if (((took >> 48) & 0xFF) == 0)
        UnpackRunOutsideWindow(d);
    return FALSE;
}

// Windows: each takes at most 15 stored bytes.
static ROW_INLINE ULONG WindowsInRoom(const RunCursor& c)
{
    return StepsInRoom(c, LANES - 1);
}

// The rows' room is looked at for as many windows as it surely holds, not at
// every window.
static WINDOW4_ROUTINE void UnpackRowsInWindows4(RunCursor& a, RunCursor& b, RunCursor& c, RunCursor& d)
{
    for (;;) {
        ULONG budget = Least(Least(WindowsInRoom(a), WindowsInRoom(b)), Least(WindowsInRoom(c), WindowsInRoom(d)));
        if (budget == 0)
            break;
        while (UnpackWindows4(a, b, c, d) && --budget != 0) { }
    }
}

static WINDOW4_LOOP void UnpackGroupInWindows4(const StoredRowGroup* g, UBYTE* const out[ROW_GROUP], ULONG samples)
{
    RunCursor a = StartRow(g->in[0], g->length[0], out[0], samples);
    RunCursor b = StartRow(g->in[1], g->length[1], out[1], samples);
    RunCursor c = StartRow(g->in[2], g->length[2], out[2], samples);
    RunCursor d = StartRow(g->in[3], g->length[3], out[3], samples);
    UnpackRowsInWindows4(a, b, c, d);
    RunCursor rows[ROW_GROUP] = {a, b, c, d};
    FinishGroup(g, out, samples, rows);
}

// Two groups (a strip's two channels) side by side: the windows of one
// group wait on each other, and a second chain of them costs little more.
static WINDOW4_LOOP void UnpackTwoGroupsInWindows4(const StoredRowGroup* g, UBYTE* const out[ROW_GROUP],
                                                   const StoredRowGroup* h, UBYTE* const outH[ROW_GROUP], ULONG samples)
{
    RunCursor a = StartRow(g->in[0], g->length[0], out[0], samples);
    RunCursor b = StartRow(g->in[1], g->length[1], out[1], samples);
    RunCursor c = StartRow(g->in[2], g->length[2], out[2], samples);
    RunCursor d = StartRow(g->in[3], g->length[3], out[3], samples);
    RunCursor e = StartRow(h->in[0], h->length[0], outH[0], samples);
    RunCursor f = StartRow(h->in[1], h->length[1], outH[1], samples);
    RunCursor i = StartRow(h->in[2], h->length[2], outH[2], samples);
    RunCursor j = StartRow(h->in[3], h->length[3], outH[3], samples);
    for (;;) {
        ULONG budget =
            Least(Least(Least(WindowsInRoom(a), WindowsInRoom(b)), Least(WindowsInRoom(c), WindowsInRoom(d))),
                  Least(Least(WindowsInRoom(e), WindowsInRoom(f)), Least(WindowsInRoom(i), WindowsInRoom(j))));
        if (budget == 0)
            break;
        for (;;) {
            const BOOL first = UnpackWindows4(a, b, c, d);
            const BOOL second = UnpackWindows4(e, f, i, j);
            if (!(first & second) || --budget == 0)
                break;
        }
    }
    RunCursor rows[ROW_GROUP] = {a, b, c, d};
    FinishGroup(g, out, samples, rows);
    RunCursor rowsH[ROW_GROUP] = {e, f, i, j};
    FinishGroup(h, outH, samples, rowsH);
}

// With AVX-512 VBMI, byte shuffles reach across a whole zmm register: a
// window of 64 stored bytes of one row, up to 31 runs and 64 samples, found
// by doubling as above, the four rows of a group as four chains side by
// side. A group alone ran about half as fast again in these as in the four
// rows' windows, whose one chain waits on itself; but a window takes about
// twice the instructions a sample, and two groups side by side ran no faster
// in these than in the four rows' windows, so pairs of groups stay there.

// Byte shuffles across the register, in the zero-masked form with every
// lane kept (see above).
#define Cross64(index, table) _mm512_maskz_permutexvar_epi8(~0ull, index, table)

#define WINDOW64 64

// Lane k stands for the first k + 1 runs (k < 31); they are found in steps
// of 1, 2, 4, 8 and 16 runs by the bits of k + 1.
static constexpr unsigned long long RunBitLanes(ULONG bit)
{
    unsigned long long lanes = 0;
    for (ULONG k = 0; k < 31; k++)
        if (((k + 1) >> bit) & 1)
            lanes |= 1ull << k;
    return lanes;
}

// A row's place in these windows is a RunCursor whose ends leave a window's
// room (StartRow64): a window reads 64 stored bytes and writes 64 samples.
static ROW_INLINE RunCursor StartRow64(const UBYTE* in, const UBYTE* inEnd, UBYTE* out, UBYTE* outEnd)
{
    RunCursor c = {in, in, out, out};
    if (inEnd - in > WINDOW64 && outEnd - out > WINDOW64) {
        c.fastEnd = inEnd - WINDOW64;
        c.outFastEnd = outEnd - WINDOW64;
    }
    return c;
}

// The runs of the window at `c` that lie whole in it (the header after them
// too) and write at most 64 samples. In each lane, taken as a header: the
// samples it writes (more than the window as 65; 128 too, which stops the
// window before it) and where the header after it is, 64 or more past the
// window. A shuffle uses only an index's low six bits, but the chain only
// rises, so the larger of a step and its start stays past where it was. A
// window that takes no run (a long one, a literal past the window, 128)
// takes one of the loop above, and is FALSE.
static VBMI_ROUTINE BOOL UnpackWindow64(RunCursor& c)
{
    const __m512i x = _mm512_loadu_si512((const void*)c.in);
    const __m512i iota =
        _mm512_set_epi8(63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45, 44, 43, 42, 41, 40,
                        39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16,
                        15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    const __m512i zero = _mm512_setzero_si512();
    const __m512i count1 =
        _mm512_min_epu8(_mm512_add_epi8(_mm512_abs_epi8(x), _mm512_set1_epi8(1)), _mm512_set1_epi8(WINDOW64 + 1));
    const __m512i next1 = _mm512_adds_epu8(_mm512_max_epi8(x, zero), _mm512_add_epi8(iota, _mm512_set1_epi8(2)));
    const __m512i next2 = _mm512_max_epu8(Cross64(next1, next1), next1);
    const __m512i count2 = _mm512_adds_epu8(count1, Cross64(next1, count1));
    const __m512i next4 = _mm512_max_epu8(Cross64(next2, next2), next2);
    const __m512i count4 = _mm512_adds_epu8(count2, Cross64(next2, count2));
    const __m512i next8 = _mm512_max_epu8(Cross64(next4, next4), next4);
    const __m512i count8 = _mm512_adds_epu8(count4, Cross64(next4, count4));
    const __m512i next16 = _mm512_max_epu8(Cross64(next8, next8), next8);
    const __m512i count16 = _mm512_adds_epu8(count8, Cross64(next8, count8));
    // Lane k: where the header after the first k + 1 runs is, and where
    // their samples end.
    __m512i after = zero, ends = zero;
#define WINDOW64_STEP(bit, next, count)                                                \
    ends = _mm512_mask_adds_epu8(ends, RunBitLanes(bit), ends, Cross64(after, count)); \
    after = _mm512_mask_max_epu8(after, RunBitLanes(bit), after, Cross64(after, next))
    WINDOW64_STEP(0, next1, count1);
    WINDOW64_STEP(1, next2, count2);
    WINDOW64_STEP(2, next4, count4);
    WINDOW64_STEP(3, next8, count8);
    WINDOW64_STEP(4, next16, count16);
#undef WINDOW64_STEP
    // The runs taken are the first of them: the chain and the sums rise.
    const __mmask64 taken = _mm512_mask_cmplt_epu8_mask(_mm512_cmple_epu8_mask(ends, _mm512_set1_epi8(WINDOW64)), after,
                                                        _mm512_set1_epi8(WINDOW64)) &
        0x7FFFFFFFull;
    const ULONG runs = (ULONG)__builtin_ctzll(~(unsigned long long)taken);
    // Word k: where run k's samples start and where its header is. Sums
    // past the window only grow, and the first run not taken has its header
    // in the window, so every run after the taken ones starts after all
    // their samples and no sample is given to it.
    const __m512i startsAndHeaders = _mm512_maskz_permutex2var_epi8(
        ~3ull, ends,
        _mm512_set_epi8(94, 30, 93, 29, 92, 28, 91, 27, 90, 26, 89, 25, 88, 24, 87, 23, 86, 22, 85, 21, 84, 20, 83, 19,
                        82, 18, 81, 17, 80, 16, 79, 15, 78, 14, 77, 13, 76, 12, 75, 11, 74, 10, 73, 9, 72, 8, 71, 7, 70,
                        6, 69, 5, 68, 4, 67, 3, 66, 2, 65, 1, 64, 0, 0, 0),
        after);
    // The samples and stored bytes of the runs taken: where run `runs`
    // would start.
    const ULONG took = (ULONG)_mm_cvtsi128_si32(_mm512_maskz_extracti32x4_epi32(
        0xF, _mm512_maskz_permutexvar_epi16(~0u, _mm512_set1_epi16((short)runs), startsAndHeaders), 0));
    // Each sample's run (twice its number): the last that starts at or
    // before it, in three rounds, the first two of three probes each.
    const __m512i s8 = Cross64(_mm512_set1_epi8(16), startsAndHeaders);
    const __m512i s16 = Cross64(_mm512_set1_epi8(32), startsAndHeaders);
    const __m512i s24 = Cross64(_mm512_set1_epi8(48), startsAndHeaders);
    __m512i run = _mm512_maskz_mov_epi8(_mm512_cmple_epu8_mask(s8, iota), _mm512_set1_epi8(16));
    run = _mm512_mask_add_epi8(run, _mm512_cmple_epu8_mask(s16, iota), run, _mm512_set1_epi8(16));
    run = _mm512_mask_add_epi8(run, _mm512_cmple_epu8_mask(s24, iota), run, _mm512_set1_epi8(16));
    {
        const __mmask64 two =
            _mm512_cmple_epu8_mask(Cross64(_mm512_add_epi8(run, _mm512_set1_epi8(4)), startsAndHeaders), iota);
        const __mmask64 four =
            _mm512_cmple_epu8_mask(Cross64(_mm512_add_epi8(run, _mm512_set1_epi8(8)), startsAndHeaders), iota);
        const __mmask64 six =
            _mm512_cmple_epu8_mask(Cross64(_mm512_add_epi8(run, _mm512_set1_epi8(12)), startsAndHeaders), iota);
        run = _mm512_mask_add_epi8(run, two, run, _mm512_set1_epi8(4));
        run = _mm512_mask_add_epi8(run, four, run, _mm512_set1_epi8(4));
        run = _mm512_mask_add_epi8(run, six, run, _mm512_set1_epi8(4));
    }
    {
        const __m512i probe = _mm512_add_epi8(run, _mm512_set1_epi8(2));
        run = _mm512_mask_mov_epi8(run, _mm512_cmple_epu8_mask(Cross64(probe, startsAndHeaders), iota), probe);
    }
    const __m512i header = Cross64(_mm512_or_si512(run, _mm512_set1_epi8(1)), startsAndHeaders);
    const __mmask64 repeat = _mm512_movepi8_mask(Cross64(header, x));
    const __m512i into = _mm512_sub_epi8(iota, Cross64(run, startsAndHeaders));
    const __m512i first = _mm512_add_epi8(header, _mm512_set1_epi8(1));
    _mm512_storeu_si512((void*)c.out, Cross64(_mm512_mask_add_epi8(first, ~repeat, first, into), x));
    c.out += took & 0xFF;
    c.in += (took >> 8) & 0xFF;
    if (__builtin_expect(runs != 0, 1))
        return TRUE;
    UnpackRunOutsideWindow(c);
    return FALSE;
}

// Windows of 64: each takes at most 63 stored bytes and writes at most 64
// samples.
static ROW_INLINE ULONG Windows64InRoom(const RunCursor& c)
{
    if (!InFastLoop(c))
        return 0;
    const ULONG byIn = ((ULONG)(c.fastEnd - c.in) + WINDOW64 - 2) / (WINDOW64 - 1);
    const ULONG byOut = ((ULONG)(c.outFastEnd - c.out) + WINDOW64 - 1) / WINDOW64;
    return byIn < byOut ? byIn : byOut;
}

// A group's rows in windows of 64 while every row has their room, then in
// four rows' windows of 16, then run by run. The rows' room is looked at for
// as many windows as it surely holds.
static VBMI_LOOP void UnpackGroupInWindows64(const StoredRowGroup* g, UBYTE* const out[ROW_GROUP], ULONG samples)
{
    RunCursor a = StartRow64(g->in[0], g->in[0] + g->length[0], out[0], out[0] + samples);
    RunCursor b = StartRow64(g->in[1], g->in[1] + g->length[1], out[1], out[1] + samples);
    RunCursor c = StartRow64(g->in[2], g->in[2] + g->length[2], out[2], out[2] + samples);
    RunCursor d = StartRow64(g->in[3], g->in[3] + g->length[3], out[3], out[3] + samples);
    for (;;) {
        ULONG budget =
            Least(Least(Windows64InRoom(a), Windows64InRoom(b)), Least(Windows64InRoom(c), Windows64InRoom(d)));
        if (budget == 0)
            break;
        for (;;) {
            const BOOL all = UnpackWindow64(a) & UnpackWindow64(b) & UnpackWindow64(c) & UnpackWindow64(d);
            if (!all || --budget == 0)
                break;
        }
    }
    RunCursor rows[ROW_GROUP] = {a, b, c, d};
    for (ULONG r = 0; r < ROW_GROUP; r++) {
        const RunCursor left = StartRow(rows[r].in, (ULONG)(g->in[r] + g->length[r] - rows[r].in), rows[r].out,
                                        (ULONG)(out[r] + samples - rows[r].out));
        rows[r] = left;
    }
    UnpackRowsInWindows4(rows[0], rows[1], rows[2], rows[3]);
    FinishGroup(g, out, samples, rows);
}

#endif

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

#else

#define ROW_LOOPS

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
        // a word, from two words.
        const AliasedWord* w = (const AliasedWord*)in;
        AliasedWord* o = (AliasedWord*)out;
        for (; samples >= 4; samples -= 4) {
            const ULONG a = w[0], b = w[1];
            w += 2;
            *o++ = InsertByte<3, 2>(InsertByte<2, 0>(InsertByte<1, 2>(a, a), b), b);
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
    UnpackRow<kStride>(in, inEnd, out + done * kStride, samples - done, kStride);
}

template <ULONG kStride>
static ROW_INLINE void UnpackRowAt(const UBYTE* in, const UBYTE* inEnd, UBYTE* out, ULONG samples, UBYTE* scratch)
{
    (void)scratch;
    UnpackIntoPixels<kStride>(in, inEnd, out, samples);
}

#endif

ROW_LOOPS void UnpackStoredRow(const UBYTE* in, ULONG length, UBYTE* out, ULONG samples, ULONG stride, UBYTE* scratch)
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
        UnpackRow<0>(in, inEnd, out, samples, stride);
        return;
    }
}

#if ROW_LOOPS_VECTOR

// A whole group into rows of UnpackRowRoom(samples) bytes each, which it
// may write beyond their samples. Not in windows of 64: one channel's rows
// of the shapes picture, whose short runs are longer than the noise's, ran
// a fifth slower in them than in the four rows' windows, and the noise's
// rows no faster.
static ROW_INLINE void UnpackGroupInto(const StoredRowGroup* group, UBYTE* const unpacked[ROW_GROUP], ULONG samples)
{
#if ROW_LOOPS_WINDOWS
    if (__builtin_cpu_supports("avx2") && RunsAreShort(group, samples)) {
        if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw"))
            UnpackGroupInWindows4(group, unpacked, samples);
        else
            UnpackGroupInWindows(group, unpacked, samples);
    } else
#endif
        UnpackContiguousGroup(group, unpacked, samples);
}

// A strip's groups, each into its own rows (group.out) of
// UnpackRowRoom(samples) bytes: two at a time where both have short runs
// and the CPU four rows' windows. A group left alone goes into windows of
// 64 where the CPU has them: two groups side by side in those were no faster
// than in the four rows' windows, one alone was.
static ROW_INLINE void UnpackGroupsInto(const StoredRowGroup* groups, ULONG count, ULONG samples)
{
    ULONG c = 0;
#if ROW_LOOPS_WINDOWS
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")) {
        ULONG waiting = count;
        for (; c < count; c++) {
            if (!RunsAreShort(&groups[c], samples)) {
                UnpackContiguousGroup(&groups[c], groups[c].out, samples);
            } else if (waiting == count) {
                waiting = c;
            } else {
                UnpackTwoGroupsInWindows4(&groups[waiting], groups[waiting].out, &groups[c], groups[c].out, samples);
                waiting = count;
            }
        }
        if (waiting != count && HasVbmi())
            UnpackGroupInWindows64(&groups[waiting], groups[waiting].out, samples);
        else if (waiting != count)
            UnpackGroupInWindows4(&groups[waiting], groups[waiting].out, samples);
        return;
    }
#endif
    for (; c < count; c++)
        UnpackGroupInto(&groups[c], groups[c].out, samples);
}

ROW_LOOPS void UnpackStoredRows(const StoredRowGroup* group, ULONG rows, ULONG samples, ULONG stride, UBYTE* scratch)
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
    UnpackGroupInto(group, unpacked, samples);
    for (ULONG r = 0; r < ROW_GROUP; r++) {
        if (stride == 1)
            ScatterRow<1, 1>(unpacked[r], group->out[r], samples, 1, ROW_GROUP * samples);
        else if (stride == 3)
            ScatterRow<3, 1>(unpacked[r], group->out[r], samples, 3, ROW_GROUP * samples * 3);
        else
            ScatterRow<4, 1>(unpacked[r], group->out[r], samples, 4, ROW_GROUP * samples * 4);
    }
}

#else

// Nothing to gain from several chains at once where the processor runs one
// instruction stream in order: one row after the other.
ROW_LOOPS void UnpackStoredRows(const StoredRowGroup* group, ULONG rows, ULONG samples, ULONG stride, UBYTE* scratch)
{
    for (ULONG r = 0; r < rows; r++)
        UnpackStoredRow(group->in[r], group->length[r], group->out[r], samples, stride, scratch);
}

#endif

template <ULONG kInStep>
static ROW_INLINE void ScatterAtStride(const UBYTE* in, UBYTE* out, ULONG samples, ULONG stride)
{
    switch (stride) {
    case 1:
        ScatterRow<1, kInStep>(in, out, samples, 1);
        return;
    case 3:
        ScatterRow<3, kInStep>(in, out, samples, 3);
        return;
    case 4:
        ScatterRow<4, kInStep>(in, out, samples, 4);
        return;
    default:
        ScatterRow<0, kInStep>(in, out, samples, stride);
        return;
    }
}

ROW_LOOPS void ScatterStoredRow(const UBYTE* in, ULONG inStep, UBYTE* out, ULONG samples, ULONG stride)
{
    if (inStep == 2)
        ScatterAtStride<2>(in, out, samples, stride);
    else
        ScatterAtStride<1>(in, out, samples, stride);
}

// Backwards, so that each packed byte is read before the wider output
// reaches it: an output row never starts before its packed row.
void ExpandBitmapRows(UBYTE* buffer, ULONG rowCount, struct DecodeState* state)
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

#if ROW_LOOPS_VECTOR

// c * k / 255 for products up to 255 * 255, without a division; the sum
// stays below 65536, so 16-bit lanes hold it.
static inline UBYTE ScaleBy255(ULONG v)
{
    return (UBYTE)((v + 1 + (v >> 8)) >> 8);
}

// Four CMYK pixels in the sixteen 16-bit lanes of a vector (the compiler's
// generic vectors: one AVX2 register, two SSE ones); lane order is memory
// order on either byte order.
typedef UWORD CmykLanes __attribute__((vector_size(32)));

// Four pixels' c m y k: each channel times its pixel's black, over 255.
static ROW_INLINE ByteLanes ScaleFourPixels(ByteLanes cmyk)
{
    CmykLanes v = __builtin_convertvector(cmyk, CmykLanes);
    // shufflevector, not GCC's shuffle, so that clang (the fuzz build)
    // compiles it too.
    v *= __builtin_shufflevector(v, v, 3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15);
    v = (v + 1 + (v >> 8)) >> 8;
    return __builtin_convertvector(v, ByteLanes);
}

#define CMYK_BLOCK_PIXELS 16

// Forwards in place: 3 bytes are written for every 4 read, and each row's
// RGB starts where its CMYK did. A block's 64 CMYK bytes are all read before
// its 48 RGB bytes are stored, and the stores start below the reads, so
// nothing still to be read is overwritten.
ROW_LOOPS void CmykToRgb(UBYTE* buffer, ULONG rowCount, struct DecodeState* state)
{
    const ULONG width = state->width;
    for (ULONG r = 0; r < rowCount; r++) {
        const UBYTE* in = buffer + r * 4 * width;
        UBYTE* out = buffer + r * 4 * width;
        ULONG x = 0;
        for (; x + CMYK_BLOCK_PIXELS <= width; x += CMYK_BLOCK_PIXELS) {
            const UnalignedLanes* i = (const UnalignedLanes*)in;
            const ByteLanes a = ScaleFourPixels(i[0]), b = ScaleFourPixels(i[1]);
            const ByteLanes c = ScaleFourPixels(i[2]), d = ScaleFourPixels(i[3]);
            // Every fourth byte dropped: 16 pixels' r g b in three blocks.
            UnalignedLanes* o = (UnalignedLanes*)out;
            o[0] = __builtin_shufflevector(a, b, 0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 16, 17, 18, 20);
            o[1] = __builtin_shufflevector(b, c, 5, 6, 8, 9, 10, 12, 13, 14, 16, 17, 18, 20, 21, 22, 24, 25);
            o[2] = __builtin_shufflevector(c, d, 10, 12, 13, 14, 16, 17, 18, 20, 21, 22, 24, 25, 26, 28, 29, 30);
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

#else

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
void CmykToRgb(UBYTE* buffer, ULONG rowCount, struct DecodeState* state)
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

#endif

// A strip's rows of a channel go through the row loops as one group.
static_assert(STRIP_ROWS <= ROW_GROUP, "a strip's rows fit a group");

// Channel c's stored rows of the strip as a group, its rows into `out`, `pitch`
// bytes apart.
static inline void GroupStripRows(struct StoredRowGroup* group, const struct StripRows* strip, ULONG c, ULONG rows,
                                  UBYTE* out, ULONG pitch)
{
    for (ULONG r = 0; r < rows; r++) {
        group->in[r] = strip->in[c][r];
        group->length[r] = strip->length[c][r];
        group->out[r] = out + r * pitch;
    }
}

#if STRIP_PLANES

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

#if ROW_LOOPS_WINDOWS

// 64 samples of ink times their pixels' black, over 255, as ScaleBy255.
static VBMI_ROUTINE __m512i ScaleByBlack64(__m512i ink, __m512i black)
{
    const __m512i zero = _mm512_setzero_si512(), one = _mm512_set1_epi16(1);
    __m512i lo = _mm512_mullo_epi16(_mm512_unpacklo_epi8(ink, zero), _mm512_unpacklo_epi8(black, zero));
    __m512i hi = _mm512_mullo_epi16(_mm512_unpackhi_epi8(ink, zero), _mm512_unpackhi_epi8(black, zero));
    lo = _mm512_srli_epi16(_mm512_add_epi16(_mm512_add_epi16(lo, one), _mm512_srli_epi16(lo, 8)), 8);
    hi = _mm512_srli_epi16(_mm512_add_epi16(_mm512_add_epi16(hi, one), _mm512_srli_epi16(hi, 8)), 8);
    return _mm512_packus_epi16(lo, hi);
}

// The row's whole blocks of 64 pixels; returns the pixels done.
template <ULONG kLastStep, bool kCmyk>
static VBMI_LOOP ULONG InterleaveRowBlocks64(const UBYTE* const* planes, UBYTE* out, ULONG width)
{
    const UBYTE *r = planes[0], *g = planes[1], *b = planes[2], *k = planes[kCmyk ? 3 : 2];
    const __m512i rg0 = _mm512_load_si512(kRgbPermutes.redGreen[0]);
    const __m512i rg1 = _mm512_load_si512(kRgbPermutes.redGreen[1]);
    const __m512i rg2 = _mm512_load_si512(kRgbPermutes.redGreen[2]);
    const __m512i b0 = _mm512_load_si512(kRgbPermutes.blue[0]);
    const __m512i b1 = _mm512_load_si512(kRgbPermutes.blue[1]);
    const __m512i b2 = _mm512_load_si512(kRgbPermutes.blue[2]);
    const __mmask64 blue0 = kBlueLanes, blue1 = kBlueLanes >> 1, blue2 = kBlueLanes >> 2 | 1ull << 63;
    ULONG x = 0;
    for (; x + 64 <= width; x += 64) {
        __m512i rv = _mm512_loadu_si512(r + x), gv = _mm512_loadu_si512(g + x);
        __m512i bv = kCmyk || kLastStep == 1 ? _mm512_loadu_si512(b + x) : LoadHighBytes64(b + 2 * x);
        if (kCmyk) {
            const __m512i kv = kLastStep == 1 ? _mm512_loadu_si512(k + x) : LoadHighBytes64(k + 2 * x);
            rv = ScaleByBlack64(rv, kv);
            gv = ScaleByBlack64(gv, kv);
            bv = ScaleByBlack64(bv, kv);
        }
        UBYTE* o = out + 3 * x;
        _mm512_storeu_si512(o, _mm512_mask_permutexvar_epi8(_mm512_permutex2var_epi8(rv, rg0, gv), blue0, b0, bv));
        _mm512_storeu_si512(o + 64, _mm512_mask_permutexvar_epi8(_mm512_permutex2var_epi8(rv, rg1, gv), blue1, b1, bv));
        _mm512_storeu_si512(o + 128,
                            _mm512_mask_permutexvar_epi8(_mm512_permutex2var_epi8(rv, rg2, gv), blue2, b2, bv));
    }
    return x;
}

#endif

// One row of RGB (or of CMYK made RGB) from its channels' planes: a byte a
// sample, the last plane at depth 16 two (its high bytes are taken).
template <ULONG kLastStep, bool kCmyk>
static ROW_INLINE void InterleaveRow(const UBYTE* const* planes, UBYTE* out, ULONG width)
{
    const UBYTE *r = planes[0], *g = planes[1], *b = planes[2], *k = planes[kCmyk ? 3 : 2];
    ULONG x = 0;
#if ROW_LOOPS_WINDOWS
    if (HasVbmi())
        x = InterleaveRowBlocks64<kLastStep, kCmyk>(planes, out, width);
#endif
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
// the way: every byte of the strip is written once, nothing of it read.
ROW_LOOPS void MakeInterleavedStrip(const struct StripRows* strip, ULONG rows, UBYTE* pixels, struct DecodeState* state)
{
    const ULONG channels = state->pixelStride;
    const ULONG width = state->width;
    const BOOL packed = state->compression == PSD_COMPRESSION_PACKBITS;
    const ULONG room = UnpackRowRoom(width);
    UBYTE* const planes = state->rowBuffer + state->sizes.planes;
    const UBYTE* rowPlanes[STRIP_ROWS][KEPT_CHANNELS_MAX + 1];
    struct StoredRowGroup groups[KEPT_CHANNELS_MAX + 1];
    for (ULONG c = 0; c < channels; c++) {
        if (packed) {
            GroupStripRows(&groups[c], strip, c, rows, planes + c * STRIP_ROWS * room, room);
            for (ULONG r = 0; r < rows; r++)
                rowPlanes[r][c] = groups[c].out[r];
            if (rows != ROW_GROUP)
                UnpackStoredRows(&groups[c], rows, width, 1, state->rowBuffer);
        } else {
            for (ULONG r = 0; r < rows; r++)
                rowPlanes[r][c] = strip->in[c][r];
        }
    }
    // The planes have each row's room: whole groups go straight into them,
    // not through the scratch rows.
    if (packed && rows == ROW_GROUP)
        UnpackGroupsInto(groups, channels, width);
    const BOOL cmyk = state->colorMode == PSD_MODE_CMYK;
    const BOOL wide = state->depth == 16;
    for (ULONG r = 0; r < rows; r++) {
        UBYTE* out = pixels + r * state->bytesPerRow;
        if (cmyk && wide)
            InterleaveRow<2, true>(rowPlanes[r], out, width);
        else if (cmyk)
            InterleaveRow<1, true>(rowPlanes[r], out, width);
        else if (wide)
            InterleaveRow<2, false>(rowPlanes[r], out, width);
        else
            InterleaveRow<1, false>(rowPlanes[r], out, width);
    }
}

#else

// One row of raw RGB from aligned words of its planes, four pixels (three
// words) at a time: a load a word of each plane (two of the last at depth
// 16), each output word one of them with three bytes inserted, three stores;
// no byte stores, and no access the G3 or G4 would split.
template <ULONG kLastStep>
static ROW_INLINE void InterleaveRgbWords(const UBYTE* r, const UBYTE* g, const UBYTE* b, UBYTE* out, ULONG width)
{
    const AliasedWord *rw = (const AliasedWord*)r, *gw = (const AliasedWord*)g, *bw = (const AliasedWord*)b;
    AliasedWord* o = (AliasedWord*)out;
    ULONG x = 0;
    for (; x + 4 <= width; x += 4) {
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
            o[2] = InsertByte<3, 2>(InsertByte<2, 3>(InsertByte<1, 3>(b23, rv), gv), b23);
        }
        o += 3;
    }
    for (; x < width; x++) {
        out[3 * x] = r[x];
        out[3 * x + 1] = g[x];
        out[3 * x + 2] = b[kLastStep * x];
    }
}

// Each channel's rows straight into the pixels at the stride, then CMYK
// turned into RGB in place; raw RGB whose rows all lie on word boundaries is
// interleaved from its planes in words instead.
void MakeInterleavedStrip(const struct StripRows* strip, ULONG rows, UBYTE* pixels, struct DecodeState* state)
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
            UnpackStoredRows(&group, rows, samples, stride, state->rowBuffer);
        } else {
            for (ULONG r = 0; r < rows; r++)
                ScatterStoredRow(strip->in[c][r], c == last ? lastStep : 1, pixels + r * state->bytesPerRow + c,
                                 samples, stride);
        }
    }
    if (state->colorMode == PSD_MODE_CMYK)
        CmykToRgb(pixels, rows, state);
}

#endif
