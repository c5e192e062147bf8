// Seeking a packet stream: targets inside the held data move the cursor; any
// other target restarts reading at the block boundary below it.
#include "stream/packet_stream.h"

#include "platform/platform.h"

namespace {

const LONG kLargestLong = 0x7FFFFFFF;
const LONG kSmallestLong = -0x7FFFFFFF - 1;

// A sum that does not fit 32 bits lies beyond the end of any file (or before
// its start), which the saturated value still says.
LONG AddSaturated(LONG base, LONG offset)
{
    LONG sum;
    if (__builtin_add_overflow(base, offset, &sum)) {
        return offset > 0 ? kLargestLong : kSmallestLong;
    }
    return sum;
}

LONG FailSeek(struct PacketStream* stream, LONG errorNumber)
{
    SetIoErr(errorNumber);
    PacketStreamFail(stream);
    return -1;
}

// The 32-bit size cannot tell a file of 2 GiB or more: file systems clamp it
// to 0x7FFFFFFF (some wrap it negative). Such a size is unknown, -1, rather
// than taken for an end that the file does not have.
BOOL ExamineSize(BPTR fileHandle, LONG* size)
{
    union {
        struct FileInfoBlock fib;
        LONG longwordAlignment;
    } data;
    if (!ExamineFH(fileHandle, &data.fib))
        return FALSE;
    *size = (ULONG)data.fib.fib_Size >= (ULONG)kLargestLong ? -1 : data.fib.fib_Size;
    return TRUE;
}

}   // namespace

BOOL PacketStreamFileSize(struct PacketStream* stream, LONG* size)
{
    if (!ExamineSize(stream->fileHandle, size)) {
        PacketStreamFail(stream);
        return FALSE;
    }
    return TRUE;
}

LONG PacketStreamSeek(struct PacketStream* stream, LONG offset, LONG mode)
{
    if (!stream) {
        return -1;
    }
    LONG filled = PacketStreamWait(stream);
    if (filled < 0) {
        if (!stream->pastEnd) {
            return -1;
        }
        // Only a failure beyond the end is undone: back to where it started.
        stream->packet.sp_Pkt.dp_Res1 = stream->savedResult;
        stream->bytesLeft = stream->savedBytesLeft;
        filled = stream->savedResult;
    }

    LONG filePosition = Seek(stream->fileHandle, 0, OFFSET_CURRENT);
    if (filePosition < 0) {
        PacketStreamFail(stream);
        return -1;
    }
    // Wrapping arithmetic: a handle moved behind the stream's back must not
    // overflow, it only fails below.
    LONG current = (LONG)((ULONG)filePosition - (ULONG)filled - (ULONG)stream->bytesLeft + stream->skip);
    if (current < 0) {
        return FailSeek(stream, ERROR_SEEK_ERROR);
    }

    LONG target;
    if (mode == OFFSET_CURRENT) {
        target = AddSaturated(current, offset);
    } else if (mode == OFFSET_BEGINNING) {
        target = offset;
    } else {
        LONG size;
        if (!PacketStreamFileSize(stream, &size)) {
            return -1;
        }
        if (size < 0) {
            return FailSeek(stream, ERROR_SEEK_ERROR);
        }
        target = AddSaturated(size, offset);
    }
    // Before the start of the file: refused here rather than left to the
    // division of the realignment, which wraps such a target.
    if (target < 0) {
        return FailSeek(stream, ERROR_SEEK_ERROR);
    }

    UBYTE* consumed = stream->buffers[1 - stream->fillIndex];
    LONG delta = target - current;
    LONG heldStart = current - (LONG)(stream->cursor - consumed);
    LONG heldEnd = filePosition;
    bool held = heldStart <= target && target < heldEnd;

    if (held && delta <= stream->bytesLeft) {
        // In the consumed buffer; the filled one is taken next as though it
        // had just arrived.
        PacketStreamRequeue(stream);
        stream->bytesLeft -= delta;
        stream->cursor += delta;
    } else if (held) {
        // In the filled buffer: the consumed one goes for its refill now.
        PacketStreamSend(stream, consumed);
        LONG at = delta - stream->bytesLeft + (LONG)stream->skip;
        stream->cursor = stream->buffers[stream->fillIndex] + at;
        stream->bytesLeft = filled - at;
        stream->skip = 0;
        stream->fillIndex = 1 - stream->fillIndex;
    } else {
        if (target >= heldEnd) {
            LONG size;
            if (!PacketStreamFileSize(stream, &size)) {
                return -1;
            }
            // An unknown size leaves the end to the reads.
            if (size >= 0 && target > size) {
                stream->pastEnd = 1;
                return FailSeek(stream, ERROR_SEEK_ERROR);
            }
        }
        ULONG boundary = (ULONG)target / stream->blockSize * stream->blockSize;
        if (Seek(stream->fileHandle, (LONG)boundary - filePosition, OFFSET_CURRENT) < 0) {
            PacketStreamFail(stream);
            return -1;
        }
        PacketStreamSend(stream, stream->buffers[0]);
        stream->skip = (ULONG)target - boundary;
        stream->bytesLeft = 0;
        stream->fillIndex = 0;
        stream->cursor = stream->buffers[1];
    }

    stream->pastEnd = 0;
    SetIoErr(0);
    return current;
}

LONG PacketStreamBytesAhead(struct PacketStream* stream)
{
    if (!stream) {
        return -1;
    }
    // With no packet out the stream is at the end of the file or failed:
    // what the consumed buffer holds is all that will come.
    if (!stream->pending) {
        return stream->bytesLeft;
    }
    LONG filled = PacketStreamWait(stream);
    if (filled < 0) {
        return stream->bytesLeft;   // cancelled: the stream has failed
    }
    LONG ahead = -1;
    LONG filePosition = Seek(stream->fileHandle, 0, OFFSET_CURRENT);
    LONG size;
    if (filePosition >= 0 && ExamineSize(stream->fileHandle, &size) && size >= 0) {
        LONG current = (LONG)((ULONG)filePosition - (ULONG)filled - (ULONG)stream->bytesLeft + stream->skip);
        ahead = (current >= 0 && size > current) ? size - current : 0;
    }
    // The packet goes back as though it had just arrived.
    PacketStreamRequeue(stream);
    return ahead;
}
