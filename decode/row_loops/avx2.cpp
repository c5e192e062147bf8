// The 16-byte kernel built for AVX2, with windows for rows of short runs:
// the runs of a window of 16 stored bytes are found at once, two rows in the
// two halves of a register (byte shuffles stay within a half), and expanded
// with one computed shuffle. On such rows the work a run costs, not the
// chain of headers, bounds the kernel's loop (UnpackContiguousGroup); on
// rows of longer runs that loop stays faster.
#include "decode/row_loops/kernel16.h"

#include <immintrin.h>

// Sixteen byte lanes of each half, from a pattern of eight repeated.
#define EIGHT_TWICE(a, b, c, d, e, f, g, h) \
    _mm256_setr_epi8(a, b, c, d, e, f, g, h, a, b, c, d, e, f, g, h, a, b, c, d, e, f, g, h, a, b, c, d, e, f, g, h)

// A row's place in the windows is a RunCursor: a window reads a block of
// stored bytes and writes at most a block of samples, and its runs lie whole
// in it, so it needs no clipping.
//
// A run that no window takes goes through the kernel's run loop where that has its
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
// reaching past it, a header of 128) takes one run of the kernel's run loop.
//
// Lane k of the first eight (and again of the second eight) stands for the
// first k + 1 runs: where the header after them is and where their samples
// end. Where a header is, is a shuffle index: 0x70 + its place in the
// window, or with bit 7 set past the window, which shuffles in a zero.
static ROW_INLINE void UnpackWindows(RunCursor& a, RunCursor& b)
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
// the time, at 0.63 a sixth more), else the kernel's run loop is faster.
static ROW_INLINE BOOL RunsAreShort(const StoredRowGroup* g, ULONG samples)
{
    ULONG stored = 0;
    for (ULONG r = 0; r < ROW_GROUP; r++)
        stored += g->length[r];
    return stored / ROW_GROUP >= samples - samples / 4;
}

// An idle row beside the last one left: stored bytes that any window takes
// whole (with the room of the kernel's run loop, which it never needs), and
// samples that go nowhere.
static const UBYTE kIdleRow[PACKBITS_INPUT_ROOM + LANES] = {0};

// The rows that the group's loop left, two at a time, then the last one
// beside an idle row: the windows of one row wait on each other, and a
// second chain of them costs little more.
static __attribute__((noinline)) void UnpackRowsLeft(RunCursor rows[ROW_GROUP])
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

static __attribute__((noinline)) void UnpackGroupInWindows(const StoredRowGroup* g, UBYTE* const out[ROW_GROUP],
                                                           ULONG samples)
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

// A group in windows where its runs are short, else as the kernel does.
static void UnpackGroupAvx2(const StoredRowGroup* group, UBYTE* const rows[ROW_GROUP], ULONG samples)
{
    if (RunsAreShort(group, samples))
        UnpackGroupInWindows(group, rows, samples);
    else
        UnpackContiguousGroup(group, rows, samples);
}

const struct RowLoops kAvx2RowLoops = {"avx2", ScatterStoredRowAtStride, UnpackStoredRowsWith<UnpackGroupAvx2>,
                                       MakeInterleavedStripWith<UnpackGroupAvx2>};
