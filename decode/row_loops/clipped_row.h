// The PackBits row as the file format defines it, every run clipped: the
// plain loop that every form ends a row with (and the scalar form runs
// whole where a row is short), included by each form's file.
#ifndef DECODE_ROW_LOOPS_CLIPPED_ROW_H
#define DECODE_ROW_LOOPS_CLIPPED_ROW_H

#include "platform/types.h"

// The library object links against nothing: keep GCC from turning the copy
// and fill loops of the row loops into calls of memcpy and memset.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("no-tree-loop-distribute-patterns")
#endif

// One PackBits row into exactly `samples` samples, `step` bytes apart (the
// stride, known here as kStride, or 0 for any). A header below 128 takes
// that many bytes and one more as they are, one above repeats the next byte
// 257 minus it times, 128 is nothing. Runs are clipped to the stored row and
// to the samples; samples the row does not reach are 0.
template <ULONG kStride>
static inline void UnpackClippedRow(const UBYTE* in, const UBYTE* inEnd, UBYTE* out, ULONG samples, ULONG stride)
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

// Every helper of the row loops is inlined into its loop.
#define ROW_INLINE inline __attribute__((always_inline))

#endif
