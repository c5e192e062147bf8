// The kinds of PSD picture the class reads (colour mode x depth x
// compression), what each colour mode makes of a picture, and every reason
// the header parse can stop for. The class decides by these and the command
// explains from them, so a kind is added by one row of the table.
#ifndef DECODE_PSD_KINDS_H
#define DECODE_PSD_KINDS_H

#include "decode/psd_format.h"
#include "platform/types.h"

// Why the header parse stopped, each with the words the command shows for
// it; {name} stands for the file's value of that name ({mode} and
// {compression} by their names, {mode number} and {compression number} not). DecodePicture alone
// turns a status into the load's error number: a user short of memory must
// not be told that a good file is damaged, and every refusal is 2006.
#define PSD_PARSE_STATUSES(X)                                                                                   \
    X(PSD_PARSE_READY, "") /* usable; the stream stands at the row data */                                      \
    X(PSD_PARSE_NO_MEMORY, "not enough memory")                                                                 \
    X(PSD_REFUSED_NO_BITMAP_HEADER, "the superclass has no bitmap header for the picture")                      \
    X(PSD_REFUSED_HEADER_SHORT, "the file is damaged: the header ends early")                                   \
    X(PSD_REFUSED_SIGNATURE, "not a PSD file")                                                                  \
    X(PSD_REFUSED_LARGE_DOCUMENT, "version 2 (large document) files are not supported")                         \
    X(PSD_REFUSED_VERSION, "the file is damaged: unknown version {version}")                                    \
    X(PSD_REFUSED_CHANNELS, "the file is damaged: {channels} channels")                                         \
    X(PSD_REFUSED_MODE_UNKNOWN, "the file is damaged: unknown colour mode {mode number}")                       \
    X(PSD_REFUSED_MODE, "{mode} colour is not supported")                                                       \
    X(PSD_REFUSED_DEPTH_UNKNOWN, "the file is damaged: {depth} bits per channel")                               \
    X(PSD_REFUSED_DEPTH, "{depth}-bit {mode} is not supported")                                                 \
    X(PSD_REFUSED_EMPTY, "the file is damaged: the picture is {width} x {height}")                              \
    X(PSD_REFUSED_TOO_WIDE, "pictures wider or taller than 65535 pixels are not supported")                     \
    X(PSD_REFUSED_FEW_CHANNELS, "the file is damaged: {mode} needs {needed} channels, the file has {channels}") \
    X(PSD_REFUSED_TOO_LARGE, "the picture is too large to hold in memory")                                      \
    X(PSD_REFUSED_PALETTE, "the file is damaged: the palette is missing or short")                              \
    X(PSD_REFUSED_COLOR_DATA, "the file is damaged: the colour mode data runs past the end of the file")        \
    X(PSD_REFUSED_RESOURCES, "the file is damaged: the image resources do not add up to their section")         \
    X(PSD_REFUSED_RESOURCES_SKIP, "the file is damaged: the image resources run past the end of the file")      \
    X(PSD_REFUSED_COMPRESSION_UNKNOWN, "the file is damaged: unknown compression {compression number}")         \
    X(PSD_REFUSED_COMPRESSION, "{compression}-compressed data is not supported")                                \
    X(PSD_REFUSED_COMPRESSION_DEPTH, "{depth}-bit {compression} data is not supported")                         \
    X(PSD_REFUSED_ROW_TABLE, "the file is damaged: the table of row lengths ends early")                        \
    X(PSD_REFUSED_COLOR_TABLE, "the superclass made no colour table for the picture")

enum PsdParseStatus {
#define PSD_STATUS_NAME(name, words) name,
    PSD_PARSE_STATUSES(PSD_STATUS_NAME)
#undef PSD_STATUS_NAME
        PSD_PARSE_STATUS_COUNT
};

// The words of a status. Only the command shows them: the class never calls
// this, so none of the words are in the library object.
static inline const char* PsdStatusWords(enum PsdParseStatus status)
{
#define PSD_STATUS_WORDS(name, words) words,
    static const char* const words[] = {PSD_PARSE_STATUSES(PSD_STATUS_WORDS)};
#undef PSD_STATUS_WORDS
    return (ULONG)status < PSD_PARSE_STATUS_COUNT ? words[status] : "";
}

// One kind of picture the class reads.
struct PsdKind {
    UWORD colorMode;
    UWORD depth;   // bits per channel sample
    UWORD compression;
};

// The table of kinds: `*count` rows.
const struct PsdKind* PsdKinds(ULONG* count);

// What PSD itself defines, read or not: `*count` values each. A value outside
// these is a damaged file, one inside them that no kind has is a picture the
// class does not read.
const UWORD* PsdModes(ULONG* count);
const UWORD* PsdDepths(ULONG* count);
const UWORD* PsdCompressions(ULONG* count);

// Whether the class reads pictures of this mode and depth (READY), else why
// not. The compression comes later in the file, so it is decided apart.
enum PsdParseStatus CheckPsdKind(ULONG colorMode, ULONG depth);
// The same for a mode and depth that CheckPsdKind took, with the compression.
enum PsdParseStatus CheckPsdCompression(ULONG colorMode, ULONG depth, ULONG compression);

// What a colour mode makes of a picture, whatever its depth: the bytes per
// pixel of the strips (also the channels it decodes), the pixel format for
// a superclass that takes every format, the bitmap header's depth, and the
// colours of its colour table (0: it has none).
struct PsdModeFacts {
    ULONG pixelStride;
    ULONG pixelFormat;
    ULONG bitmapDepth;
    ULONG colorCount;
};

// The facts of a colour mode, or NULL for a mode the class does not read.
const struct PsdModeFacts* FindModeFacts(ULONG colorMode);

#endif
