// dos of the stand-in: file handles on real files served by the file system
// handler, locks and volume information, the task's secondary error, the
// Retry/Cancel requester, dos objects, and the faults a test can inject.
#include "host/dos/dos_internal.h"

#include "host/starters.h"
#include "platform/lists.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>

namespace host::dos {
namespace {

// Builds a dos.library from plain functions over real host files and registers it with exec.
// StartDos fills a vector table, starts the handler and adds the library; StopDos undoes this in
// an order that leaves nothing pointing at freed memory. OpenHandle and NewLock enter each handle
// and lock in the shared State(), and the calls that take one look it up there before following
// its pointer. Reads travel as packets to the handler, or go straight to the file when the handle
// has no port. One mutex guards the shared state and is not recursive, so it is released before
// calling a helper that takes it. Failures leave their number in the calling process through
// SetError.
constexpr LONG ST_USERDIR = 2;
constexpr LONG ST_FILE = -3;
constexpr LONG ID_VALIDATED = 82;
constexpr LONG ID_DOS_DISK = 0x444F5300;

// The defaults of DosFaults::faultErrorNumber.
constexpr LONG kSeekFault = ERROR_SEEK_ERROR;
constexpr LONG kExamineFault = ERROR_ACTION_NOT_KNOWN;
constexpr LONG kDupLockFault = ERROR_ACTION_NOT_KNOWN;
constexpr LONG kInfoFault = ERROR_NOT_A_DOS_DISK;

// Set by StartDos and null again after StopDos. OpenHandle copies it into fh_Type, where null
// means that reads bypass the handler.
struct MsgPort* g_handlerPort = nullptr;

// Whether a fault is on; if so, leaves its error number as IoErr.
bool Injected(bool DosFaults::*which, LONG fallback)
{
    DosState& dos = State();
    LONG error;
    {
        std::lock_guard<std::mutex> lock(dos.mutex);
        if (!(dos.faults.*which))
            return false;
        // A test's own number wins; 0 selects the fallback. With failInfo on and no number set,
        // DosInfo therefore leaves ERROR_NOT_A_DOS_DISK.
        error = dos.faults.faultErrorNumber != 0 ? dos.faults.faultErrorNumber : fallback;
    }
    SetError(error);
    return true;
}

// Whether this Seek is the nth since the faults were set, and that one is to
// fail; if so, leaves the fault's error number as IoErr.
bool NthSeekFails()
{
    DosState& dos = State();
    LONG error;
    {
        std::lock_guard<std::mutex> lock(dos.mutex);
        // Counted even when no nth fault is set. The comparison is for equality, so just one seek
        // fails: with failSeekNumber 3, calls one and two pass, the third fails and the fourth
        // passes again.
        ++dos.seeksSinceFaults;
        if (dos.faults.failSeekNumber == 0 || dos.seeksSinceFaults != dos.faults.failSeekNumber)
            return false;
        error = dos.faults.faultErrorNumber != 0 ? dos.faults.faultErrorNumber : kSeekFault;
    }
    SetError(error);
    return true;
}

// Looks the address up in the set without dereferencing it, so a lock that is not registered gives
// null. The record stays owned by the set until DosUnLock.
LockRecord* LockOf(BPTR lock)
{
    auto* record = static_cast<LockRecord*>(BADDR(lock));
    DosState& dos = State();
    std::lock_guard<std::mutex> guard(dos.mutex);
    return dos.locks.count(record) != 0 ? record : nullptr;
}

// A lock is only a remembered path: nothing is held open on the host, and the path is looked up
// afresh when the lock is examined. DosUnLock or StopDos deletes the record.
BPTR NewLock(const std::string& path)
{
    auto* record = new LockRecord{path};
    DosState& dos = State();
    std::lock_guard<std::mutex> guard(dos.mutex);
    dos.locks.insert(record);
    return MKBADDR(record);
}

// Copies the last part of the path, cut to fit and always terminated. Without a slash find_last_of
// gives npos, and npos + 1 wraps to 0, so the whole path is taken. The size must be at least 1, or
// size - 1 would wrap.
void CopyName(char* to, std::size_t size, const std::string& path)
{
    std::string name = path.substr(path.find_last_of('/') + 1);
    std::size_t length = std::min(name.size(), size - 1);
    std::memcpy(to, name.data(), length);
    to[length] = '\0';
}

// Takes the mutex itself to fetch the block size, so callers must not hold it. The whole block is
// cleared first, which leaves the fields not set here at zero.
void FillFileInfo(struct FileInfoBlock* fib, const struct stat& info, const std::string& path)
{
    DosState& dos = State();
    LONG blockSize;
    {
        std::lock_guard<std::mutex> guard(dos.mutex);
        blockSize = dos.blockSize;
    }
    std::memset(fib, 0, sizeof *fib);
    bool directory = S_ISDIR(info.st_mode);
    fib->fib_DirEntryType = directory ? ST_USERDIR : ST_FILE;
    fib->fib_EntryType = fib->fib_DirEntryType;
    CopyName(fib->fib_FileName, sizeof fib->fib_FileName, path);
    // The field is a signed 32-bit number, so a larger file is reported as 0x7FFFFFFF bytes rather
    // than as a negative size.
    fib->fib_Size = directory ? 0 : static_cast<LONG>(std::min<long long>(info.st_size, 0x7FFFFFFF));
    // Rounds up to whole blocks: 1000 bytes in blocks of 512 give (1000 + 511) / 512 = 2. A block
    // size of 0 or less gives 0 blocks instead of a division by zero.
    fib->fib_NumBlocks = blockSize > 0 ? (fib->fib_Size + blockSize - 1) / blockSize : 0;
    // The platform counts days from 1 January 1978.
    long long seconds = static_cast<long long>(info.st_mtime) - 252460800LL;
    // A file older than the platform's first day is dated to that day, as the fields below would
    // otherwise turn negative.
    if (seconds < 0)
        seconds = 0;
    // Splits into days, minutes of the day and ticks of 1/50 second. 90061 seconds give day 1,
    // then 3661 / 60 = 61 minutes, then 1 left-over second = 50 ticks.
    fib->fib_Date.ds_Days = static_cast<LONG>(seconds / 86400);
    fib->fib_Date.ds_Minute = static_cast<LONG>(seconds % 86400 / 60);
    fib->fib_Date.ds_Tick = static_cast<LONG>(seconds % 60 * 50);
}

// Opens a real file as a dos handle, with or without the handler behind it.
BPTR OpenHandle(CONST_STRPTR name, bool withHandler)
{
    if (name == nullptr || *name == '\0') {
        SetError(ERROR_OBJECT_NOT_FOUND);
        return 0;
    }
    struct stat info;
    if (stat(name, &info) != 0) {
        SetError(DosErrorFromHost(errno, FileAccess::Read));
        return 0;
    }
    // Must be tested before the open, because the host lets a directory be opened read-only and
    // the failure would then show up only at the first read.
    if (S_ISDIR(info.st_mode)) {
        SetError(ERROR_OBJECT_WRONG_TYPE);
        return 0;
    }
    int fd = open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        SetError(DosErrorFromHost(errno, FileAccess::Read));
        return 0;
    }
    auto file = std::make_shared<OpenFile>();
    file->fd = fd;
    file->path = name;
    auto* handle = new FileHandle{};
    // DosRead chooses its route by this field: a port means packets, null means reading in place.
    handle->fh_Type = withHandler ? g_handlerPort : nullptr;
    // The file's address serves as a key: DosRead sends it as the packet's first argument, and the
    // references map leads from it back to the file. Both maps are filled under one lock here and
    // emptied together in DosClose.
    handle->fh_Arg1 = reinterpret_cast<SIPTR>(file.get());
    DosState& dos = State();
    std::lock_guard<std::mutex> guard(dos.mutex);
    dos.handles.emplace(handle, file);
    dos.references.emplace(handle->fh_Arg1, file);
    return MKBADDR(handle);
}

// Sends one packet to the handler and waits for it on the task's own port.
void DoPacket(struct MsgPort* handler, struct StandardPacket* packet)
{
    struct Library* exec = ExecLib();
    struct MsgPort* reply = &Me()->pr_MsgPort;
    // Message and packet point at each other, the message through its node name and the packet
    // through dp_Link, so that either can be found from the other.
    packet->sp_Msg.mn_Node.ln_Name = reinterpret_cast<char*>(&packet->sp_Pkt);
    packet->sp_Msg.mn_Length = sizeof *packet;
    packet->sp_Pkt.dp_Link = &packet->sp_Msg;
    packet->sp_Pkt.dp_Port = reply;
    LIBCALL(exec, PutMsg, handler, &packet->sp_Msg);
    for (;;) {
        LIBCALL(exec, WaitPort, reply);
        struct Message* message;
        while ((message = LIBCALL(exec, GetMsg, reply)) != nullptr) {
            // Compares addresses, so another message arriving on the port does not end the wait.
            if (message == &packet->sp_Msg)
                return;
        }
    }
}

// ------------------------------------------------------------ the library's vectors

struct Library* DosOpenLib(struct Library* base)
{
    ++base->lib_OpenCnt;
    return base;
}

// The count never drops below zero here. The 0 tells the caller that there is no segment list to
// unload.
BPTR DosCloseLib(struct Library* base)
{
    if (base->lib_OpenCnt > 0)
        --base->lib_OpenCnt;
    return 0;
}

BPTR DosExpungeLib(struct Library*)
{
    return 0;   // stays until the Platform stops
}

IPTR DosReservedLib()
{
    return 0;
}

BPTR DosOpen(struct Library*, CONST_STRPTR name, LONG accessMode)
{
    if (accessMode != MODE_OLDFILE) {
        SetError(ERROR_ACTION_NOT_KNOWN);   // the stand-in reads only
        return 0;
    }
    return OpenHandle(name, true);
}

// Closing 0 succeeds and leaves IoErr alone. A handle not in the map is refused without being
// dereferenced. The host file closes when the last shared pointer to it goes, so a read in
// progress that got its pointer from FileOf keeps it open.
LONG DosClose(struct Library*, BPTR file)
{
    if (file == 0)
        return TRUE;
    auto* handle = static_cast<struct FileHandle*>(BADDR(file));
    DosState& dos = State();
    bool known = false;
    {
        std::lock_guard<std::mutex> guard(dos.mutex);
        auto found = dos.handles.find(handle);
        if (found != dos.handles.end()) {
            // The key is read from the handle, so this has to wait until the lookup has shown the
            // handle to be a live one.
            dos.references.erase(handle->fh_Arg1);
            dos.handles.erase(found);
            known = true;
        }
    }
    if (!known) {
        SetError(ERROR_OBJECT_NOT_FOUND);
        return FALSE;
    }
    delete handle;
    return TRUE;
}

// Returns the bytes read, 0 at the end of the file, or -1 with IoErr set. A successful read leaves
// the earlier IoErr as it was.
LONG DosRead(struct Library*, BPTR file, APTR buffer, LONG length)
{
    auto openFile = FileOf(file);
    if (openFile == nullptr) {
        SetError(ERROR_OBJECT_NOT_FOUND);
        return -1;
    }
    auto* handle = static_cast<struct FileHandle*>(BADDR(file));
    if (handle->fh_Type == nullptr) {
        // No handler to ask: read the file in place.
        if (length < 0) {
            SetError(ERROR_BAD_NUMBER);
            return -1;
        }
        std::lock_guard<std::mutex> guard(openFile->mutex);
        // pread takes the offset as an argument and leaves the host's own file offset unused. The
        // position lives in the OpenFile, where DosSeek changes it under the same mutex, and moves
        // only after a read that succeeded.
        ssize_t got = pread(openFile->fd, buffer, static_cast<std::size_t>(length), openFile->position);
        if (got < 0) {
            LONG error = DosErrorFromHost(errno, FileAccess::Read);
            // Should the host's errno translate to 0, a substitute is stored, so that -1 never
            // comes with an IoErr of no error.
            SetError(error != 0 ? error : ERROR_SEEK_ERROR);
            return -1;
        }
        openFile->position += got;
        return static_cast<LONG>(got);
    }
    struct StandardPacket packet { };
    packet.sp_Pkt.dp_Type = ACTION_READ;
    packet.sp_Pkt.dp_Arg1 = handle->fh_Arg1;
    packet.sp_Pkt.dp_Arg2 = reinterpret_cast<SIPTR>(buffer);
    packet.sp_Pkt.dp_Arg3 = length;
    DoPacket(handle->fh_Type, &packet);
    // The handler's error comes back in the packet and is copied here into the caller's own IoErr.
    if (packet.sp_Pkt.dp_Res1 < 0)
        SetError(static_cast<LONG>(packet.sp_Pkt.dp_Res2));
    return static_cast<LONG>(packet.sp_Pkt.dp_Res1);
}

// Returns the position before the move, not the new one, or -1 on failure with the position
// unchanged. In a 100-byte file at position 40, OFFSET_END with -10 moves to 90 and returns 40.
LONG DosSeek(struct Library*, BPTR file, LONG position, LONG mode)
{
    auto openFile = FileOf(file);
    if (openFile == nullptr) {
        SetError(ERROR_OBJECT_NOT_FOUND);
        return -1;
    }
    // The first test short-circuits the second, so seeks failed by failSeek do not advance the
    // count for the nth seek. Nor do seeks on an unknown handle, which have returned already.
    if (Injected(&DosFaults::failSeek, kSeekFault) || NthSeekFails())
        return -1;
    std::unique_lock<std::mutex> guard(openFile->mutex);
    struct stat info;
    if (fstat(openFile->fd, &info) != 0) {
        guard.unlock();
        SetError(ERROR_SEEK_ERROR);
        return -1;
    }
    long long previous = openFile->position;
    // 64-bit, so adding a 32-bit offset cannot overflow before the range check below.
    long long target;
    switch (mode) {
    case OFFSET_BEGINNING:
        target = position;
        break;
    case OFFSET_CURRENT:
        target = previous + position;
        break;
    case OFFSET_END:
        target = static_cast<long long>(info.st_size) + position;
        break;
    default:
        // An unknown mode becomes an impossible target and takes the same error path as a seek out
        // of range.
        target = -1;
        break;
    }
    // A target equal to the size is allowed: it is the end of the file, where the next read gives
    // 0.
    if (target < 0 || target > static_cast<long long>(info.st_size) || target > 0x7FFFFFFF) {
        guard.unlock();
        SetError(ERROR_SEEK_ERROR);
        return -1;
    }
    openFile->position = target;
    return static_cast<LONG>(previous);
}

LONG DosIoErr(struct Library*)
{
    return Me()->pr_Result2;
}

// Returns the old value, so a caller can save IoErr and put it back around other calls.
LONG DosSetIoErr(struct Library*, LONG result)
{
    struct Process* me = Me();
    LONG previous = me->pr_Result2;
    me->pr_Result2 = result;
    return previous;
}

// The responder is copied out and called with the mutex released, so it may itself use functions
// that lock the state. The report is counted whether or not a responder is set.
LONG DosErrorReport(struct Library*, LONG code, LONG type, IPTR arg1, struct MsgPort*)
{
    ErrorReportResponder responder;
    {
        DosState& dos = State();
        std::lock_guard<std::mutex> guard(dos.mutex);
        ++dos.errorReports;
        responder = dos.responder;
    }
    return responder ? responder(code, type, arg1) : 1;   // Cancel
}

// The access mode is ignored: shared and exclusive locks are alike, and one path can be locked
// many times. The path must exist now, but nothing keeps it in place afterwards.
BPTR DosLock(struct Library*, CONST_STRPTR name, LONG)
{
    struct stat info;
    if (name == nullptr) {
        SetError(ERROR_OBJECT_NOT_FOUND);
        return 0;
    }
    if (stat(name, &info) != 0) {
        SetError(DosErrorFromHost(errno, FileAccess::Read));
        return 0;
    }
    return NewLock(name);
}

// The erase decides who deletes: of two calls with the same lock, only the one that removed it
// from the set goes on to the delete.
void DosUnLock(struct Library*, BPTR lock)
{
    if (lock == 0)
        return;
    auto* record = static_cast<LockRecord*>(BADDR(lock));
    DosState& dos = State();
    {
        std::lock_guard<std::mutex> guard(dos.mutex);
        if (dos.locks.erase(record) == 0)
            return;   // not a lock of ours: left alone
    }
    delete record;
}

// The new lock copies the path the file was opened by, so it outlives the handle and must be
// unlocked on its own.
BPTR DosDupLockFromFH(struct Library*, BPTR file)
{
    auto openFile = FileOf(file);
    if (openFile == nullptr) {
        SetError(ERROR_OBJECT_NOT_FOUND);
        return 0;
    }
    if (Injected(&DosFaults::failDupLockFromFH, kDupLockFault))
        return 0;
    return NewLock(openFile->path);
}

// Lock 0 is accepted without a lookup; any other must be registered. The fault is tested before
// the mutex is taken because Injected locks it too.
LONG DosInfo(struct Library*, BPTR lock, struct InfoData* parameterBlock)
{
    if (parameterBlock == nullptr || (lock != 0 && LockOf(lock) == nullptr)) {
        SetError(ERROR_OBJECT_NOT_FOUND);
        return FALSE;
    }
    if (Injected(&DosFaults::failInfo, kInfoFault))
        return FALSE;
    DosState& dos = State();
    std::lock_guard<std::mutex> guard(dos.mutex);
    std::memset(parameterBlock, 0, sizeof *parameterBlock);
    parameterBlock->id_DiskState = ID_VALIDATED;
    // Fixed figures, not the host's disk: 1048576 blocks, half of them used. At the default 512
    // bytes a block that is 536870912 bytes in all.
    parameterBlock->id_NumBlocks = 1 << 20;
    parameterBlock->id_NumBlocksUsed = 1 << 19;
    parameterBlock->id_BytesPerBlock = dos.blockSize;
    parameterBlock->id_DiskType = ID_DOS_DISK;
    return TRUE;
}

// Examines the open descriptor rather than the path, so it still works after the file has been
// renamed or removed. Only the name comes from the path.
LONG DosExamineFH(struct Library*, BPTR file, struct FileInfoBlock* fib)
{
    auto openFile = FileOf(file);
    if (openFile == nullptr || fib == nullptr) {
        SetError(ERROR_OBJECT_NOT_FOUND);
        return FALSE;
    }
    if (Injected(&DosFaults::failExamineFH, kExamineFault))
        return FALSE;
    struct stat info;
    if (fstat(openFile->fd, &info) != 0) {
        SetError(ERROR_OBJECT_NOT_FOUND);
        return FALSE;
    }
    FillFileInfo(fib, info, openFile->path);
    DosState& dos = State();
    std::lock_guard<std::mutex> lock(dos.mutex);
    // Replaces the size alone, after the block has been filled: fib_NumBlocks still follows the
    // real size. 0 means no override, so an examined size of 0 cannot be injected this way.
    if (dos.faults.examinedSize != 0)
        fib->fib_Size = dos.faults.examinedSize;
    return TRUE;
}

LONG DosGetVar(struct Library*, CONST_STRPTR name, STRPTR buffer, LONG size, ULONG flags)
{
    return GetVariable(name, buffer, size, flags);
}

// The tags are ignored. Objects come zeroed from AllocVec, which remembers their size, so
// DosFreeDosObject can free them without looking at the type.
APTR DosAllocDosObject(struct Library*, ULONG type, const struct TagItem*)
{
    ULONG size;
    switch (type) {
    case DOS_RDARGS:
        size = sizeof(struct RDArgs);
        break;
    case DOS_FIB:
        size = sizeof(struct FileInfoBlock);
        break;
    case DOS_STDPKT:
        size = sizeof(struct StandardPacket);
        break;
    default:
        SetError(ERROR_ACTION_NOT_KNOWN);
        return nullptr;
    }
    APTR object = LIBCALL(ExecLib(), AllocVec, size, MEMF_PUBLIC | MEMF_CLEAR);
    if (object == nullptr) {
        SetError(ERROR_NO_FREE_STORE);
        return nullptr;
    }
    // A packet needs the same links between message and packet that DoPacket makes, so it is
    // handed out with them in place.
    if (type == DOS_STDPKT) {
        auto* packet = static_cast<struct StandardPacket*>(object);
        packet->sp_Msg.mn_Node.ln_Name = reinterpret_cast<char*>(&packet->sp_Pkt);
        packet->sp_Pkt.dp_Link = &packet->sp_Msg;
    }
    return object;
}

void DosFreeDosObject(struct Library*, ULONG, APTR ptr)
{
    LIBCALL(ExecLib(), FreeVec, ptr);
}

struct RDArgs* DosReadArgs(struct Library*, CONST_STRPTR argTemplate, IPTR* array, struct RDArgs* args)
{
    return ParseArgs(argTemplate, array, args);
}

void DosFreeArgs(struct Library*, struct RDArgs* args)
{
    FreeParse(args);
}

// Looks the path up anew, so a file gone since the lock was made gives an error. The faults for
// DosExamineFH, its size override included, do not apply here.
LONG DosExamine(struct Library*, BPTR lock, struct FileInfoBlock* fib)
{
    LockRecord* record = LockOf(lock);
    struct stat info;
    // The order matters: the record is checked before its path is used.
    if (record == nullptr || fib == nullptr || stat(record->path.c_str(), &info) != 0) {
        SetError(ERROR_OBJECT_NOT_FOUND);
        return FALSE;
    }
    FillFileInfo(fib, info, record->path);
    return TRUE;
}

// Entry casts the function types away, so a wrong signature would go unnoticed in the table. This
// compares each function with its declared vector type while compiling; every name in DOS_VECTORS
// needs a function here called Dos plus that name.
#define HOST_DOS_CHECK(name, n, ret, params) static_assert(std::is_same_v<decltype(&Dos##name), FN_##name*>, #name);
DOS_VECTORS(HOST_DOS_CHECK)
#undef HOST_DOS_CHECK
static_assert(std::is_same_v<decltype(&DosOpenLib), FN_LibOpen*>);
static_assert(std::is_same_v<decltype(&DosCloseLib), FN_LibClose*>);
static_assert(std::is_same_v<decltype(&DosExpungeLib), FN_LibExpunge*>);
static_assert(std::is_same_v<decltype(&DosReservedLib), FN_LibReserved*>);

// The highest vector: numbers follow the platform's offsets, with gaps.
#define HOST_DOS_MAX(name, n, ret, params) , n
// Each entry of DOS_VECTORS expands to a comma and its number, which makes one list for std::max.
// A new, higher vector thus enlarges the table by itself.
constexpr int kDosVectors = std::max({LVO_LibReserved DOS_VECTORS(HOST_DOS_MAX)});
#undef HOST_DOS_MAX

template <typename F>
APTR Entry(F* function)
{
    return reinterpret_cast<APTR>(function);
}

// The array MakeLibrary reads: a format marker in word 0, vector n in word n, and the end marker
// after the highest, hence kDosVectors + 2 words. Numbers without a function keep the null they
// are initialised with.
struct DosTable {
    APTR words[kDosVectors + 2] = {};
    DosTable()
    {
        words[0] = reinterpret_cast<APTR>(static_cast<IPTR>(FUNCARRAY_32BIT_NATIVE));
        words[LVO_LibOpen] = Entry(&DosOpenLib);
        words[LVO_LibClose] = Entry(&DosCloseLib);
        words[LVO_LibExpunge] = Entry(&DosExpungeLib);
        words[LVO_LibReserved] = Entry(&DosReservedLib);
// The assertion keeps an entry from landing on the end marker or beyond the array.
#define HOST_DOS_ENTRY(name, n, ret, params)                          \
    static_assert(n <= kDosVectors, "dos vectors are numbered 1..n"); \
    words[n] = Entry(&Dos##name);
        DOS_VECTORS(HOST_DOS_ENTRY)
#undef HOST_DOS_ENTRY
        words[kDosVectors + 1] = reinterpret_cast<APTR>(static_cast<IPTR>(FUNCARRAY_END));
    }
};

// The caller must hold the mutex. Leaves handles, locks, variables and envDir alone; StartDos and
// StopDos deal with those they need to.
void ResetState(DosState& dos)
{
    dos.faults = DosFaults{};
    dos.readsSinceFaults = 0;
    dos.seeksSinceFaults = 0;
    dos.readPackets = 0;
    dos.blockSize = 512;
    dos.responder = nullptr;
    dos.errorReports = 0;
}

// AddLibrary comes last, so the handler port and dos.base are in place before anyone can find the
// library by name.
void StartDos(const BootOptions& options)
{
    DosState& dos = State();
    {
        std::lock_guard<std::mutex> guard(dos.mutex);
        ResetState(dos);
        dos.envDir = options.envDir;
    }
    // Static, so it is built at the first start and used again by later ones.
    static const DosTable table;
    struct Library* exec = ExecLib();
    struct Library* base = LIBCALL(exec, MakeLibrary, table.words, nullptr, nullptr, sizeof(struct Library), 0);
    if (base == nullptr) {
        std::fprintf(stderr, "dos: no memory for dos.library\n");
        std::abort();
    }
    // The library's node keeps pointers to these strings, so they must outlive this function.
    static char name[] = "dos.library";
    static char idString[] = "dos 50.1 (stand-in)\r\n";
    base->lib_Node.ln_Name = name;
    base->lib_Version = 50;
    base->lib_Revision = 1;
    base->lib_IdString = idString;
    g_handlerPort = StartHandler();
    dos.base = base;
    LIBCALL(exec, AddLibrary, base);
}

// Needs a StartDos before it, as it uses dos.base unchecked. The handler stops first, so that it
// is no longer serving packets when the handles and files go.
void StopDos()
{
    DosState& dos = State();
    StopHandler();
    g_handlerPort = nullptr;
    struct Library* exec = ExecLib();
    LIBCALL(exec, Remove, &dos.base->lib_Node);
    // The vectors lie below the base, so the allocation begins lib_NegSize bytes before it. With
    // 600 bytes below and 40 from the base up, 640 bytes are freed from base - 600.
    LIBCALL(exec, FreeMem, reinterpret_cast<UBYTE*>(dos.base) - dos.base->lib_NegSize,
            dos.base->lib_NegSize + dos.base->lib_PosSize);
    std::lock_guard<std::mutex> guard(dos.mutex);
    dos.base = nullptr;
    // Handles and locks that callers left open are deleted here. Each file's descriptor closes
    // once the last shared pointer to it is dropped.
    for (auto& [handle, file] : dos.handles)
        delete handle;
    dos.handles.clear();
    dos.references.clear();
    for (const LockRecord* lock : dos.locks)
        delete lock;
    dos.locks.clear();
    dos.ownArgs.clear();   // their memory went with exec's
    ResetState(dos);
    dos.variables.clear();
    dos.envDir.clear();
}

}   // namespace

const detail::LibraryStarter kStarter{"dos.library", &StartDos, &StopDos};

// The object owns its descriptor. It is held by shared pointers, so this runs when the last user
// lets go, which may be after DosClose.
OpenFile::~OpenFile()
{
    if (fd >= 0)
        close(fd);
}

// Orders names without regard to case: "Env" and "ENV" are neither less than the other, so a map
// with this order treats them as one key. The cast is needed because tolower is undefined for
// negative characters.
bool NameLess::operator()(const std::string& a, const std::string& b) const
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
}

