// dos: packets, file handles, locks and volume information, argument parsing,
// environment variables, error numbers.
#ifndef PLATFORM_DOS_H
#define PLATFORM_DOS_H

#include "platform/exec.h"

// Lays out the structures shared with dos and its file system handlers, and names the constants
// passed to its calls. A request to a handler travels as a packet attached to an exec message,
// sent to the port found in the file handle, and its results come back in the same packet. The
// other structures carry volume and file details, argument parsing and the process itself. Packing
// keeps the platform's two-byte alignment, and on 32-bit builds the checks at the end fix each
// offset and size.
PLATFORM_PACK_BEGIN

struct DosPacket {
    // Points back to the message that carries the packet; the message's node name points to the
    // packet in turn. Both links must be set before sending.
    struct Message* dp_Link;
    struct MsgPort* dp_Port;
    SIPTR dp_Type;
    // The primary result, with the error code for IoErr in dp_Res2 beside it.
    SIPTR dp_Res1;
    SIPTR dp_Res2;
    // The arguments are pointer-sized because their meaning changes with dp_Type. ACTION_READ
    // takes the handle's fh_Arg1, the buffer's address and the length in the first three.
    SIPTR dp_Arg1;
    SIPTR dp_Arg2;
    SIPTR dp_Arg3;
    SIPTR dp_Arg4;
    SIPTR dp_Arg5;
    SIPTR dp_Arg6;
    SIPTR dp_Arg7;
};

// Keeps message and packet in one allocation; being adjacent does not link them, so the two
// pointers still have to be set.
struct StandardPacket {
    struct Message sp_Msg;
    struct DosPacket sp_Pkt;
};

struct FileHandle {
    struct Message* fh_Link;
    struct MsgPort* fh_Port;
    struct MsgPort* fh_Type;   // the file system handler's port, or null
    // This field and the next two belong to dos's own buffering. Packets sent straight to the
    // handler bypass that buffer, so mixing them with buffered calls can lose track of the
    // position.
    SIPTR fh_Buf;
    SIPTR fh_Pos;
    SIPTR fh_End;
    SIPTR fh_Func1;
    SIPTR fh_Func2;
    SIPTR fh_Func3;
    SIPTR fh_Arg1;   // the handler's own reference to the open file
    SIPTR fh_Arg2;
    SIPTR fh_BufSize;
    SIPTR fh_OrigBuf;
};

struct InfoData {
    LONG id_NumSoftErrors;
    LONG id_UnitNumber;
    LONG id_DiskState;
    // Counts blocks, not bytes. Widen before multiplying: 4194304 blocks of 512 bytes are
    // 2147483648, one more than a LONG holds.
    LONG id_NumBlocks;
    LONG id_NumBlocksUsed;
    LONG id_BytesPerBlock;
    LONG id_DiskType;
    BPTR id_VolumeNode;
    LONG id_InUse;
};

// Days count from 1 January 1978, minutes from midnight, and ticks are fiftieths of a second
// within the minute, so 1.5 seconds are 75.
struct DateStamp {
    LONG ds_Days;
    LONG ds_Minute;
    LONG ds_Tick;
};

struct FileInfoBlock {
    LONG fib_DiskKey;
    // Positive for a directory, negative for a file.
    LONG fib_DirEntryType;
    char fib_FileName[108];
    LONG fib_Protection;
    LONG fib_EntryType;
    // A signed 32-bit byte count, which cannot express sizes of 2 GiB or more.
    LONG fib_Size;
    LONG fib_NumBlocks;
    struct DateStamp fib_Date;
    char fib_Comment[80];
    UWORD fib_OwnerUID;
    UWORD fib_OwnerGID;
    char fib_Reserved[32];
};

// A string being read: CS_CurChr is the index of the next character in a buffer of CS_Length
// bytes.
struct CSource {
    char* CS_Buffer;
    LONG CS_Length;
    LONG CS_CurChr;
};

