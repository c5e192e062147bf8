// The row loops: stored rows into interleaved pixel buffers. Each form of
// them (scalar.cpp, the plain one and the reference of the others; vec16.cpp,
// 16-byte vectors; avx2.cpp, vec16 with windows of runs for noisy rows) is
// one table of entry points; dispatch.cpp holds the forms this build has and
// the one in use, chosen once from the CPU's features or by name.
#ifndef DECODE_ROW_LOOPS_ROW_LOOPS_H
#define DECODE_ROW_LOOPS_ROW_LOOPS_H

#include "decode/decode_state.h"
#include "decode/row_layout.h"

// CMYK's cyan, magenta and yellow: the most channels before the last.
#define KEPT_CHANNELS_MAX 3

// Up to ROW_GROUP PackBits rows of the same width at once, as the channel
// decoder reads them.
struct StoredRowGroup {
    const UBYTE* in[ROW_GROUP];
    ULONG length[ROW_GROUP];
    UBYTE* out[ROW_GROUP];
};

// The rows of one strip of an RGB or CMYK picture, channel by channel, each
// with its length: PackBits rows as stored; raw rows of the channels before
// the last as kept (a byte a sample: at depth 16 the samples' high bytes),
// of the last as stored.
struct StripRows {
    const UBYTE* in[KEPT_CHANNELS_MAX + 1][STRIP_ROWS];
    ULONG length[KEPT_CHANNELS_MAX + 1][STRIP_ROWS];
};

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

// One form of the loops. Every entry writes exactly the samples it is given,
// `stride` bytes apart, and nothing else of the pixels.
struct RowLoops {
    const char* name;   // as TOLVANE_ROW_LOOPS names it
    // A raw stored row: every byte (inStep 1), or the high byte of each
    // big-endian 16-bit sample (inStep 2); out is a channel's byte of the
    // first pixel of a row of samples x stride bytes.
    void (*scatterStoredRow)(const UBYTE* in, ULONG inStep, UBYTE* out, ULONG samples, ULONG stride);
    // 1 to ROW_GROUP PackBits rows of `length` bytes each: runs clipped to
    // the row and to the samples, samples a row does not reach 0. scratch:
    // UNPACK_SCRATCH_ROWS rows of UnpackRowRoom(samples) bytes.
    void (*unpackStoredRows)(const struct StoredRowGroup* group, ULONG rows, ULONG samples, ULONG stride,
                             UBYTE* scratch);
    // The strip's pixels from its stored rows: rows of bytesPerRow, the
    // channels at the pixel stride, CMYK made RGB (c * k / 255, rounded
    // down); PackBits through the row buffer's planes and scratch rows.
    void (*makeInterleavedStrip)(const struct StripRows* strip, ULONG rows, UBYTE* pixels,
                                 const struct DecodeState* state);
};

extern const struct RowLoops kScalarRowLoops;
#if ROW_LOOPS_VECTOR_FORMS
extern const struct RowLoops kVec16RowLoops;
extern const struct RowLoops kAvx2RowLoops;
#endif

// The forms this build has, simplest first, and whether this CPU runs one.
ULONG RowLoopsCount(void);
const struct RowLoops* RowLoopsAt(ULONG index);
BOOL RowLoopsRunHere(const struct RowLoops* loops);

enum RowLoopsChoice {
    ROW_LOOPS_CHOSEN,
    ROW_LOOPS_UNKNOWN,           // no form of that name in this build
    ROW_LOOPS_NOT_ON_THIS_CPU,   // the CPU lacks what the form needs
};
// The form every later call uses: the named one, or for NULL or "" the
// fastest this CPU runs (what a process uses that never chooses). A form
// that cannot be had leaves the choice as it was.
enum RowLoopsChoice UseRowLoops(const char* name);
// The form in use.
const struct RowLoops* CurrentRowLoops(void);

// The entries of the form in use (see struct RowLoops).
void ScatterStoredRow(const UBYTE* in, ULONG inStep, UBYTE* out, ULONG samples, ULONG stride);
void UnpackStoredRows(const struct StoredRowGroup* group, ULONG rows, ULONG samples, ULONG stride, UBYTE* scratch);
void MakeInterleavedStrip(const struct StripRows* strip, ULONG rows, UBYTE* pixels, const struct DecodeState* state);

// The two in-place conversions, the same in every form: bitmap rows of
// packed bits into a byte a pixel (0 or 1), and rows of CMYK into RGB as
// makeInterleavedStrip makes them.
void ExpandBitmapRows(UBYTE* buffer, ULONG rowCount, const struct DecodeState* state);
void CmykToRgb(UBYTE* buffer, ULONG rowCount, const struct DecodeState* state);

#endif
