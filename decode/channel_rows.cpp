// The sizes of the row buffer, and the stored rows of one channel read and
// handed to the row loops.
#include "decode/decode.h"
#include "decode/row_loops.h"
#include "platform/platform.h"
#include "stream/packet_stream.h"

ULONG DecodedChannels(const struct DecodeState* state)
{
    const struct PsdModeFacts* facts = FindModeFacts(state->colorMode);
    return facts != NULL ? facts->pixelStride : 1;
}

ULONG PackedRowSize(ULONG width)
{
    return (width + 7) / 8;
}

ULONG StoredRowSize(const struct DecodeState* state)
{
    if (state->depth == 16)
        return 2 * state->width;
    if (state->depth == 1)
        return PackedRowSize(state->width);
    return state->width;
}

ULONG RowSampleCount(const struct DecodeState* state)
{
    return state->depth == 1 ? PackedRowSize(state->width) : state->width;
}

// Where the stored rows go in rowBuffer: after the scratch rows when PackBits
// rows are unpacked (two at a time) before they are scattered.
static ULONG UnpackRoom(const struct DecodeState* state)
{
    if (state->compression != PSD_COMPRESSION_PACKBITS || state->pixelStride == 1)
        return 0;
    return UNPACK_SCRATCH_ROWS * UnpackRowRoom(RowSampleCount(state));
}

ULONG RowBufferSize(const struct DecodeState* state)
{
    ULONG size = StoredRowSize(state);
    if (state->compression == PSD_COMPRESSION_PACKBITS) {
        const UWORD* entry = state->rowLengths;
        ULONG entries = entry != NULL ? state->channels * state->height : 0;
        for (ULONG i = 0; i < entries; i++)
            if (entry[i] > size)
                size = entry[i];
        // PackBits rows are read two at a time, one behind the other.
        size *= 2;
    }
    return UnpackRoom(state) + size;
}

LONG DecodeChannelRows(UBYTE* output, ULONG rowLimit, struct DecodeState* state)
{
    const ULONG stride = state->pixelStride;
    const ULONG samples = RowSampleCount(state);
    const ULONG rowPitch = samples * stride;
    const ULONG rawSize = StoredRowSize(state);
    UBYTE* scratch = state->rowBuffer;
    UBYTE* rowBuffer = state->rowBuffer + UnpackRoom(state);
    ULONG rows = 0;
    ULONG offset = 0;
    for (;;) {
        UBYTE* out = output + offset;
        if (state->compression == PSD_COMPRESSION_PACKBITS) {
            ULONG length = *state->rowLengths++;
            if (length != 0 && PacketStreamRead(state->stream, rowBuffer, (LONG)length) != (LONG)length)
                return -1;
            if (rows + 1 < rowLimit && state->rowsDone + 1 < state->height) {
                // The call's next row too, read behind this one: the two
                // are unpacked together.
                UBYTE* nextStored = rowBuffer + length;
                ULONG nextLength = *state->rowLengths++;
                if (nextLength != 0 &&
                    PacketStreamRead(state->stream, nextStored, (LONG)nextLength) != (LONG)nextLength) {
                    // This row stays decoded and counted, as one at a time.
                    UnpackStoredRow(rowBuffer, length, out, samples, stride, scratch);
                    state->rowsDone++;
                    return -1;
                }
                UnpackStoredRowPair(rowBuffer, length, out, nextStored, nextLength, out + rowPitch, samples, stride,
                                    scratch);
                rows++;
                state->rowsDone++;
                offset += rowPitch;
            } else {
                UnpackStoredRow(rowBuffer, length, out, samples, stride, scratch);
            }
        } else if (stride == 1 && state->depth != 16) {
            // The stored row is already the output row: read it in place.
            if (PacketStreamRead(state->stream, out, (LONG)rawSize) != (LONG)rawSize)
                return -1;
        } else {
            if (PacketStreamRead(state->stream, rowBuffer, (LONG)rawSize) != (LONG)rawSize)
                return -1;
            // At depth 16 the high byte of each big-endian sample is kept.
            ScatterStoredRow(rowBuffer, state->depth == 16 ? 2 : 1, out, samples, stride);
        }
        rows++;
        state->rowsDone++;
        if (rows >= rowLimit || state->rowsDone >= state->height)
            return (LONG)rows;
        offset += rowPitch;
    }
}
