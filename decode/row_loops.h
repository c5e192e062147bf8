// The row loops' block sizes, which the row buffer's layout is built on.
#ifndef DECODE_ROW_LOOPS_H
#define DECODE_ROW_LOOPS_H

#include "platform/types.h"

// The row loops run in vector lanes where the target has SIMD registers
// that the compiler's generic vectors map onto, and in a scalar form of
// word loads and byte stores elsewhere: the platform's G3 and e300
// processors have no AltiVec, and the library object is built without it.
// A build may choose (-DROW_LOOPS_VECTOR=0 tests the scalar form natively).
#ifndef ROW_LOOPS_VECTOR
#if defined(__SSE2__) || defined(__ARM_NEON) || defined(__ALTIVEC__)
#define ROW_LOOPS_VECTOR 1
#else
#define ROW_LOOPS_VECTOR 0
#endif
#endif

// Samples in a block of the row loops.
#define LANES 16

// PackBits rows read one behind the other and unpacked together: each run's
// header decides where the next one starts, so one row is a chain of
// dependent loads, and the vector loops follow this many chains side by side.
#define ROW_GROUP 4

// Unpacked rows that the row buffer holds before the stored rows, for
// PackBits: the vector loops unpack a group there and then place it in the
// pixels; the scalar ones unpack straight into the pixels.
#if ROW_LOOPS_VECTOR
#define UNPACK_SCRATCH_ROWS ROW_GROUP
#else
#define UNPACK_SCRATCH_ROWS 0
#endif

// The vector loops make a strip of RGB or CMYK PackBits from each channel's
// rows unpacked side by side (planes) and interleaved in one pass; the
// scalar ones unpack each channel straight into the pixels at the stride.
#define STRIP_PLANES ROW_LOOPS_VECTOR

// Bytes of one unpacked row in rowBuffer, whole blocks.
static inline ULONG UnpackRowRoom(ULONG samples)
{
    return (samples + LANES - 1) / LANES * LANES;
}

// Where the fast PackBits loop may run: the stored row and the output both
// have room for the longest run and a block beyond it.
#define PACKBITS_INPUT_ROOM (130 + LANES)
#define PACKBITS_OUTPUT_ROOM (128 + LANES)

#endif
