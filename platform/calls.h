// The call layer: one inline function per platform call, each a jump through
// its library's vector. The bases are the globals of the loaded library.
#ifndef PLATFORM_CALLS_H
#define PLATFORM_CALLS_H

#include "platform/vectors.h"

// Lets callers write platform calls as plain functions: each wrapper names the base its call
// belongs to, and LIBCALL passes the arguments on through that base. The wrappers hold no state
// and check nothing, so the base must be set before the first call. In the class library LibInit
// sets SysBase, and LibOpen then uses the exec calls to obtain the other bases. Being static
// inline, the wrappers can be included by many sources without clashing at link time.
extern struct ExecBase* SysBase;
// LibOpen fills this base and the four below only after all six libraries have opened, and
// CloseClassLibraries sets them back to null. Calls through them are valid only in between.
extern struct Library* DOSBase;
extern struct Library* GfxBase;
extern struct Library* IntuitionBase;
extern struct Library* UtilityBase;
extern struct Library* DataTypesBase;

// SysBase

static inline APTR AllocMem(ULONG byteSize, ULONG requirements)
{
    return LIBCALL(SysBase, AllocMem, byteSize, requirements);
}

// Exec keeps no record of the size, so it must be the one allocated. FreeLibraryBlock therefore
// adds the negative and positive sizes and starts from the block's true beginning, below the base.
static inline void FreeMem(APTR memoryBlock, ULONG byteSize)
{
    LIBCALL(SysBase, FreeMem, memoryBlock, byteSize);
}

// The block remembers its own size; it must go back through FreeVec, not FreeMem.
static inline APTR AllocVec(ULONG byteSize, ULONG requirements)
{
    return LIBCALL(SysBase, AllocVec, byteSize, requirements);
}

static inline void FreeVec(APTR memoryBlock)
{
    LIBCALL(SysBase, FreeVec, memoryBlock);
}

// Requests larger than threshSize get a puddle of their own; threshSize must not exceed
// puddleSize.
static inline APTR CreatePool(ULONG requirements, ULONG puddleSize, ULONG threshSize)
{
    return LIBCALL(SysBase, CreatePool, requirements, puddleSize, threshSize);
}

// Releases everything still allocated from the pool, so pointers into it die here.
static inline void DeletePool(APTR poolHeader)
{
    LIBCALL(SysBase, DeletePool, poolHeader);
}

// A pool has no lock of its own; tasks that share one must arrange their own exclusion.
static inline APTR AllocPooled(APTR poolHeader, ULONG memSize)
{
    return LIBCALL(SysBase, AllocPooled, poolHeader, memSize);
}

// The size must match the one given to AllocPooled.
static inline void FreePooled(APTR poolHeader, APTR memory, ULONG memSize)
{
    LIBCALL(SysBase, FreePooled, poolHeader, memory, memSize);
}

// Source comes first, the reverse of memcpy, and the two areas must not overlap.
static inline void CopyMem(CONST_APTR source, APTR dest, ULONG size)
{
    LIBCALL(SysBase, CopyMem, source, dest, size);
}

// A null name returns the calling task.
static inline struct Task* FindTask(CONST_STRPTR name)
{
    return LIBCALL(SysBase, FindTask, name);
}

// Returns those signals of the set that arrived and clears them. Several may come at once, so test
// each bit.
static inline ULONG Wait(ULONG signalSet)
{
    return LIBCALL(SysBase, Wait, signalSet);
}

static inline void Signal(struct Task* task, ULONG signalSet)
{
    LIBCALL(SysBase, Signal, task, signalSet);
}

// Changes only the bits in signalSet and returns the old state: (0, 0) just reads, (0, mask)
// clears the mask.
static inline ULONG SetSignal(ULONG newSignals, ULONG signalSet)
{
    return LIBCALL(SysBase, SetSignal, newSignals, signalSet);
}

// Pass -1 for any free signal; -1 comes back when none is left. The result is a bit number, so 5
// stands for the mask 1 << 5, or 32.
static inline LONG AllocSignal(LONG signalNum)
{
    return LIBCALL(SysBase, AllocSignal, signalNum);
}

// Signals belong to a task, so the one that allocated the number must free it.
static inline void FreeSignal(LONG signalNum)
{
    LIBCALL(SysBase, FreeSignal, signalNum);
}

