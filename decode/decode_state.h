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

struct DecodeState {
    struct ClassLibBase* libBase;
    ULONG superVersion;              // lib_Version of picture.datatype
    struct PacketStream* stream;
    struct BitMapHeader* bmhd;       // the superclass's, written in place
    struct IClass* objClass;
    Object* object;
    STRPTR name;
    struct RDArgs* prefsArgs;
    STRPTR argOverride;              // these three are the argument array
    STRPTR argQuality;
    LONG* argDepth;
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
    UWORD* rowLengths;               // next entry of the row-length table
    UBYTE* rowBuffer;
};

#endif
