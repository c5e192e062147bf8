// The row buffer's layout and the blocks that the row loops work in. The
// sizes of a load (load_sizes.cpp) make the buffer from these, the row loops
// (row_loops/) find their rooms in it by the same.
#ifndef DECODE_ROW_LAYOUT_H
#define DECODE_ROW_LAYOUT_H

#include "platform/types.h"

// Rows in one strip sent to the superclass, the last strip of a picture
// perhaps fewer.
#define STRIP_ROWS 4

// Samples in a block of the vector loops; the clipped tails and the fast
// loops' rooms are counted in these on every build.
#define LANES 16

// PackBits rows read one behind the other and unpacked together: each run's
// header decides where the next one starts, so one row is a chain of
// dependent loads, and the vector loops follow this many chains side by side.
#define ROW_GROUP 4

// x86-64 builds carry vector forms of the loops beside the scalar one
// (row_loops/dispatch.cpp picks one); the library object has the scalar one
// alone: the platform's G3 and e300 processors have no vector unit.
#if defined(__x86_64__)
#define ROW_LOOPS_VECTOR_FORMS 1
#else
#define ROW_LOOPS_VECTOR_FORMS 0
#endif

// The vector forms unpack a group of PackBits rows into scratch rows before
// the stored rows, then place them in the pixels; and make a strip of RGB or
// CMYK PackBits from each channel's rows unpacked side by side (planes),
// interleaved in one pass. The scalar form unpacks straight into the pixels
// at the stride and needs neither.
#if ROW_LOOPS_VECTOR_FORMS
#define UNPACK_SCRATCH_ROWS ROW_GROUP
#define STRIP_PLANES 1
#else
#define UNPACK_SCRATCH_ROWS 0
#define STRIP_PLANES 0
#endif

// Bytes of one unpacked row (scratch row or plane row), whole blocks.
static inline ULONG UnpackRowRoom(ULONG samples)
{
    return (samples + LANES - 1) / LANES * LANES;
}

// Row `row` of channel `channel`'s plane of a strip: the planes one after the
// other, each STRIP_ROWS rows of their room.
static inline UBYTE* StripPlaneRow(UBYTE* planes, ULONG channel, ULONG row, ULONG samples)
{
    return planes + (channel * STRIP_ROWS + row) * UnpackRowRoom(samples);
}

// Bytes of one row of `width` pixels at one bit each; widths are at most
// 65535, so this never wraps.
static inline ULONG PackedRowSize(ULONG width)
{
    return (width + 7) / 8;
}

// Where the fast PackBits loops may run: the stored row and the output both
// have room for the longest run and a block beyond it.
#define PACKBITS_INPUT_ROOM (130 + LANES)
#define PACKBITS_OUTPUT_ROOM (128 + LANES)

#endif