// The message is linked into the port, not copied; the sender must leave it alone until it is
// replied.
static inline void PutMsg(struct MsgPort* port, struct Message* message)
{
    LIBCALL(SysBase, PutMsg, port, message);
}

// Does not wait: null means the port is empty. One signal can stand for several messages, so loop
// until null.
static inline struct Message* GetMsg(struct MsgPort* port)
{
    return LIBCALL(SysBase, GetMsg, port);
}

// After this the message belongs to its sender again and may already be gone.
static inline void ReplyMsg(struct Message* message)
{
    LIBCALL(SysBase, ReplyMsg, message);
}

// Returns the first message without removing it; GetMsg must still take it off the port.
static inline struct Message* WaitPort(struct MsgPort* port)
{
    return LIBCALL(SysBase, WaitPort, port);
}

static inline struct MsgPort* CreateMsgPort()
{
    return LIBCALL(SysBase, CreateMsgPort);
}

// Must run in the task that created the port, whose signal it frees, with no messages left queued.
static inline void DeleteMsgPort(struct MsgPort* port)
{
    LIBCALL(SysBase, DeleteMsgPort, port);
}

// Needed once before the first obtain; LibInit does it before the library can be opened.
static inline void InitSemaphore(struct SignalSemaphore* sigSem)
{
    LIBCALL(SysBase, InitSemaphore, sigSem);
}

// Nests within one task, and each obtain needs its own release.
static inline void ObtainSemaphore(struct SignalSemaphore* sigSem)
{
    LIBCALL(SysBase, ObtainSemaphore, sigSem);
}

static inline void ReleaseSemaphore(struct SignalSemaphore* sigSem)
{
    LIBCALL(SysBase, ReleaseSemaphore, sigSem);
}

// Returns 0 at once if another task holds the semaphore; release it only after a nonzero result.
static inline ULONG AttemptSemaphore(struct SignalSemaphore* sigSem)
{
    return LIBCALL(SysBase, AttemptSemaphore, sigSem);
}

static inline void AddHead(struct List* list, struct Node* node)
{
    LIBCALL(SysBase, AddHead, list, node);
}

static inline void AddTail(struct List* list, struct Node* node)
{
    LIBCALL(SysBase, AddTail, list, node);
}

// Takes the node out through its own links, so it must be in a list. LibExpunge does this before
// it frees the memory holding the node.
static inline void Remove(struct Node* node)
{
    LIBCALL(SysBase, Remove, node);
}

// Returns null for an empty list.
static inline struct Node* RemHead(struct List* list)
{
    return LIBCALL(SysBase, RemHead, list);
}

static inline struct Node* RemTail(struct List* list)
{
    return LIBCALL(SysBase, RemTail, list);
}

static inline struct Node* FindName(struct List* list, CONST_STRPTR name)
{
    return LIBCALL(SysBase, FindName, list, name);
}

// Returns what the init routine returns. When LibInit refuses, it has already freed the block, and
// the null result leaves nothing to release.
static inline struct Library* MakeLibrary(CONST_APTR vectors, CONST_APTR structure, FN_LibInit* init, ULONG dataSize,
                                          BPTR segList)
{
    return LIBCALL(SysBase, MakeLibrary, vectors, structure, init, dataSize, segList);
}

static inline APTR InitResident(const struct Resident* resident, BPTR segList)
{
    return LIBCALL(SysBase, InitResident, resident, segList);
}

static inline void AddLibrary(struct Library* library)
{
    LIBCALL(SysBase, AddLibrary, library);
}

// Runs the library's expunge vector. LibExpunge answers 0 when it only notes the request,
// otherwise the segment list for the caller to unload.
static inline BPTR RemLibrary(struct Library* library)
{
    return LIBCALL(SysBase, RemLibrary, library);
}

// The version is a minimum. Null means failure; each success needs one CloseLibrary.
static inline struct Library* OpenLibrary(CONST_STRPTR libName, ULONG version)
{
    return LIBCALL(SysBase, OpenLibrary, libName, version);
}

static inline void CloseLibrary(struct Library* library)
{
    LIBCALL(SysBase, CloseLibrary, library);
}

// Nests with Permit. A Wait inside the pair lets other tasks run until it returns.
static inline void Forbid()
{
    LIBCALL(SysBase, Forbid);
}

