// Opening, reading and closing a packet stream: two buffers, one ACTION_READ
// packet at the file system handler while the caller empties the other buffer.
#include "stream/packet_stream.h"

#include "platform/platform.h"

namespace {

const ULONG kDefaultBlockSize = 512;
// Above this, twice the block size no longer fits a signed 32-bit total.
const ULONG kLargestBlockSize = 0x3FFFFFFF;

// The handler's dp_Res1 as a count the stream can trust: never more than one
// buffer, and a negative value that stays negative at 32 bits.
LONG PacketResult(const struct PacketStream* stream)
{
    SIPTR result = stream->packet.sp_Pkt.dp_Res1;
    if (result < 0) {
        return result < (SIPTR)(-0x7FFFFFFF - 1) ? -1 : (LONG)result;
    }
    if ((IPTR)result > (IPTR)stream->bufferSize) {
        return (LONG)stream->bufferSize;
    }
    return (LONG)result;
}

// Block size of the volume behind the handle, 0 when it cannot be had.
ULONG QueryBlockSize(BPTR fileHandle)
{
    BPTR lock = DupLockFromFH(fileHandle);
    if (!lock) {
        return 0;
    }
    union {
        struct InfoData info;
        LONG longwordAlignment;
    } data;
    ULONG blockSize = 0;
    if (Info(lock, &data.info)) {
        LONG reported = data.info.id_BytesPerBlock;
        // No volume has blocks of 0 bytes (or negative ones); such an answer
        // would divide by zero in the rounding and in the seek's realignment.
        blockSize = (reported > 0 && (ULONG)reported <= kLargestBlockSize) ? (ULONG)reported : kDefaultBlockSize;
    }
    UnLock(lock);
    return blockSize;
}

}   // namespace

ULONG PacketStreamAllocSize(ULONG total)
{
    return (ULONG)sizeof(struct PacketStream) + 15 + total;
}

struct PacketStream* PacketStreamOpen(BPTR fileHandle, LONG totalSize)
{
    if (!fileHandle) {
        return NULL;
    }
    if (totalSize <= 0) {
        return NULL;
    }

    ULONG blockSize = QueryBlockSize(fileHandle);
    LONG step = 2 * (LONG)kDefaultBlockSize;
    LONG total = totalSize;
    if (blockSize) {
        step = 2 * (LONG)blockSize;
        LONG remainder = total % step;
        if (remainder) {
            // Rounding up past the largest signed total rounds down instead:
            // still whole blocks, and no such block could be had anyway.
            if (total > 0x7FFFFFFF - (step - remainder)) {
                total -= remainder;
            } else {
                total += step - remainder;
            }
        }
    } else {
        blockSize = kDefaultBlockSize;
    }
    // Two buffers of at least one byte each, or every file would read as empty.
    if (total < 2) {
        return NULL;
    }

    struct PacketStream* stream = NULL;
    for (;;) {
        stream = (struct PacketStream*)AllocVec(PacketStreamAllocSize((ULONG)total), MEMF_PUBLIC);
        if (stream) {
            break;
        }
        // At the step or below, or with less than a byte a buffer left: none.
        if (total - step < 2) {
            return NULL;
        }
        total -= step;
    }

    struct FileHandle* handle = (struct FileHandle*)BADDR(fileHandle);
    stream->fileHandle = fileHandle;
    stream->blockSize = blockSize;
    stream->handlerPort = handle->fh_Type;
    stream->bufferSize = (ULONG)total / 2;
    stream->buffers[0] = (UBYTE*)(((IPTR)(stream + 1) + 15) & ~(IPTR)15);
    stream->buffers[1] = stream->buffers[0] + stream->bufferSize;
    stream->fillIndex = 0;
    stream->skip = 0;
    stream->pending = 0;
    stream->pastEnd = 0;
    stream->savedResult = 0;
    stream->savedBytesLeft = 0;

    struct MsgPort* port = &stream->replyPort;
    port->mp_Node.ln_Type = NT_MSGPORT;
    port->mp_Node.ln_Name = NULL;
    port->mp_Flags = PA_IGNORE;
    port->mp_SigBit = SIGB_SINGLE;
    port->mp_SigTask = FindTask(NULL);
    NewList(&port->mp_MsgList);

