// A double-buffered reader over an open file handle: one read packet is out
// at the file system handler while the caller consumes the other buffer.
#ifndef STREAM_PACKET_STREAM_H
#define STREAM_PACKET_STREAM_H

#include "platform/dos.h"

struct PacketStream {
    BPTR fileHandle;               // not owned
    ULONG blockSize;               // realignment unit of seeks
    struct MsgPort* handlerPort;   // fh_Type of the handle; null: no handler
    UBYTE* cursor;                 // next unread byte of the consumed buffer
    LONG bytesLeft;                // unread bytes from cursor on
    ULONG bufferSize;              // each buffer; every packet asks for this
    UBYTE* buffers[2];
    struct StandardPacket packet;
    struct MsgPort replyPort;
    LONG fillIndex;        // the buffer the packet fills or filled
    ULONG skip;            // bytes to pass over in the next buffer
    UBYTE pending;         // the packet is out (or put back)
    UBYTE pastEnd;         // the last seek failed beyond the end
    LONG savedResult;      // dp_Res1 at the last recorded failure
    LONG savedBytesLeft;   // bytesLeft at the last recorded failure
};

struct PacketStream* PacketStreamOpen(BPTR fileHandle, LONG totalSize);
// Bytes of the one block a stream with `total` bytes of buffers takes: the
// record, room to start the buffers on 16 bytes, the buffers.
ULONG PacketStreamAllocSize(ULONG total);
LONG PacketStreamRead(struct PacketStream* stream, UBYTE* destination, LONG length);
void PacketStreamClose(struct PacketStream* stream);

LONG PacketStreamWait(struct PacketStream* stream);
void PacketStreamSend(struct PacketStream* stream, UBYTE* buffer);
void PacketStreamRequeue(struct PacketStream* stream);
void PacketStreamFail(struct PacketStream* stream);

LONG PacketStreamSeek(struct PacketStream* stream, LONG offset, LONG mode);
// The file's size, -1 when the file system cannot tell it (2 GiB or more).
// FALSE, with the stream failed, when the handle cannot be examined.
BOOL PacketStreamFileSize(struct PacketStream* stream, LONG* size);

// The bytes that reads can still deliver from the current position on, or -1
// when the file system cannot tell. The position does not move and a failure
// of the question leaves the stream as it was: reads go on as before.
LONG PacketStreamBytesAhead(struct PacketStream* stream);

#endif
