// A raw stored row's scatter, the same choice in every form: each input
// step and each stride of the pixels a loop of its own. Included by a form's
// file after its own ScatterRow<kStride, kInStep>(in, out, samples, stride),
// which these calls bind to; everything here is static.
#ifndef DECODE_ROW_LOOPS_SCATTER_AT_STRIDE_H
#define DECODE_ROW_LOOPS_SCATTER_AT_STRIDE_H

#include "decode/row_loops/clipped_row.h"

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

// The form's scatterStoredRow (struct RowLoops).
static void ScatterStoredRowAtStride(const UBYTE* in, ULONG inStep, UBYTE* out, ULONG samples, ULONG stride)
{
    if (inStep == 2)
        ScatterAtStride<2>(in, out, samples, stride);
    else
        ScatterAtStride<1>(in, out, samples, stride);
}

#endif
