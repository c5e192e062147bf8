// The PSD file header and the sections in front of the row data: what the
// picture is, its palette and the two resources of Indexed files, the
// compression word and the row-length table.
#include "decode/decode.h"
#include "platform/platform.h"
#include "stream/packet_stream.h"

// PSD numbers are big-endian and are taken byte by byte, from a buffer or
// from the stream alike.
static ULONG PeekBE32(const UBYTE* bytes)
{
    return ((ULONG)bytes[0] << 24) | ((ULONG)bytes[1] << 16) | ((ULONG)bytes[2] << 8) | bytes[3];
}

static UWORD PeekBE16(const UBYTE* bytes)
{
    return (UWORD)((bytes[0] << 8) | bytes[1]);
}

// Bytes the stream does not deliver read as 0, so the value starts cleared
// and the delivered bytes fill it from the top.
LONG ReadBE32(struct DecodeState* state)
{
    UBYTE bytes[4];
    bytes[0] = bytes[1] = bytes[2] = bytes[3] = 0;
    PacketStreamRead(state->stream, bytes, 4);
    return (LONG)PeekBE32(bytes);
}

UWORD ReadBE16(struct DecodeState* state)
{
    UBYTE bytes[2];
    bytes[0] = bytes[1] = 0;
    PacketStreamRead(state->stream, bytes, 2);
    return PeekBE16(bytes);
}

UBYTE ReadU8(struct DecodeState* state)
{
    UBYTE byte = 0;
    PacketStreamRead(state->stream, &byte, 1);
    return byte;
}

// Reads the two values of an Indexed file's resources that matter: the
// colour count, and the transparent index as the file gives it (left as it
// was without one). A block that reaches past the section's end ends the
// walk: the sum could then never equal the section length (short of
// wrapping), and a data size with its top bit set would otherwise seek
// backwards into the walk again.
static BOOL WalkImageResources(struct DecodeState* state, ULONG sectionLength, ULONG* colorCount, ULONG* transparent)
{
    ULONG sum = 0;
    LONG signature = ReadBE32(state);
    while (signature == PSD_RESOURCE_SIGNATURE) {
        UWORD id = ReadBE16(state);
        ULONG nameSkip = (ULONG)ReadU8(state) | 1;
        PacketStreamSeek(state->stream, (LONG)nameSkip, OFFSET_CURRENT);
        ULONG declared = (ULONG)ReadBE32(state);
        ULONG dataSize = declared + (declared & 1);   // 0xFFFFFFFF wraps to 0: caught below
        ULONG left = sectionLength - sum;
        if (declared > left || PSD_RESOURCE_FIXED_SIZE + nameSkip > left ||
            dataSize > left - PSD_RESOURCE_FIXED_SIZE - nameSkip)
            return FALSE;
        ULONG skip = dataSize;
        if ((id == PSD_RESOURCE_COLOR_COUNT || id == PSD_RESOURCE_TRANSPARENT) && declared >= 2) {
            // The value is the first 2 bytes whatever the size; the rest is
            // skipped so the walk stays on the block boundaries.
            UWORD value = ReadBE16(state);
            skip = dataSize - 2;
            if (id == PSD_RESOURCE_COLOR_COUNT) {
                if (value >= 1 && value <= PSD_PALETTE_COLORS)
                    *colorCount = value;
            } else {
                *transparent = value;
            }
        }
        if (skip != 0)
            PacketStreamSeek(state->stream, (LONG)skip, OFFSET_CURRENT);
        sum += PSD_RESOURCE_FIXED_SIZE + nameSkip + dataSize;
        signature = ReadBE32(state);
    }
    if (sum != sectionLength)
        return FALSE;
    PacketStreamSeek(state->stream, -4, OFFSET_CURRENT);
    return TRUE;
}

