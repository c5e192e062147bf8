// The vectors of every library, in order, and the type of each function.
// This table is our own numbering: the contract between the system and the
// stand-in platform. Every library function receives its library base first.
// Vectors 1 to 4 of every library are Open, Close, Expunge and a reserved one.
#ifndef PLATFORM_VECTORS_H
#define PLATFORM_VECTORS_H

#include "platform/datatypes.h"
#include "platform/dos.h"

struct NewScreen;

// Standard vectors
#define LVO_LibOpen 1
#define LVO_LibClose 2
#define LVO_LibExpunge 3
#define LVO_LibReserved 4
typedef struct Library* FN_LibOpen(struct Library* libBase);
typedef BPTR FN_LibClose(struct Library* libBase);
typedef BPTR FN_LibExpunge(struct Library* libBase);
typedef IPTR FN_LibReserved(void);

// Library initialisation routine of RTF_PPC libraries (MakeLibrary, InitResident)
typedef struct Library* FN_LibInit(struct Library* base, BPTR segList, struct ExecBase* sysBase);

// The vectors of one library: X(name, vector, return type, parameters after the base)
#define EXEC_VECTORS(X)                                                                    \
    X(AllocMem, 5, APTR, (ULONG byteSize, ULONG requirements))                             \
    X(FreeMem, 6, void, (APTR memoryBlock, ULONG byteSize))                                \
    X(AllocVec, 7, APTR, (ULONG byteSize, ULONG requirements))                             \
    X(FreeVec, 8, void, (APTR memoryBlock))                                                \
    X(CreatePool, 9, APTR, (ULONG requirements, ULONG puddleSize, ULONG threshSize))       \
    X(DeletePool, 10, void, (APTR poolHeader))                                             \
    X(AllocPooled, 11, APTR, (APTR poolHeader, ULONG memSize))                             \
    X(FreePooled, 12, void, (APTR poolHeader, APTR memory, ULONG memSize))                 \
    X(CopyMem, 13, void, (CONST_APTR source, APTR dest, ULONG size))                       \
    X(FindTask, 14, struct Task*, (CONST_STRPTR name))                                     \
    X(Wait, 15, ULONG, (ULONG signalSet))                                                  \
    X(Signal, 16, void, (struct Task * task, ULONG signalSet))                             \
    X(SetSignal, 17, ULONG, (ULONG newSignals, ULONG signalSet))                           \
    X(AllocSignal, 18, LONG, (LONG signalNum))                                             \
    X(FreeSignal, 19, void, (LONG signalNum))                                              \
    X(PutMsg, 20, void, (struct MsgPort * port, struct Message * message))                 \
    X(GetMsg, 21, struct Message*, (struct MsgPort * port))                                \
    X(ReplyMsg, 22, void, (struct Message * message))                                      \
    X(WaitPort, 23, struct Message*, (struct MsgPort * port))                              \
    X(CreateMsgPort, 24, struct MsgPort*, ())                                              \
    X(DeleteMsgPort, 25, void, (struct MsgPort * port))                                    \
    X(InitSemaphore, 26, void, (struct SignalSemaphore * sigSem))                          \
    X(ObtainSemaphore, 27, void, (struct SignalSemaphore * sigSem))                        \
    X(ReleaseSemaphore, 28, void, (struct SignalSemaphore * sigSem))                       \
    X(AttemptSemaphore, 29, ULONG, (struct SignalSemaphore * sigSem))                      \
    X(AddHead, 30, void, (struct List * list, struct Node * node))                         \
    X(AddTail, 31, void, (struct List * list, struct Node * node))                         \
    X(Remove, 32, void, (struct Node * node))                                              \
    X(RemHead, 33, struct Node*, (struct List * list))                                     \
    X(RemTail, 34, struct Node*, (struct List * list))                                     \
    X(FindName, 35, struct Node*, (struct List * list, CONST_STRPTR name))                 \
    X(MakeLibrary, 36, struct Library*,                                                    \
      (CONST_APTR vectors, CONST_APTR structure, FN_LibInit * init, ULONG dataSize, BPTR segList)) \
    X(InitResident, 37, APTR, (const struct Resident* resident, BPTR segList))             \
    X(AddLibrary, 38, void, (struct Library * library))                                    \
    X(RemLibrary, 39, BPTR, (struct Library * library))                                    \
    X(OpenLibrary, 40, struct Library*, (CONST_STRPTR libName, ULONG version))             \
    X(CloseLibrary, 41, void, (struct Library * library))                                  \
    X(Forbid, 42, void, ())                                                                \
    X(Permit, 43, void, ())

#define DOS_VECTORS(X)                                                                     \
    X(Open, 5, BPTR, (CONST_STRPTR name, LONG accessMode))                                 \
    X(Close, 6, LONG, (BPTR file))                                                         \
    X(Read, 7, LONG, (BPTR file, APTR buffer, LONG length))                                \
    X(Seek, 8, LONG, (BPTR file, LONG position, LONG mode))                                \
    X(IoErr, 9, LONG, ())                                                                  \
    X(SetIoErr, 10, LONG, (LONG result))                                                   \
    X(ErrorReport, 11, LONG, (LONG code, LONG type, IPTR arg1, struct MsgPort * device))   \
    X(Lock, 12, BPTR, (CONST_STRPTR name, LONG type))                                      \
    X(UnLock, 13, void, (BPTR lock))                                                       \
    X(DupLockFromFH, 14, BPTR, (BPTR file))                                                \
    X(Info, 15, LONG, (BPTR lock, struct InfoData * parameterBlock))                       \
    X(ExamineFH, 16, LONG, (BPTR file, struct FileInfoBlock * fib))                        \
    X(GetVar, 17, LONG, (CONST_STRPTR name, STRPTR buffer, LONG size, ULONG flags))        \
    X(AllocDosObject, 18, APTR, (ULONG type, const struct TagItem* tags))                  \
    X(FreeDosObject, 19, void, (ULONG type, APTR ptr))                                     \
    X(ReadArgs, 20, struct RDArgs*, (CONST_STRPTR arg_template, IPTR * array, struct RDArgs * args)) \
    X(FreeArgs, 21, void, (struct RDArgs * args))                                          \
    X(Examine, 22, LONG, (BPTR lock, struct FileInfoBlock * fib))