static inline void Permit()
{
    LIBCALL(SysBase, Permit);
}

// DOSBase

static inline BPTR Open(CONST_STRPTR name, LONG accessMode)
{
    // Gives 0 on failure, with the reason in IoErr.
    return LIBCALL(DOSBase, Open, name, accessMode);
}

static inline LONG Close(BPTR file)
{
    return LIBCALL(DOSBase, Close, file);
}

// Returns the bytes read, 0 at the end of the file and -1 on failure.
static inline LONG Read(BPTR file, APTR buffer, LONG length)
{
    return LIBCALL(DOSBase, Read, file, buffer, length);
}

// Returns the old position, or -1 on failure. To size a 100-byte file, seek to OFFSET_END and then
// to OFFSET_BEGINNING: the second call returns 100.
static inline LONG Seek(BPTR file, LONG position, LONG mode)
{
    return LIBCALL(DOSBase, Seek, file, position, mode);
}

// Fetch the code before another dos call replaces it.
static inline LONG IoErr()
{
    return LIBCALL(DOSBase, IoErr);
}

static inline LONG SetIoErr(LONG result)
{
    return LIBCALL(DOSBase, SetIoErr, result);
}

// The type decides what arg1 holds, such as a file handle for REPORT_STREAM or a lock for
// REPORT_LOCK.
static inline LONG ErrorReport(LONG code, LONG type, IPTR arg1, struct MsgPort* device)
{
    return LIBCALL(DOSBase, ErrorReport, code, type, arg1, device);
}

static inline BPTR Lock(CONST_STRPTR name, LONG type)
{
    return LIBCALL(DOSBase, Lock, name, type);
}

static inline void UnLock(BPTR lock)
{
    LIBCALL(DOSBase, UnLock, lock);
}

// The new lock is the caller's and needs its own UnLock.
static inline BPTR DupLockFromFH(BPTR file)
{
    return LIBCALL(DOSBase, DupLockFromFH, file);
}

static inline LONG Info(BPTR lock, struct InfoData* parameterBlock)
{
    return LIBCALL(DOSBase, Info, lock, parameterBlock);
}

// The block must be longword aligned; AllocDosObject with DOS_FIB provides one that is.
static inline LONG ExamineFH(BPTR file, struct FileInfoBlock* fib)
{
    return LIBCALL(DOSBase, ExamineFH, file, fib);
}

static inline LONG GetVar(CONST_STRPTR name, STRPTR buffer, LONG size, ULONG flags)
{
    return LIBCALL(DOSBase, GetVar, name, buffer, size, flags);
}

static inline APTR AllocDosObject(ULONG type, const struct TagItem* tags)
{
    return LIBCALL(DOSBase, AllocDosObject, type, tags);
}

// The type must be the one the object was allocated with.
static inline void FreeDosObject(ULONG type, APTR ptr)
{
    LIBCALL(DOSBase, FreeDosObject, type, ptr);
}

// Results in the array can point into memory held by the returned RDArgs, so call FreeArgs only
// after their last use.
static inline struct RDArgs* ReadArgs(CONST_STRPTR arg_template, IPTR* array, struct RDArgs* args)
{
    return LIBCALL(DOSBase, ReadArgs, arg_template, array, args);
}

static inline void FreeArgs(struct RDArgs* args)
{
    LIBCALL(DOSBase, FreeArgs, args);
}

static inline LONG Examine(BPTR lock, struct FileInfoBlock* fib)
{
    return LIBCALL(DOSBase, Examine, lock, fib);
}

// IntuitionBase

static inline struct IClass* MakeClass(ClassID classID, ClassID superClassID, struct IClass* superClassPtr,
                                       ULONG instanceSize, ULONG flags)
{
    // The superclass is given by name or by pointer; CreateClass passes the name and null. An
    // instance size of 0 adds no data to the superclass's objects.
    return LIBCALL(IntuitionBase, MakeClass, classID, superClassID, superClassPtr, instanceSize, flags);
}

// Makes the class findable by name, so CreateClass fills in the dispatcher and user data first.
static inline void AddClass(struct IClass* classPtr)
{
    LIBCALL(IntuitionBase, AddClass, classPtr);
}