// Only the decoded channels' entries are kept (sizes.rowTable); those of the
// channels after them are passed over, so a header declaring thousands of
// channels costs no more memory than the mode's own. The whole table must
// still be in the file, which is asked before anything is allocated for it;
// when the file system cannot tell, the read and the seek decide. The kept
// entries arrive big-endian and are turned into the machine's order in
// place, so the row decoder takes them as plain numbers.
static enum PsdParseStatus ReadRowLengths(struct DecodeState* state)
{
    const ULONG size = state->sizes.rowTable;
    const ULONG entries = size / sizeof(UWORD);
    ULONG allEntries, whole;
    if (__builtin_mul_overflow(state->channels, state->height, &allEntries) ||
        __builtin_mul_overflow(allEntries, (ULONG)sizeof(UWORD), &whole) || whole > 0x7FFFFFFF)
        return PSD_REFUSED_ROW_TABLE;   // beyond any file the stream can read
    const LONG ahead = PacketStreamBytesAhead(state->stream);
    if (ahead >= 0 && (ULONG)ahead < whole)
        return PSD_REFUSED_ROW_TABLE;
    UBYTE* table = (UBYTE*)AllocPooled(state->pool, size);
    if (table == NULL)
        return PSD_PARSE_NO_MEMORY;
    if (PacketStreamRead(state->stream, table, (LONG)size) != (LONG)size)
        return PSD_REFUSED_ROW_TABLE;
    if (whole > size && PacketStreamSeek(state->stream, (LONG)(whole - size), OFFSET_CURRENT) < 0)
        return PSD_REFUSED_ROW_TABLE;
    UWORD* values = (UWORD*)table;
    for (ULONG i = 0; i < entries; i++)
        values[i] = PeekBE16(table + 2 * i);
    state->rowLengths = values;
    return PSD_PARSE_READY;
}

// FALSE when the superclass could not make its colour arrays: the pixels
// would be indices into no table, a picture other than the file's, so the
// file is refused like one whose palette could not be allocated.
static BOOL FillColorTable(struct DecodeState* state, const UBYTE* palette, ULONG count, ULONG bitmapDepth)
{
    struct TagItem declare[] = {
        {PDTA_NumColors, count},
        {TAG_DONE, 0},
    };
    SetDTAttrsA(state->object, NULL, NULL, declare);

    struct ColorRegister* registers = NULL;
    ULONG* cregs = NULL;
    struct TagItem fetch[] = {
        {PDTA_ColorRegisters, (IPTR)&registers},
        {PDTA_CRegs, (IPTR)&cregs},
        {TAG_DONE, 0},
    };
    GetDTAttrsA(state->object, fetch);
    if (registers == NULL || cregs == NULL)
        return FALSE;

    for (ULONG i = 0; i < count; i++) {
        ULONG red, green, blue;
        if (palette != NULL) {
            red = palette[i];
            green = palette[PSD_PALETTE_COLORS + i];
            blue = palette[2 * PSD_PALETTE_COLORS + i];
        } else if (bitmapDepth == 8) {
            red = green = blue = i;
        } else {
            red = green = blue = (i == 0) ? 255 : 0;   // 0 white, 1 black
        }
        registers[i].red = (UBYTE)red;
        registers[i].green = (UBYTE)green;
        registers[i].blue = (UBYTE)blue;
        cregs[3 * i] = red * 0x01010101UL;
        cregs[3 * i + 1] = green * 0x01010101UL;
        cregs[3 * i + 2] = blue * 0x01010101UL;
    }
    return TRUE;
}

enum PsdParseStatus CheckPsdHeader(const UBYTE* header)
{
    if (PeekBE32(header) != PSD_SIGNATURE)
        return PSD_REFUSED_SIGNATURE;
    UWORD version = PeekBE16(header + PSD_HEADER_VERSION);
    if (version != PSD_VERSION)
        return version == PSD_VERSION_LARGE ? PSD_REFUSED_LARGE_DOCUMENT : PSD_REFUSED_VERSION;
    ULONG channels = PeekBE16(header + PSD_HEADER_CHANNELS);
    ULONG mode = PeekBE16(header + PSD_HEADER_MODE);
    if (channels < 1)
        return PSD_REFUSED_CHANNELS;
    enum PsdParseStatus status = CheckPsdKind(mode, PeekBE16(header + PSD_HEADER_DEPTH));
    if (status != PSD_PARSE_READY)
        return status;
    const struct PsdModeFacts* facts = FindModeFacts(mode);
    if (facts == NULL)
        return PSD_REFUSED_MODE;
    // RGB and CMYK decode as many channels as the stride; the row-length
    // table and the row data hold only the channels the file declares.
    if (channels < facts->pixelStride)
        return PSD_REFUSED_FEW_CHANNELS;
    return CheckPsdSides(PeekBE32(header + PSD_HEADER_WIDTH), PeekBE32(header + PSD_HEADER_HEIGHT));
}

enum PsdParseStatus ParsePsdHeader(struct DecodeState* state)
{
    // The bitmap header is the superclass's and is written in place: without
    // one there is nowhere to say what the picture is, as without colour arrays.
    if (state->bmhd == NULL)
        return PSD_REFUSED_NO_BITMAP_HEADER;
    UBYTE header[PSD_HEADER_SIZE];
    if (PacketStreamRead(state->stream, header, PSD_HEADER_SIZE) != PSD_HEADER_SIZE)
        return PSD_REFUSED_HEADER_SHORT;
    enum PsdParseStatus status = CheckPsdHeader(header);
    if (status != PSD_PARSE_READY)
        return status;

