// One load: pool, header, the attributes, then the strips.
#include "decode/decode.h"
#include "platform/platform.h"
#include "stream/packet_stream.h"

#define POOL_PUDDLE_SIZE 0x8000
#define POOL_THRESHOLD 0x6000

// Bitmap, Grayscale, Indexed: one channel, 4 rows at a time into the strip.
static void SendSingleChannel(struct DecodeState* state, struct pdtBlitPixelArray* message, UBYTE* strip)
{
    ULONG sent = 0;
    state->rowsDone = 0;
    do {
        LONG rows = DecodeChannelRows(strip, STRIP_ROWS, state);
        if (rows < 0)
            return;   // what was sent stays; the load still counts
        if (state->colorMode == PSD_MODE_BITMAP)
            ExpandBitmapRows(strip, (ULONG)rows, state);
        message->pbpa_Top = sent;
        message->pbpa_Height = (ULONG)rows;
        DoSuperMethodA(state->objClass, state->object, (Msg)message);
        sent += (ULONG)rows;
    } while (sent < state->height);
}

// The channels before the last, `total` bytes kept: in one read, or at
// depth 16 a row at a time through the row buffer, the high bytes kept.
static BOOL ReadKeptChannels(struct DecodeState* state, UBYTE* kept, ULONG total)
{
    if (state->depth != 16)
        return total == 0 || PacketStreamRead(state->stream, kept, (LONG)total) == (LONG)total;
    const LONG stored = (LONG)state->sizes.storedRow;
    UBYTE* row = state->rowBuffer + state->sizes.unpackRoom;
    for (ULONG at = 0; at < total; at += state->sizes.rowSamples) {
        if (PacketStreamRead(state->stream, row, stored) != stored)
            return FALSE;
        ScatterStoredRow(row, 2, kept + at, state->sizes.rowSamples, 1);
    }
    return TRUE;
}

// RGB and CMYK: the file stores each channel whole, one after the other, and
// a strip is complete only once its rows of the last channel arrive. The
// channels before the last are read as they are stored (`kept`), then each
// strip is unpacked from them and from the last channel's rows and sent:
// every pixel is made once, in a strip that stays in the cache, and what is
// held is at most the file's share of those channels, not a whole picture.
static void SendInterleaved(struct DecodeState* state, struct pdtBlitPixelArray* message, UBYTE* strip, UBYTE* kept,
                            const ULONG* keptBytes)
{
    const ULONG last = state->pixelStride - 1;
    struct KeptChannel channels[KEPT_CHANNELS_MAX];
    ULONG total = 0;
    for (ULONG c = 0; c < last; c++) {
        channels[c].next = kept + total;
        channels[c].rowLengths = state->rowLengths != NULL ? state->rowLengths + c * state->height : NULL;
        total += keptBytes[c];
    }
    if (!ReadKeptChannels(state, kept, total))
        return;   // no strip was sent; the load still counts
    if (state->rowLengths != NULL)
        state->rowLengths += last * state->height;
    message->pbpa_PixelData = strip;
    struct StripRows stored;
    ULONG sent = 0;
    state->rowsDone = 0;
    do {
        ULONG rows = state->height - sent;
        if (rows > STRIP_ROWS)
            rows = STRIP_ROWS;
        for (ULONG c = 0; c < last; c++)
            TakeKeptRows(&stored, c, rows, &channels[c], state);
        if (!ReadStripRows(&stored, last, rows, state))
            return;
        MakeInterleavedStrip(&stored, rows, strip, state);
        message->pbpa_Top = sent;
        message->pbpa_Height = rows;
        DoSuperMethodA(state->objClass, state->object, (Msg)message);
        sent += rows;
    } while (sent < state->height);
}

// The one place where the parser's reason becomes the load's error number.
static LONG ParseErrorNumber(enum PsdParseStatus status)
{
    switch (status) {
    case PSD_PARSE_READY:
        return 0;
    case PSD_PARSE_NO_MEMORY:
        return ERROR_NO_FREE_STORE;
    default:   // every refusal
        return DTERROR_UNKNOWN_COMPRESSION;
    }
}

// The buffers, then the strips: 0, or 103 when a buffer cannot be had.
static LONG SendPicture(struct DecodeState* state, APTR pool)
{
    struct pdtBlitPixelArray message;
    message.MethodID = PDTM_WRITEPIXELARRAY;
    message.pbpa_PixelData = NULL;
    message.pbpa_PixelFormat = state->pixelFormat;
    message.pbpa_PixelArrayMod = state->bytesPerRow;
    message.pbpa_Left = 0;
    message.pbpa_Top = 0;
    message.pbpa_Width = state->width;
    message.pbpa_Height = 0;

    const BOOL interleaved = state->pixelFormat == PBPAFMT_RGB;
    ULONG keptBytes[KEPT_CHANNELS_MAX];
    ULONG keptTotal = 0;
    if (interleaved) {
        BOOL tooLarge = FALSE;
        // A file that cannot hold those channels ends as a cut file always
        // did, a success without strips.
        if (!SizeKeptChannels(state, PacketStreamBytesAhead(state->stream), keptBytes, &tooLarge))
            return tooLarge ? ERROR_NO_FREE_STORE : 0;
        for (ULONG c = 0; c + 1 < state->pixelStride; c++)
            keptTotal += keptBytes[c];
    }

    state->rowBuffer = (UBYTE*)AllocPooled(pool, state->sizes.rowBuffer);
    UBYTE* pixels = (UBYTE*)AllocPooled(pool, state->sizes.pixels);
    // One byte at least, so that null only ever means no memory.
    UBYTE* kept = interleaved ? (UBYTE*)AllocPooled(pool, keptTotal != 0 ? keptTotal : 1) : NULL;
    if (state->rowBuffer == NULL || pixels == NULL || (interleaved && kept == NULL))
        return ERROR_NO_FREE_STORE;
    if (interleaved) {
        SendInterleaved(state, &message, pixels, kept, keptBytes);
    } else {
        message.pbpa_PixelData = pixels;
        SendSingleChannel(state, &message, pixels);
    }
    return 0;
}

LONG DecodePicture(struct DecodeState* state)
{
    LONG errorLevel = 0;
    APTR pool = CreatePool(MEMF_PUBLIC, POOL_PUDDLE_SIZE, POOL_THRESHOLD);
    if (pool == NULL)
        return ERROR_NO_FREE_STORE;
    state->pool = pool;

    LONG result = ParseErrorNumber(ParsePsdHeader(state));
    if (result == 0) {
        // Item by item: an initialiser of the whole list, with a zero in its
        // middle, is cleared first as one block, which the library object
        // could only do by calling memset.
        struct TagItem tags[8];
        tags[0] = {PDTA_SourceMode, PMODE_V43};
        tags[1] = {PDTA_ModeID, 0};
        tags[2] = {DTA_ErrorLevel, (IPTR)&errorLevel};
        tags[3] = {DTA_ErrorNumber, (IPTR)&result};
        tags[4] = {DTA_NominalHoriz, state->width};
        tags[5] = {DTA_NominalVert, state->height};
        tags[6] = {DTA_ObjName, (IPTR)state->name};
        tags[7] = {TAG_DONE, 0};
        SetDTAttrsA(state->object, NULL, NULL, tags);
        if (errorLevel != 0 && result == 0)
            result = ERROR_NO_FREE_STORE;
    }
    if (result == 0)
        result = SendPicture(state, pool);

    DeletePool(pool);
    // Nothing of the pool may be reached through the state any more.
    state->pool = NULL;
    state->rowBuffer = NULL;
    state->rowLengths = NULL;
    return result;
}