// Created at the first call and never destroyed, so it stays usable while other static objects are
// being torn down at exit.
DosState& State()
{
    static DosState* state = new DosState;
    return *state;
}

// FindTask with null gives the calling task. The cast holds only if that task is a full process,
// so callers must run on one.
struct Process* Me()
{
    return reinterpret_cast<struct Process*>(LIBCALL(ExecLib(), FindTask, nullptr));
}

// The number belongs to the calling process, so it needs no mutex and one process cannot overwrite
// another's.
void SetError(LONG error)
{
    Me()->pr_Result2 = error;
}

// Searches by address before anything is dereferenced; 0 and unregistered handles give null. The
// shared pointer returned keeps the file open even if the handle is closed meanwhile.
std::shared_ptr<OpenFile> FileOf(BPTR file)
{
    if (file == 0)
        return nullptr;
    auto* handle = static_cast<const struct FileHandle*>(BADDR(file));
    DosState& dos = State();
    std::lock_guard<std::mutex> guard(dos.mutex);
    auto found = dos.handles.find(handle);
    return found == dos.handles.end() ? nullptr : found->second;
}

}   // namespace host::dos

namespace host {

using namespace host::dos;

BPTR OpenFile(const std::string& path, bool withHandler)
{
    return OpenHandle(path.c_str(), withHandler);
}

// Drops DosClose's result, so a handle that is not open goes unreported except in IoErr.
void CloseFile(BPTR handle)
{
    DosClose(State().base, handle);
}

// Shows in both id_BytesPerBlock and the block counts of examined files. Lasts until the next
// start or stop puts back 512.
void SetBlockSize(LONG bytesPerBlock)
{
    DosState& dos = State();
    std::lock_guard<std::mutex> guard(dos.mutex);
    dos.blockSize = bytesPerBlock;
}

// Replaces the whole set, so faults not named in the new one are switched off. Restarting the
// counters makes the nth seek count from this call.
void SetDosFaults(const DosFaults& faults)
{
    DosState& dos = State();
    std::lock_guard<std::mutex> guard(dos.mutex);
    dos.faults = faults;
    dos.readsSinceFaults = 0;
    dos.seeksSinceFaults = 0;
}

void ClearDosFaults()
{
    SetDosFaults(DosFaults{});
}

// Runs on across SetDosFaults and returns to 0 only at a start or stop, so a test should compare
// the counts before and after.
long ReadPacketCount()
{
    DosState& dos = State();
    std::lock_guard<std::mutex> guard(dos.mutex);
    return dos.readPackets;
}

// An empty responder brings back the default answer, Cancel.
void SetErrorReportResponder(ErrorReportResponder responder)
{
    DosState& dos = State();
    std::lock_guard<std::mutex> guard(dos.mutex);
    dos.responder = std::move(responder);
}

long ErrorReportCount()
{
    DosState& dos = State();
    std::lock_guard<std::mutex> guard(dos.mutex);
    return dos.errorReports;
}

}   // namespace host