    state->channels = PeekBE16(header + PSD_HEADER_CHANNELS);
    state->height = PeekBE32(header + PSD_HEADER_HEIGHT);
    state->width = PeekBE32(header + PSD_HEADER_WIDTH);
    state->depth = PeekBE16(header + PSD_HEADER_DEPTH);
    state->colorMode = PeekBE16(header + PSD_HEADER_MODE);

    ULONG depth = state->depth;
    ULONG mode = state->colorMode;
    const struct PsdModeFacts* facts = FindModeFacts(mode);   // CheckPsdHeader found it
    state->pixelStride = facts->pixelStride;
    state->pixelFormat = facts->pixelFormat;
    // A superclass before version 44 takes no GREY8: the greys go through
    // the colour table as a ramp.
    if (state->pixelFormat == PBPAFMT_GREY8 && state->superVersion < 44)
        state->pixelFormat = PBPAFMT_LUT8;
    const ULONG bitmapDepth = facts->bitmapDepth;
    ULONG colorCount = facts->colorCount;
    status = SizePicture(state);
    if (status != PSD_PARSE_READY)
        return status;

    // Colour mode data: the palette of Indexed files, skipped otherwise.
    LONG length = ReadBE32(state);
    UBYTE* palette = NULL;
    if (mode == PSD_MODE_INDEXED) {
        // Shorter palette data than 256 planar colours could not fill the
        // table. Only those 768 bytes are used: the rest is skipped, so that
        // a declared length costs no memory, and must be there like the rest.
        if (length < PSD_PALETTE_SIZE)
            return PSD_REFUSED_PALETTE;
        palette = (UBYTE*)AllocPooled(state->pool, PSD_PALETTE_SIZE);
        if (palette == NULL)
            return PSD_PARSE_NO_MEMORY;
        if (PacketStreamRead(state->stream, palette, PSD_PALETTE_SIZE) != PSD_PALETTE_SIZE)
            return PSD_REFUSED_PALETTE;
        if (length > PSD_PALETTE_SIZE && PacketStreamSeek(state->stream, length - PSD_PALETTE_SIZE, OFFSET_CURRENT) < 0)
            return PSD_REFUSED_COLOR_DATA;
    } else if (length > 0 && PacketStreamSeek(state->stream, length, OFFSET_CURRENT) < 0) {
        return PSD_REFUSED_COLOR_DATA;
    }

    length = ReadBE32(state);
    if (length > 0) {
        if (mode == PSD_MODE_INDEXED) {
            ULONG transparent = 0xFFFFFFFF;   // none
            if (!WalkImageResources(state, (ULONG)length, &colorCount, &transparent))
                return PSD_REFUSED_RESOURCES;
            // Photoshop writes 65535 where there is no transparent colour:
            // an index no pixel can have is none, and a pen kept in 8 bits
            // would otherwise make index 255 transparent.
            if (transparent < colorCount) {
                state->bmhd->bmh_Transparent = (UWORD)transparent;
                state->bmhd->bmh_Masking = mskHasTransparentColor;
            }
        } else if (PacketStreamSeek(state->stream, length, OFFSET_CURRENT) < 0) {
            return PSD_REFUSED_RESOURCES_SKIP;
        }
    }

    // Layers and masks are not read; a failed skip shows up at the rows.
    length = ReadBE32(state);
    if (length > 0)
        PacketStreamSeek(state->stream, length, OFFSET_CURRENT);

    state->compression = ReadBE16(state);
    status = CheckPsdCompression(mode, depth, state->compression);
    if (status != PSD_PARSE_READY)
        return status;
    if (state->compression == PSD_COMPRESSION_PACKBITS) {
        status = ReadRowLengths(state);
        if (status != PSD_PARSE_READY)
            return status;
    }
    status = SizeRowBuffer(state);
    if (status != PSD_PARSE_READY)
        return status;

    if (state->pixelFormat == PBPAFMT_LUT8 && !FillColorTable(state, palette, colorCount, bitmapDepth))
        return PSD_REFUSED_COLOR_TABLE;

    struct BitMapHeader* bmhd = state->bmhd;
    bmhd->bmh_Depth = (UBYTE)bitmapDepth;
    bmhd->bmh_Width = (UWORD)state->width;
    bmhd->bmh_PageWidth = (WORD)state->width;
    bmhd->bmh_Height = (UWORD)state->height;
    bmhd->bmh_PageHeight = (WORD)state->height;
    return PSD_PARSE_READY;
}
