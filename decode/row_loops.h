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

// Unpacked rows that the row buffer holds before the stored rows, for
// PackBits at pixel strides above 1: the vector loops unpack two rows there
// and then scatter them; the scalar ones unpack straight into the pixels.
#if ROW_LOOPS_VECTOR
#define UNPACK_SCRATCH_ROWS 2
#else
#define UNPACK_SCRATCH_ROWS 0
#endif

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