#define INTUITION_VECTORS(X)                                                               \
    X(MakeClass, 5, struct IClass*,                                                        \
      (ClassID classID, ClassID superClassID, struct IClass * superClassPtr, ULONG instanceSize, ULONG flags)) \
    X(AddClass, 6, void, (struct IClass * classPtr))                                       \
    X(RemoveClass, 7, void, (struct IClass * classPtr))                                    \
    X(FreeClass, 8, LONG, (struct IClass * classPtr))                                      \
    X(NewObjectA, 9, APTR, (struct IClass * classPtr, ClassID classID, const struct TagItem* tagList)) \
    X(DisposeObject, 10, void, (APTR object))                                              \
    X(SetAttrsA, 11, ULONG, (APTR object, const struct TagItem* tagList))                  \
    X(GetAttr, 12, ULONG, (ULONG attrID, Object * object, IPTR * storagePtr))              \
    X(ObtainGIRPort, 13, struct RastPort*, (struct GadgetInfo * gInfo))                    \
    X(ReleaseGIRPort, 14, void, (struct RastPort * rp))                                    \
    X(OpenScreenTagList, 15, struct Screen*, (const struct NewScreen* newScreen, const struct TagItem* tagList)) \
    X(CloseScreen, 16, LONG, (struct Screen * screen))

#define UTILITY_VECTORS(X)                                                                 \
    X(GetTagData, 5, IPTR, (Tag tagValue, IPTR defaultVal, const struct TagItem* tagList)) \
    X(FindTagItem, 6, struct TagItem*, (Tag tagVal, const struct TagItem* tagList))        \
    X(NextTagItem, 7, struct TagItem*, (struct TagItem * *tagListPtr))                     \
    X(Stricmp, 8, LONG, (CONST_STRPTR string1, CONST_STRPTR string2))                      \
    X(Strnicmp, 9, LONG, (CONST_STRPTR string1, CONST_STRPTR string2, LONG length))        \
    X(CallHookPkt, 10, IPTR, (struct Hook * hook, APTR object, APTR paramPacket))

#define GRAPHICS_VECTORS(X) \
    X(GetBitMapAttr, 5, ULONG, (const struct BitMap* bm, ULONG attrnum))

#define DATATYPES_VECTORS(X)                                                               \
    X(NewDTObjectA, 5, Object*, (APTR name, const struct TagItem* attrs))                  \
    X(DisposeDTObject, 6, void, (Object * o))                                              \
    X(SetDTAttrsA, 7, ULONG, (Object * o, struct Window * win, struct Requester * req, const struct TagItem* attrs)) \
    X(GetDTAttrsA, 8, ULONG, (Object * o, const struct TagItem* attrs))

// Every datatype class library (the system itself, picture.datatype)
#define CLASSLIB_VECTORS(X) \
    X(ObtainEngine, 5, struct IClass*, ())

// The vector numbers, LVO_<name>, and the function types, FN_<name>, whose
// first parameter is the library base.
#define PLATFORM_DECLARE_VECTOR(name, n, ret, params) enum { LVO_##name = n };
#define PLATFORM_ADD_BASE(...) (struct Library * libBase __VA_OPT__(, ) __VA_ARGS__)
#define PLATFORM_DECLARE_TYPE(name, n, ret, params) typedef ret FN_##name PLATFORM_ADD_BASE params;
#define PLATFORM_DECLARE(name, n, ret, params) \
    PLATFORM_DECLARE_VECTOR(name, n, ret, params) PLATFORM_DECLARE_TYPE(name, n, ret, params)
#define PLATFORM_EXPAND(...) __VA_ARGS__

EXEC_VECTORS(PLATFORM_DECLARE)
DOS_VECTORS(PLATFORM_DECLARE)
INTUITION_VECTORS(PLATFORM_DECLARE)
UTILITY_VECTORS(PLATFORM_DECLARE)
GRAPHICS_VECTORS(PLATFORM_DECLARE)
DATATYPES_VECTORS(PLATFORM_DECLARE)
CLASSLIB_VECTORS(PLATFORM_DECLARE)

// The function behind vector n of a library.
static inline APTR LibVectorFunction(const void* base, int n)
{
    const struct LibVector* vector =
        (const struct LibVector*)((const UBYTE*)base - n * LIB_VECTSIZE);
    return vector->lv_Function;
}

// Calls a library function through its vector: LIBCALL(base, AllocVec, size, flags).
#define LIBCALL(base, name, ...) \
    (((FN_##name*)LibVectorFunction((base), LVO_##name))((struct Library*)(base) __VA_OPT__(, ) __VA_ARGS__))

#endif
