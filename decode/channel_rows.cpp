// The stored rows of one channel read and handed to the row loops.
#include "decode/decode.h"
#include "platform/platform.h"
#include "stream/packet_stream.h"

// Up to ROW_GROUP PackBits rows, each read behind the one before and then
// unpacked together; the rows decoded, or -1 when a row did not arrive (the
// rows before it stay decoded and counted, as one at a time).
static LONG DecodePackBitsRows(UBYTE* out, ULONG rowPitch, ULONG want, struct DecodeState* state)
{
    UBYTE* stored = state->rowBuffer + state->sizes.unpackRoom;
    struct StoredRowGroup group;
    ULONG got = 0;
    BOOL failed = FALSE;
    for (; got < want; got++) {
        const ULONG length = *state->rowLengths++;
        if (length != 0 && PacketStreamRead(state->stream, stored, (LONG)length) != (LONG)length) {
            failed = TRUE;
            break;
        }
        group.in[got] = stored;
        group.length[got] = length;
        group.out[got] = out + got * rowPitch;
        stored += length;
    }
    UnpackStoredRows(&group, got, state->sizes.rowSamples, state->pixelStride, state->rowBuffer);
    state->rowsDone += got;
    return failed ? -1 : (LONG)got;
}

LONG DecodeChannelRows(UBYTE* output, ULONG rowLimit, struct DecodeState* state)
{
    const ULONG stride = state->pixelStride;
    const ULONG samples = state->sizes.rowSamples;
    const ULONG rowPitch = samples * stride;
    const ULONG rawSize = state->sizes.storedRow;
    UBYTE* rowBuffer = state->rowBuffer + state->sizes.unpackRoom;
    ULONG rows = 0;
    ULONG offset = 0;
    for (;;) {
        UBYTE* out = output + offset;
        ULONG decoded = 1;
        if (state->compression == PSD_COMPRESSION_PACKBITS) {
            ULONG want = rowLimit - rows;
            if (want > state->height - state->rowsDone)
                want = state->height - state->rowsDone;
            if (want > ROW_GROUP)
                want = ROW_GROUP;
            const LONG got = DecodePackBitsRows(out, rowPitch, want != 0 ? want : 1, state);
            if (got < 0)
                return -1;
            decoded = (ULONG)got;
        } else {
            if (stride == 1 && state->depth != 16) {
                // The stored row is already the output row: read it in place.
                if (PacketStreamRead(state->stream, out, (LONG)rawSize) != (LONG)rawSize)
                    return -1;
            } else {
                if (PacketStreamRead(state->stream, rowBuffer, (LONG)rawSize) != (LONG)rawSize)
                    return -1;
                // At depth 16 the high byte of each big-endian sample is kept.
                ScatterStoredRow(rowBuffer, state->depth == 16 ? 2 : 1, out, samples, stride);
            }
            state->rowsDone++;
        }
        rows += decoded;
        if (rows >= rowLimit || state->rowsDone >= state->height)
            return (LONG)rows;
        offset += decoded * rowPitch;
    }
}

void TakeKeptRows(struct StripRows* strip, ULONG channel, ULONG rows, struct KeptChannel* kept,
                  const struct DecodeState* state)
{
    const BOOL packed = state->compression == PSD_COMPRESSION_PACKBITS;
    for (ULONG r = 0; r < rows; r++) {
        const ULONG length = packed ? *kept->rowLengths++ : state->sizes.rowSamples;
        strip->in[channel][r] = kept->next;
        strip->length[channel][r] = length;
        kept->next += length;
    }
}

BOOL ReadStripRows(struct StripRows* strip, ULONG channel, ULONG rows, struct DecodeState* state)
{
    const BOOL packed = state->compression == PSD_COMPRESSION_PACKBITS;
    UBYTE* stored = state->rowBuffer + state->sizes.unpackRoom;
    for (ULONG r = 0; r < rows; r++) {
        const ULONG length = packed ? *state->rowLengths++ : state->sizes.storedRow;
        if (length != 0 && PacketStreamRead(state->stream, stored, (LONG)length) != (LONG)length)
            return FALSE;
        state->rowsDone++;
        strip->in[channel][r] = stored;
        strip->length[channel][r] = length;
        stored += length;
    }
    return TRUE;
}