struct RDArgs {
    // With a buffer set here, ReadArgs parses that text instead of the input stream; the text
    // should end in a newline.
    struct CSource RDA_Source;
    // Dos's own record of what it allocated, which FreeArgs uses; it must start as zero.
    IPTR RDA_DAList;
    char* RDA_Buffer;
    LONG RDA_BufSiz;
    char* RDA_ExtHelp;
    LONG RDA_Flags;
};

// A process is a task with a port and the dos fields; pr_Result2 is IoErr.
struct Process {
    // Must stay first: a process's Task pointer, as FindTask returns it, is also the pointer to
    // its Process.
    struct Task pr_Task;
    struct MsgPort pr_MsgPort;
    // Fills the gap after the port, which ends at 126, so that the longwords below start at 128.
    WORD pr_Pad;
    BPTR pr_SegList;
    LONG pr_StackSize;
    APTR pr_GlobVec;
    LONG pr_TaskNum;
    BPTR pr_StackBase;
    LONG pr_Result2;
    BPTR pr_CurrentDir;
    BPTR pr_CIS;
    BPTR pr_COS;
    APTR pr_ConsoleTask;
    APTR pr_FileSystemTask;
    // Zero when the process was not started from a shell.
    BPTR pr_CLI;
    APTR pr_ReturnAddr;
    APTR pr_PktWait;
    // Decides where dos shows its requesters; -1 suppresses them, so that errors return to the
    // caller at once.
    APTR pr_WindowPtr;
    BPTR pr_HomeDir;
    LONG pr_Flags;
    void (*pr_ExitCode)(void);
    LONG pr_ExitData;
    char* pr_Arguments;
    struct MinList pr_LocalVars;
    ULONG pr_ShellPrivate;
    BPTR pr_CES;
};

// Ends the packing opened above the first structure, so that it does not reach into files that
// include this one.
PLATFORM_PACK_END

// Packet types
#define ACTION_READ 82
#define ACTION_WRITE 87

// Open modes
#define MODE_OLDFILE 1005
#define MODE_NEWFILE 1006
#define SHARED_LOCK -2
#define ACCESS_READ -2

// Seek modes
#define OFFSET_BEGINNING -1
#define OFFSET_CURRENT 0
#define OFFSET_END 1

// ErrorReport
#define REPORT_STREAM 0
#define REPORT_TASK 1
#define REPORT_LOCK 2
#define REPORT_VOLUME 3

// GetVar flags
#define GVF_GLOBAL_ONLY 0x100
#define GVF_LOCAL_ONLY 0x200
#define GVF_BINARY_VAR 0x400
#define GVF_DONT_NULL_TERM 0x800

// AllocDosObject types
#define DOS_FILEHANDLE 0
#define DOS_EXALLCONTROL 1
#define DOS_FIB 2
#define DOS_STDPKT 3
#define DOS_CLI 4
#define DOS_RDARGS 5

// RDArgs flags
#define RDAF_STDIN 1
#define RDAF_NOALLOC 2
#define RDAF_NOPROMPT 4

// Error numbers
#define ERROR_NO_FREE_STORE 103
#define ERROR_BAD_TEMPLATE 114
#define ERROR_BAD_NUMBER 115
#define ERROR_REQUIRED_ARG_MISSING 116
#define ERROR_KEY_NEEDS_ARG 117
#define ERROR_TOO_MANY_ARGS 118
#define ERROR_LINE_TOO_LONG 120
#define ERROR_OBJECT_IN_USE 202
#define ERROR_OBJECT_EXISTS 203
#define ERROR_OBJECT_NOT_FOUND 205
#define ERROR_ACTION_NOT_KNOWN 209
#define ERROR_INVALID_COMPONENT_NAME 210
#define ERROR_OBJECT_WRONG_TYPE 212
#define ERROR_DISK_NOT_VALIDATED 213
#define ERROR_DISK_WRITE_PROTECTED 214
#define ERROR_RENAME_ACROSS_DEVICES 215
#define ERROR_DIRECTORY_NOT_EMPTY 216
#define ERROR_TOO_MANY_LEVELS 217
#define ERROR_DEVICE_NOT_MOUNTED 218
#define ERROR_SEEK_ERROR 219
#define ERROR_DISK_FULL 221
#define ERROR_DELETE_PROTECTED 222
#define ERROR_WRITE_PROTECTED 223
#define ERROR_READ_PROTECTED 224
#define ERROR_NOT_A_DOS_DISK 225
#define ERROR_NO_DISK 226
#define ERROR_NO_MORE_ENTRIES 232

