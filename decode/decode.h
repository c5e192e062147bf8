// Decoding one PSD picture into the superclass.
#ifndef DECODE_DECODE_H
#define DECODE_DECODE_H

#include "decode/decode_state.h"
#include "decode/psd_format.h"
#include "decode/psd_kinds.h"
#include "decode/row_loops/row_loops.h"

// 0, or an error number: 103, 2006, or the superclass's.
LONG DecodePicture(struct DecodeState* state);

enum PsdParseStatus ParsePsdHeader(struct DecodeState* state);
// The checks a load makes of the 26 header bytes alone, in the order it
// makes them: the signature, the version, the channel count, the kind and
// the sides. READY, or why a load stops there.
enum PsdParseStatus CheckPsdHeader(const UBYTE* header);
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

// The kept channel's next `rows` stored rows, as the strip's rows of
// `channel`; the caller sees to it that the channel has them.
void TakeKeptRows(struct StripRows* strip, ULONG channel, ULONG rows, struct KeptChannel* kept,
                  const struct DecodeState* state);
// The next `rows` stored rows of the channel that the stream is in, read
// into the row buffer one behind the other, as the strip's rows of
// `channel`; FALSE when one does not arrive whole.
BOOL ReadStripRows(struct StripRows* strip, ULONG channel, ULONG rows, struct DecodeState* state);

// Widths and heights above this do not fit the bitmap header.
#define PSD_MAX_SIDE 65535

// Whether a picture of these sides can be held at all.
enum PsdParseStatus CheckPsdSides(ULONG width, ULONG height);
// The sizes of the load (state->sizes, and bytesPerRow), from the header's
// fields and the mode's pixel stride and format; refuses a picture whose
// sizes the bitmap header or 32 bits cannot hold.
enum PsdParseStatus SizePicture(struct DecodeState* state);
// The row buffer's size once the compression and, for PackBits, the
// row-length table (rowLengths, in the machine's byte order: the parser
// converts the entries as it reads the table) are known: every stored row
// the file declares must fit.
enum PsdParseStatus SizeRowBuffer(struct DecodeState* state);

// The bytes that the channels before the last take kept, each, for RGB and
// CMYK, once the row-length table is read; `ahead`: the bytes the file has
// after the stream's place, or negative where the file system does not say.
// FALSE when the file cannot hold those channels as stored; then tooLarge
// says whether that was for want of an answer (sizes that no read could
// take).
BOOL SizeKeptChannels(const struct DecodeState* state, LONG ahead, ULONG keptBytes[KEPT_CHANNELS_MAX], BOOL* tooLarge);

#endif
