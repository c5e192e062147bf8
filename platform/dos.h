// dos: packets, file handles, locks and volume information, argument parsing,
// environment variables, error numbers.
#ifndef PLATFORM_DOS_H
#define PLATFORM_DOS_H

#include "platform/exec.h"

PLATFORM_PACK_BEGIN

struct DosPacket {
    struct Message* dp_Link;
    struct MsgPort* dp_Port;
    SIPTR dp_Type;
    SIPTR dp_Res1;
    SIPTR dp_Res2;
    SIPTR dp_Arg1;
    SIPTR dp_Arg2;
    SIPTR dp_Arg3;
    SIPTR dp_Arg4;
    SIPTR dp_Arg5;
    SIPTR dp_Arg6;
    SIPTR dp_Arg7;
};

struct StandardPacket {
    struct Message sp_Msg;
    struct DosPacket sp_Pkt;
};

struct FileHandle {
    struct Message* fh_Link;
    struct MsgPort* fh_Port;
    struct MsgPort* fh_Type;   // the file system handler's port, or null
    SIPTR fh_Buf;
    SIPTR fh_Pos;
    SIPTR fh_End;
    SIPTR fh_Func1;
    SIPTR fh_Func2;
    SIPTR fh_Func3;
    SIPTR fh_Arg1;             // the handler's own reference to the open file
    SIPTR fh_Arg2;
};

struct InfoData {
    LONG id_NumSoftErrors;
    LONG id_UnitNumber;
    LONG id_DiskState;
    LONG id_NumBlocks;
    LONG id_NumBlocksUsed;
    LONG id_BytesPerBlock;
    LONG id_DiskType;
    BPTR id_VolumeNode;
    LONG id_InUse;
};

struct DateStamp {
    LONG ds_Days;
    LONG ds_Minute;
    LONG ds_Tick;
};

struct FileInfoBlock {
    LONG fib_DiskKey;
    LONG fib_DirEntryType;
    char fib_FileName[108];
    LONG fib_Protection;
    LONG fib_EntryType;
    LONG fib_Size;
    LONG fib_NumBlocks;
    struct DateStamp fib_Date;
    char fib_Comment[80];
    UWORD fib_OwnerUID;
    UWORD fib_OwnerGID;
    char fib_Reserved[32];
};

struct CSource {
    char* CS_Buffer;
    LONG CS_Length;
    LONG CS_CurChr;
};

struct RDArgs {
    struct CSource RDA_Source;
    IPTR RDA_DAList;
    char* RDA_Buffer;
    LONG RDA_BufSiz;
    char* RDA_ExtHelp;
    LONG RDA_Flags;
};

// A process is a task with a port and the dos fields; pr_Result2 is IoErr.
struct Process {
    struct Task pr_Task;
    struct MsgPort pr_MsgPort;
    LONG pr_Result2;
};

PLATFORM_PACK_END

#if PLATFORM_32BIT
static_assert(sizeof(struct DosPacket) == 48, "DosPacket");
static_assert(sizeof(struct StandardPacket) == 68, "StandardPacket");
#endif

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
#define ERROR_OBJECT_NOT_FOUND 205
#define ERROR_ACTION_NOT_KNOWN 209
#define ERROR_OBJECT_WRONG_TYPE 212
#define ERROR_SEEK_ERROR 219
#define ERROR_NOT_A_DOS_DISK 225
#define ERROR_NO_MORE_ENTRIES 232

#endif
