// The per-object state: the object's identity and preferences, then the
// decoder's picture fields and cursors. Attached to the object as
// DTA_UserData from OM_NEW to OM_DISPOSE.
#ifndef DECODE_DECODE_STATE_H
#define DECODE_DECODE_STATE_H

#include "platform/datatypes.h"
#include "platform/dos.h"

struct ClassLibBase;
struct PacketStream;

#define PREFS_BUFFER_SIZE 512

// The result array that ReadArgs fills for the preferences' template: one
// pointer-wide entry per keyword, in the template's order.
struct PrefsValues {
    STRPTR argOverride;   // DITHER_OVERRIDE/K
    STRPTR argQuality;    // DITHER_QUALITY/K
    LONG* argDepth;       // DITHER_DEPTH/N/K
};

static_assert(sizeof(STRPTR) == sizeof(IPTR) && sizeof(LONG*) == sizeof(IPTR), "entries are pointer-wide");
static_assert(__builtin_offsetof(struct PrefsValues, argQuality) == 1 * sizeof(IPTR), "entry 1");
static_assert(__builtin_offsetof(struct PrefsValues, argDepth) == 2 * sizeof(IPTR), "entry 2");
static_assert(sizeof(struct PrefsValues) == 3 * sizeof(IPTR), "three entries");

// The sizes of one load's buffers, in bytes, made once by the parser
// (SizePicture, SizeRowBuffer) before anything is allocated.
struct LoadSizes {
    ULONG storedRow;    // one raw stored row
    ULONG rowSamples;   // samples one stored row yields: width, or its packed bytes at depth 1
    ULONG rowTable;     // the row-length table's decoded channels, 2 bytes an entry, height each
    ULONG pixels;       // the strip buffer
    ULONG planes;       // where the planes of an RGB or CMYK strip start in rowBuffer
    ULONG unpackRoom;   // where the stored rows start in rowBuffer
    ULONG rowBuffer;    // rowBuffer: unpacked rows and planes (PackBits), then stored rows
};

struct DecodeState {
    struct ClassLibBase* libBase;
    ULONG superVersion;   // lib_Version of picture.datatype
    struct PacketStream* stream;
    struct BitMapHeader* bmhd;   // the superclass's, written in place
    struct IClass* objClass;
    Object* object;
    STRPTR name;
    struct RDArgs* prefsArgs;
    struct PrefsValues prefsValues;   // what the parse of the preferences gave
    char prefsBuffer[PREFS_BUFFER_SIZE];
    WORD appSetDither;
    ULONG pixelFormat;
    ULONG bytesPerRow;
    APTR pool;
    ULONG width;
    ULONG height;
    ULONG channels;
    ULONG depth;
    ULONG colorMode;
    ULONG compression;
    ULONG rowsDone;
    ULONG pixelStride;
    UWORD* rowLengths;   // next entry of the row-length table
    UBYTE* rowBuffer;
    struct LoadSizes sizes;
};

#endif
