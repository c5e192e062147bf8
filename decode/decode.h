// Decoding one PSD picture into the superclass.
#ifndef DECODE_DECODE_H
#define DECODE_DECODE_H

#include "decode/decode_state.h"
#include "decode/psd_format.h"
#include "decode/psd_kinds.h"
#include "decode/row_loops.h"

// Rows in one strip sent to the superclass, the last strip of a picture
// perhaps fewer.
#define STRIP_ROWS 4

// CMYK's cyan, magenta and yellow: the most channels before the last.
#define KEPT_CHANNELS_MAX 3

// 0, or an error number: 103, 2006, or the superclass's.
LONG DecodePicture(struct DecodeState* state);

enum PsdParseStatus ParsePsdHeader(struct DecodeState* state);
LONG ReadBE32(struct DecodeState* state);
UWORD ReadBE16(struct DecodeState* state);
UBYTE ReadU8(struct DecodeState* state);

// Rows decoded (1 to rowLimit), or -1 when a stored row does not arrive whole.
LONG DecodeChannelRows(UBYTE* output, ULONG rowLimit, struct DecodeState* state);

// A channel read whole as it is stored, raw or PackBits, and unpacked later a
// strip at a time: where its next stored row starts and, for PackBits, that
// row's entry in the row-length table.
struct KeptChannel {
    const UBYTE* next;
    const UWORD* rowLengths;
};

// The rows of one strip of an RGB or CMYK picture, channel by channel, each
// with its length: PackBits rows as stored; raw rows of the channels before
// the last as kept (a byte a sample: at depth 16 the samples' high bytes),
// of the last as stored.
struct StripRows {
    const UBYTE* in[KEPT_CHANNELS_MAX + 1][STRIP_ROWS];
    ULONG length[KEPT_CHANNELS_MAX + 1][STRIP_ROWS];
};
// The kept channel's next `rows` stored rows, as the strip's rows of
// `channel`; the caller sees to it that the channel has them.
void TakeKeptRows(struct StripRows* strip, ULONG channel, ULONG rows, struct KeptChannel* kept,
                  const struct DecodeState* state);
// The next `rows` stored rows of the channel that the stream is in, read
// into the row buffer one behind the other, as the strip's rows of
// `channel`; FALSE when one does not arrive whole.
BOOL ReadStripRows(struct StripRows* strip, ULONG channel, ULONG rows, struct DecodeState* state);
// The strip's pixels from its stored rows: rows of bytesPerRow, the
// channels at the pixel stride, CMYK turned into RGB as CmykToRgb leaves it.
void MakeInterleavedStrip(const struct StripRows* strip, ULONG rows, UBYTE* pixels, struct DecodeState* state);

void ExpandBitmapRows(UBYTE* buffer, ULONG rowCount, struct DecodeState* state);
void CmykToRgb(UBYTE* buffer, ULONG rowCount, struct DecodeState* state);

// Widths and heights above this do not fit the bitmap header.
#define PSD_MAX_SIDE 65535

// Bytes of one row of `width` pixels at one bit each.
ULONG PackedRowSize(ULONG width);
// The sizes of the load (state->sizes, and bytesPerRow), from the header's
// fields and the mode's pixel stride and format; refuses a picture whose
// sizes the bitmap header or 32 bits cannot hold.
enum PsdParseStatus SizePicture(struct DecodeState* state);
// The row buffer's size once the compression and, for PackBits, the
// row-length table (rowLengths, in the machine's byte order: the parser
// converts the entries as it reads the table) are known: every stored row
// the file declares must fit.
enum PsdParseStatus SizeRowBuffer(struct DecodeState* state);

// The row loops of DecodeChannelRows, for tests and benchmarks that show them
// alone. Both write exactly `samples` samples, `stride` bytes apart from
// `out`, and nothing else of the pixels; out is a channel's byte of the
// first pixel of a row of samples x stride bytes.
// A raw stored row: every byte (inStep 1), or the high byte of each
// big-endian 16-bit sample (inStep 2).
void ScatterStoredRow(const UBYTE* in, ULONG inStep, UBYTE* out, ULONG samples, ULONG stride);
// A PackBits row of `length` bytes, runs clipped to the row and to the
// samples, samples it does not reach 0. At strides 3 and 4 the vector loops
// unpack it into `scratch` (samples bytes) first; the scalar ones need none
// (decode/row_loops.h).
void UnpackStoredRow(const UBYTE* in, ULONG length, UBYTE* out, ULONG samples, ULONG stride, UBYTE* scratch);
// Up to ROW_GROUP PackBits rows of the same width at once, as
// DecodeChannelRows unpacks them; scratch: UNPACK_SCRATCH_ROWS unpacked rows,
// each rounded up to 16 bytes.
struct StoredRowGroup {
    const UBYTE* in[ROW_GROUP];
    ULONG length[ROW_GROUP];
    UBYTE* out[ROW_GROUP];
};
void UnpackStoredRows(const struct StoredRowGroup* group, ULONG rows, ULONG samples, ULONG stride, UBYTE* scratch);

#endif