#if PLATFORM_32BIT
// Where the platform has each field.
PLATFORM_AT(DosPacket, dp_Link, 0);
PLATFORM_AT(DosPacket, dp_Port, 4);
PLATFORM_AT(DosPacket, dp_Type, 8);
PLATFORM_AT(DosPacket, dp_Res1, 12);
PLATFORM_AT(DosPacket, dp_Res2, 16);
PLATFORM_AT(DosPacket, dp_Arg1, 20);
PLATFORM_AT(DosPacket, dp_Arg2, 24);
PLATFORM_AT(DosPacket, dp_Arg3, 28);
PLATFORM_AT(DosPacket, dp_Arg4, 32);
PLATFORM_AT(DosPacket, dp_Arg5, 36);
PLATFORM_AT(DosPacket, dp_Arg6, 40);
PLATFORM_AT(DosPacket, dp_Arg7, 44);
// Twelve four-byte slots. On a 64-bit build the pointers and SIPTR fields widen, which is why
// these checks are for 32-bit only.
PLATFORM_SIZE(DosPacket, 48);
PLATFORM_AT(StandardPacket, sp_Msg, 0);
// The packet starts right after the 20-byte message, and 20 + 48 gives the total of 68.
PLATFORM_AT(StandardPacket, sp_Pkt, 20);
PLATFORM_SIZE(StandardPacket, 68);
PLATFORM_AT(FileHandle, fh_Link, 0);
PLATFORM_AT(FileHandle, fh_Port, 4);
PLATFORM_AT(FileHandle, fh_Type, 8);
PLATFORM_AT(FileHandle, fh_Buf, 12);
PLATFORM_AT(FileHandle, fh_Pos, 16);
PLATFORM_AT(FileHandle, fh_End, 20);
PLATFORM_AT(FileHandle, fh_Func1, 24);
PLATFORM_AT(FileHandle, fh_Func2, 28);
PLATFORM_AT(FileHandle, fh_Func3, 32);
PLATFORM_AT(FileHandle, fh_Arg1, 36);
PLATFORM_AT(FileHandle, fh_Arg2, 40);
PLATFORM_AT(FileHandle, fh_BufSize, 44);
PLATFORM_AT(FileHandle, fh_OrigBuf, 48);
PLATFORM_SIZE(FileHandle, 52);
PLATFORM_AT(InfoData, id_NumSoftErrors, 0);
PLATFORM_AT(InfoData, id_UnitNumber, 4);
PLATFORM_AT(InfoData, id_DiskState, 8);
PLATFORM_AT(InfoData, id_NumBlocks, 12);
PLATFORM_AT(InfoData, id_NumBlocksUsed, 16);
PLATFORM_AT(InfoData, id_BytesPerBlock, 20);
PLATFORM_AT(InfoData, id_DiskType, 24);
PLATFORM_AT(InfoData, id_VolumeNode, 28);
PLATFORM_AT(InfoData, id_InUse, 32);
PLATFORM_SIZE(InfoData, 36);
PLATFORM_AT(DateStamp, ds_Days, 0);
PLATFORM_AT(DateStamp, ds_Minute, 4);
PLATFORM_AT(DateStamp, ds_Tick, 8);
PLATFORM_SIZE(DateStamp, 12);
PLATFORM_AT(FileInfoBlock, fib_DiskKey, 0);
PLATFORM_AT(FileInfoBlock, fib_DirEntryType, 4);
PLATFORM_AT(FileInfoBlock, fib_FileName, 8);
// The 108-byte name starts at 8 and so ends at 116.
PLATFORM_AT(FileInfoBlock, fib_Protection, 116);
PLATFORM_AT(FileInfoBlock, fib_EntryType, 120);
PLATFORM_AT(FileInfoBlock, fib_Size, 124);
PLATFORM_AT(FileInfoBlock, fib_NumBlocks, 128);
PLATFORM_AT(FileInfoBlock, fib_Date, 132);
PLATFORM_AT(FileInfoBlock, fib_Comment, 144);
// The date ends at 132 + 12 = 144, and the 80-byte comment after it at 224.
PLATFORM_AT(FileInfoBlock, fib_OwnerUID, 224);
PLATFORM_AT(FileInfoBlock, fib_OwnerGID, 226);
PLATFORM_AT(FileInfoBlock, fib_Reserved, 228);
PLATFORM_SIZE(FileInfoBlock, 260);
PLATFORM_AT(CSource, CS_Buffer, 0);
PLATFORM_AT(CSource, CS_Length, 4);
PLATFORM_AT(CSource, CS_CurChr, 8);
PLATFORM_SIZE(CSource, 12);
PLATFORM_AT(RDArgs, RDA_Source, 0);
PLATFORM_AT(RDArgs, RDA_DAList, 12);
PLATFORM_AT(RDArgs, RDA_Buffer, 16);
PLATFORM_AT(RDArgs, RDA_BufSiz, 20);
PLATFORM_AT(RDArgs, RDA_ExtHelp, 24);
PLATFORM_AT(RDArgs, RDA_Flags, 28);
PLATFORM_SIZE(RDArgs, 32);
PLATFORM_AT(Process, pr_Task, 0);
PLATFORM_AT(Process, pr_MsgPort, 92);
// Task and port take 92 + 34 bytes. 126 is not a multiple of four, so this offset depends on the
// two-byte packing.
PLATFORM_AT(Process, pr_Pad, 126);
PLATFORM_AT(Process, pr_SegList, 128);
PLATFORM_AT(Process, pr_StackSize, 132);
PLATFORM_AT(Process, pr_GlobVec, 136);
PLATFORM_AT(Process, pr_TaskNum, 140);
PLATFORM_AT(Process, pr_StackBase, 144);
PLATFORM_AT(Process, pr_Result2, 148);
PLATFORM_AT(Process, pr_CurrentDir, 152);
PLATFORM_AT(Process, pr_CIS, 156);
PLATFORM_AT(Process, pr_COS, 160);
PLATFORM_AT(Process, pr_ConsoleTask, 164);
PLATFORM_AT(Process, pr_FileSystemTask, 168);
PLATFORM_AT(Process, pr_CLI, 172);
PLATFORM_AT(Process, pr_ReturnAddr, 176);
PLATFORM_AT(Process, pr_PktWait, 180);
PLATFORM_AT(Process, pr_WindowPtr, 184);
PLATFORM_AT(Process, pr_HomeDir, 188);
PLATFORM_AT(Process, pr_Flags, 192);
PLATFORM_AT(Process, pr_ExitCode, 196);
PLATFORM_AT(Process, pr_ExitData, 200);
PLATFORM_AT(Process, pr_Arguments, 204);
PLATFORM_AT(Process, pr_LocalVars, 208);
// The list header before it is three pointers, 12 bytes from 208.
PLATFORM_AT(Process, pr_ShellPrivate, 220);
PLATFORM_AT(Process, pr_CES, 224);
PLATFORM_SIZE(Process, 228);
#endif

#endif