    struct StandardPacket* packet = &stream->packet;
    packet->sp_Msg.mn_Node.ln_Type = NT_MESSAGE;
    packet->sp_Msg.mn_Node.ln_Name = (char*)&packet->sp_Pkt;
    packet->sp_Msg.mn_Length = (UWORD)sizeof(struct StandardPacket);
    packet->sp_Pkt.dp_Link = &packet->sp_Msg;
    packet->sp_Pkt.dp_Type = ACTION_READ;
    packet->sp_Pkt.dp_Arg1 = handle->fh_Arg1;
    packet->sp_Pkt.dp_Arg3 = (SIPTR)stream->bufferSize;
    packet->sp_Pkt.dp_Res1 = 0;
    packet->sp_Pkt.dp_Res2 = 0;

    stream->bytesLeft = 0;
    stream->cursor = stream->buffers[1];

    if (stream->handlerPort) {
        PacketStreamSend(stream, stream->buffers[0]);
    }
    return stream;
}

void PacketStreamSend(struct PacketStream* stream, UBYTE* buffer)
{
    struct DosPacket* dosPacket = &stream->packet.sp_Pkt;
    if (!stream->handlerPort) {
        // Nothing serves this handle: the read ends the file, as the first did.
        dosPacket->dp_Res1 = 0;
        dosPacket->dp_Res2 = 0;
        return;
    }
    dosPacket->dp_Port = &stream->replyPort;
    dosPacket->dp_Arg2 = (SIPTR)buffer;
    PutMsg(stream->handlerPort, &stream->packet.sp_Msg);
    stream->pending = 1;
}

LONG PacketStreamWait(struct PacketStream* stream)
{
    struct DosPacket* dosPacket = &stream->packet.sp_Pkt;
    if (!stream->pending) {
        SetIoErr((LONG)dosPacket->dp_Res2);
        return PacketResult(stream);
    }
    for (;;) {
        stream->replyPort.mp_Flags = PA_SIGNAL;
        struct Message* message = WaitPort(&stream->replyPort);
        Remove(&message->mn_Node);
        stream->replyPort.mp_Flags = PA_IGNORE;
        stream->pending = 0;

        LONG result = PacketResult(stream);
        if (result >= 0) {
            return result;
        }
        if (ErrorReport((LONG)dosPacket->dp_Res2, REPORT_STREAM, (IPTR)stream->fileHandle, NULL)) {
            return -1;
        }
        PacketStreamSend(stream, stream->buffers[stream->fillIndex]);
    }
}

LONG PacketStreamRead(struct PacketStream* stream, UBYTE* destination, LONG length)
{
    if (!stream || length < 0) {
        return -1;
    }
    LONG total = 0;
    while (length > stream->bytesLeft) {
        LONG part = stream->bytesLeft;
        if (part > 0) {
            CopyMem(stream->cursor, destination, (ULONG)part);
        }
        // The cursor moves too, so that a seek after the end of the file
        // still finds the held bytes where they are.
        stream->cursor += part;
        destination += part;
        length -= part;
        total += part;
        stream->bytesLeft = 0;

        LONG filled = PacketStreamWait(stream);
        if (filled == 0) {
            return total;
        }
        if (filled < 0) {
            return -1;
        }
        PacketStreamSend(stream, stream->buffers[1 - stream->fillIndex]);

        UBYTE* start = stream->buffers[stream->fillIndex];
        stream->fillIndex = 1 - stream->fillIndex;
        if (stream->skip > (ULONG)filled) {
            // Buffers smaller than a block: the rest of the skip lies in the
            // next buffer.
            stream->skip -= (ULONG)filled;
            stream->cursor = start;
            continue;
        }
        stream->cursor = start + stream->skip;
        stream->bytesLeft = filled - (LONG)stream->skip;
        stream->skip = 0;
    }
    if (length > 0) {
        CopyMem(stream->cursor, destination, (ULONG)length);
    }
    stream->cursor += length;
    stream->bytesLeft -= length;
    return total + length;
}

void PacketStreamClose(struct PacketStream* stream)
{
    if (!stream) {
        return;
    }
    PacketStreamWait(stream);
    FreeVec(stream);
}

void PacketStreamRequeue(struct PacketStream* stream)
{
    AddHead(&stream->replyPort.mp_MsgList, &stream->packet.sp_Msg.mn_Node);
    stream->pending = 1;
}

void PacketStreamFail(struct PacketStream* stream)
{
    struct DosPacket* dosPacket = &stream->packet.sp_Pkt;
    stream->savedResult = PacketResult(stream);
    stream->savedBytesLeft = stream->bytesLeft;
    dosPacket->dp_Res1 = -1;
    dosPacket->dp_Res2 = IoErr();
    stream->bytesLeft = 0;
}
