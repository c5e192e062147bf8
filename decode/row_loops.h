// The row loops' block sizes, which the row buffer's layout is built on.
#ifndef DECODE_ROW_LOOPS_H
#define DECODE_ROW_LOOPS_H

#include "platform/types.h"

// Samples in a block of the row loops.
#define LANES 16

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
