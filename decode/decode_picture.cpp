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

// RGB and CMYK: every channel but the last into the whole picture, then the
// last one strip by strip, each strip sent as soon as it is complete.
static void SendInterleaved(struct DecodeState* state, struct pdtBlitPixelArray* message, UBYTE* image)
{
    const ULONG last = state->pixelStride - 1;
    for (ULONG c = 0; c < last; c++) {
        state->rowsDone = 0;
        if (DecodeChannelRows(image + c, state->height, state) < 0)
            return;
    }
    ULONG sent = 0;
    UBYTE* strip = image;
    state->rowsDone = 0;
    do {
        LONG rows = DecodeChannelRows(strip + last, STRIP_ROWS, state);
        if (rows < 0)
            return;
        if (state->colorMode == PSD_MODE_CMYK)
            CmykToRgb(strip, (ULONG)rows, state);
        message->pbpa_PixelData = strip;
        message->pbpa_Top = sent;
        message->pbpa_Height = (ULONG)rows;
        DoSuperMethodA(state->objClass, state->object, (Msg)message);
        sent += (ULONG)rows;
        if (sent < state->height)
            strip += state->bytesPerRow * (ULONG)rows;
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

// RGB and CMYK send their first strip only once every channel before the
// last is decoded whole. A file too short to hold those could never send a
// strip, so the whole-picture buffer its header asks for (up to 4 GiB from a
// file of 40 bytes) would be made and filled for nothing. An answer the file
// system cannot give leaves the decision to the rows themselves.
static BOOL CanSendAStrip(struct DecodeState* state)
{
    LONG ahead = PacketStreamBytesAhead(state->stream);
    if (ahead < 0)
        return TRUE;
    const ULONG channelsBefore = state->pixelStride - 1;
    if (state->compression == PSD_COMPRESSION_PACKBITS) {
        // Up to 3 x 65535 entries of up to 65535 bytes: summed only as far
        // as the bytes ahead reach, so the sum cannot wrap.
        const UWORD* entry = state->rowLengths;
        ULONG entries = channelsBefore * state->height;
        ULONG sum = 0;
        for (ULONG i = 0; i < entries; i++) {
            sum += entry[i];
            if (sum > (ULONG)ahead)
                return FALSE;
        }
        return TRUE;
    }
    // channelsBefore x height x row size may pass 32 bits; the quotient cannot.
    return (ULONG)ahead / state->height >= channelsBefore * state->sizes.storedRow;
}

// The row buffer and the pixel buffer, then the strips: 0, or 103 when a
// buffer cannot be had.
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
    // Ends as a file cut inside those channels does: a success, no strips.
    if (interleaved && !CanSendAStrip(state))
        return 0;

    state->rowBuffer = (UBYTE*)AllocPooled(pool, state->sizes.rowBuffer);
    UBYTE* pixels = (UBYTE*)AllocPooled(pool, state->sizes.pixels);
    if (state->rowBuffer == NULL || pixels == NULL)
        return ERROR_NO_FREE_STORE;
    if (interleaved) {
        SendInterleaved(state, &message, pixels);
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