static inline void RemoveClass(struct IClass* classPtr)
{
    LIBCALL(IntuitionBase, RemoveClass, classPtr);
}

// Returns FALSE while objects or subclasses remain. LibClose relies on this to keep the class and
// its code in place.
static inline LONG FreeClass(struct IClass* classPtr)
{
    return LIBCALL(IntuitionBase, FreeClass, classPtr);
}

// Takes a class pointer for a private class, or null and a name for a public one.
static inline APTR NewObjectA(struct IClass* classPtr, ClassID classID, const struct TagItem* tagList)
{
    return LIBCALL(IntuitionBase, NewObjectA, classPtr, classID, tagList);
}

static inline void DisposeObject(APTR object)
{
    LIBCALL(IntuitionBase, DisposeObject, object);
}

static inline ULONG SetAttrsA(APTR object, const struct TagItem* tagList)
{
    return LIBCALL(IntuitionBase, SetAttrsA, object, tagList);
}

static inline ULONG GetAttr(ULONG attrID, Object* object, IPTR* storagePtr)
{
    return LIBCALL(IntuitionBase, GetAttr, attrID, object, storagePtr);
}

// Can return null; a port obtained must be given back with ReleaseGIRPort.
static inline struct RastPort* ObtainGIRPort(struct GadgetInfo* gInfo)
{
    return LIBCALL(IntuitionBase, ObtainGIRPort, gInfo);
}

static inline void ReleaseGIRPort(struct RastPort* rp)
{
    LIBCALL(IntuitionBase, ReleaseGIRPort, rp);
}

static inline struct Screen* OpenScreenTagList(const struct NewScreen* newScreen, const struct TagItem* tagList)
{
    return LIBCALL(IntuitionBase, OpenScreenTagList, newScreen, tagList);
}

// Fails while windows are still open on the screen.
static inline LONG CloseScreen(struct Screen* screen)
{
    return LIBCALL(IntuitionBase, CloseScreen, screen);
}

// UtilityBase

static inline IPTR GetTagData(Tag tagValue, IPTR defaultVal, const struct TagItem* tagList)
{
    return LIBCALL(UtilityBase, GetTagData, tagValue, defaultVal, tagList);
}

static inline struct TagItem* FindTagItem(Tag tagVal, const struct TagItem* tagList)
{
    return LIBCALL(UtilityBase, FindTagItem, tagVal, tagList);
}

// Advances the pointer it is given, so pass the address of a copy of the list's start.
static inline struct TagItem* NextTagItem(struct TagItem** tagListPtr)
{
    return LIBCALL(UtilityBase, NextTagItem, tagListPtr);
}

static inline LONG Stricmp(CONST_STRPTR string1, CONST_STRPTR string2)
{
    return LIBCALL(UtilityBase, Stricmp, string1, string2);
}

static inline LONG Strnicmp(CONST_STRPTR string1, CONST_STRPTR string2, LONG length)
{
    return LIBCALL(UtilityBase, Strnicmp, string1, string2, length);
}

static inline IPTR CallHookPkt(struct Hook* hook, APTR object, APTR paramPacket)
{
    return LIBCALL(UtilityBase, CallHookPkt, hook, object, paramPacket);
}

// GfxBase

static inline ULONG GetBitMapAttr(const struct BitMap* bm, ULONG attrnum)
{
    return LIBCALL(GfxBase, GetBitMapAttr, bm, attrnum);
}

// DataTypesBase

static inline Object* NewDTObjectA(APTR name, const struct TagItem* attrs)
{
    // What the name argument means depends on the DTA_SourceType tag: a file name for DTST_FILE,
    // for example.
    return LIBCALL(DataTypesBase, NewDTObjectA, name, attrs);
}

static inline void DisposeDTObject(Object* o)
{
    LIBCALL(DataTypesBase, DisposeDTObject, o);
}

static inline ULONG SetDTAttrsA(Object* o, struct Window* win, struct Requester* req, const struct TagItem* attrs)
{
    return LIBCALL(DataTypesBase, SetDTAttrsA, o, win, req, attrs);
}

// Each tag's ti_Data is the address that receives the value; the result counts the attributes
// answered.
static inline ULONG GetDTAttrsA(Object* o, const struct TagItem* attrs)
{
    return LIBCALL(DataTypesBase, GetDTAttrsA, o, attrs);
}

#endif
