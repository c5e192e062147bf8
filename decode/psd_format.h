// The PSD file's own numbers, as the file writes them: the header and its
// fields, the colour modes, the compressions, the image resources. The
// class, the command and the tests all take them from here.
#ifndef DECODE_PSD_FORMAT_H
#define DECODE_PSD_FORMAT_H

// The file header: 26 bytes, big-endian.
#define PSD_SIGNATURE 0x38425053   // "8BPS"
#define PSD_VERSION 1
#define PSD_VERSION_LARGE 2   // the large document format, not read
#define PSD_HEADER_SIZE 26
#define PSD_HEADER_VERSION 4   // offsets of the header's fields
#define PSD_HEADER_CHANNELS 12
#define PSD_HEADER_HEIGHT 14
#define PSD_HEADER_WIDTH 18
#define PSD_HEADER_DEPTH 22
#define PSD_HEADER_MODE 24
// Every count the field holds but 0 is taken; the channels after the ones
// the colour mode decodes (alpha, spot) are never read.
#define PSD_MAX_CHANNELS 65535

// Colour modes.
#define PSD_MODE_BITMAP 0
#define PSD_MODE_GRAYSCALE 1
#define PSD_MODE_INDEXED 2
#define PSD_MODE_RGB 3
#define PSD_MODE_CMYK 4
#define PSD_MODE_MULTICHANNEL 7
#define PSD_MODE_DUOTONE 8
#define PSD_MODE_LAB 9

// The compression word in front of the row data.
#define PSD_COMPRESSION_RAW 0
#define PSD_COMPRESSION_PACKBITS 1
#define PSD_COMPRESSION_ZIP 2
#define PSD_COMPRESSION_ZIP_PREDICTION 3

// The colour mode data of an Indexed file: 256 reds, then greens, then blues.
#define PSD_PALETTE_COLORS 256
#define PSD_PALETTE_SIZE (3 * PSD_PALETTE_COLORS)

// Image resource blocks: signature, id, name length, name, data size, data.
#define PSD_RESOURCE_SIGNATURE 0x3842494D   // "8BIM"
#define PSD_RESOURCE_FIXED_SIZE 11          // the block's bytes besides name and data
#define PSD_RESOURCE_RESOLUTION 1005
#define PSD_RESOURCE_ICC_PROFILE 1039
#define PSD_RESOURCE_ALPHA_NAMES 1045   // the alpha channels' names, in UTF-16
#define PSD_RESOURCE_COLOR_COUNT 1046
#define PSD_RESOURCE_TRANSPARENT 1047
#define PSD_RESOURCE_VERSION_INFO 1057

#endif
