// The stored rows of one channel read and handed to the row loops.
#include "decode/decode.h"
#include "platform/platform.h"
#include "stream/packet_stream.h"

LONG DecodeChannelRows(UBYTE* output, ULONG rowLimit, struct DecodeState* state)
{
    const ULONG stride = state->pixelStride;
    const ULONG samples = state->sizes.rowSamples;
    const ULONG rowPitch = samples * stride;
    const ULONG rawSize = state->sizes.storedRow;
    UBYTE* scratch = state->rowBuffer;
    UBYTE* rowBuffer = state->rowBuffer + state->sizes.unpackRoom;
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
