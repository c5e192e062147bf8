// The vectors of every library and the type of each function. Vector n lies
// at offset -6 * n from the base, the platform's own offsets; the registers
// of each call's arguments are in platform/registers.h. In the hosted form a
// function receives its library base first. Vectors 1 to 4 of every library
// are Open, Close, Expunge and a reserved one.
#ifndef PLATFORM_VECTORS_H
#define PLATFORM_VECTORS_H

#include "platform/datatypes.h"
#include "platform/dos.h"

// Turns one table of calls per library into vector numbers, function types and a single call
// syntax. The tables are expanded into an LVO_ constant and an FN_ type with the library base put
// in front, and LIBCALL joins the two by name. With PLATFORM_LIBRARY_OBJECT defined, a call stores
// its arguments and base in the register slots reached through r2 and passes on the vector's
// offset; otherwise it takes a function pointer from the vector and calls it with C arguments. The
// entry and gate macros cover the other direction, from register slots into a C function.
struct NewScreen;

// Standard vectors
#define LVO_LibOpen 1
#define LVO_LibClose 2
#define LVO_LibExpunge 3
#define LVO_LibReserved 4
// The four standard vectors are typed by hand, not through a table. Their two shapes, the base
// alone or no parameter, are the two that the PlatformEnter overloads accept.
typedef struct Library* FN_LibOpen(struct Library* libBase);
typedef BPTR FN_LibClose(struct Library* libBase);
typedef BPTR FN_LibExpunge(struct Library* libBase);
// Without a base parameter this type matches no PlatformCallOf specialisation, so LIBCALL cannot
// be used with it.
typedef IPTR FN_LibReserved(void);

// Library initialisation routine of RTF_PPC libraries (MakeLibrary, InitResident)
typedef struct Library* FN_LibInit(struct Library* base, BPTR segList, struct ExecBase* sysBase);

// The vectors of one library: X(name, vector, return type, parameters after the base)
#define EXEC_VECTORS(X)                                                                            \
    X(AllocMem, 33, APTR, (ULONG byteSize, ULONG requirements))                                    \
    X(FreeMem, 35, void, (APTR memoryBlock, ULONG byteSize))                                       \
    X(AllocVec, 114, APTR, (ULONG byteSize, ULONG requirements))                                   \
    X(FreeVec, 115, void, (APTR memoryBlock))                                                      \
    X(CreatePool, 116, APTR, (ULONG requirements, ULONG puddleSize, ULONG threshSize))             \
    X(DeletePool, 117, void, (APTR poolHeader))                                                    \
    X(AllocPooled, 118, APTR, (APTR poolHeader, ULONG memSize))                                    \
    X(FreePooled, 119, void, (APTR poolHeader, APTR memory, ULONG memSize))                        \
    X(CopyMem, 104, void, (CONST_APTR source, APTR dest, ULONG size))                              \
    X(FindTask, 49, struct Task*, (CONST_STRPTR name))                                             \
    X(Wait, 53, ULONG, (ULONG signalSet))                                                          \
    X(Signal, 54, void, (struct Task * task, ULONG signalSet))                                     \
    X(SetSignal, 51, ULONG, (ULONG newSignals, ULONG signalSet))                                   \
    X(AllocSignal, 55, LONG, (LONG signalNum))                                                     \
    X(FreeSignal, 56, void, (LONG signalNum))                                                      \
    X(PutMsg, 61, void, (struct MsgPort * port, struct Message * message))                         \
    X(GetMsg, 62, struct Message*, (struct MsgPort * port))                                        \
    X(ReplyMsg, 63, void, (struct Message * message))                                              \
    X(WaitPort, 64, struct Message*, (struct MsgPort * port))                                      \
    X(CreateMsgPort, 111, struct MsgPort*, ())                                                     \
    X(DeleteMsgPort, 112, void, (struct MsgPort * port))                                           \
    X(InitSemaphore, 93, void, (struct SignalSemaphore * sigSem))                                  \
    X(ObtainSemaphore, 94, void, (struct SignalSemaphore * sigSem))                                \
    X(ReleaseSemaphore, 95, void, (struct SignalSemaphore * sigSem))                               \
    X(AttemptSemaphore, 96, ULONG, (struct SignalSemaphore * sigSem))                              \
    X(AddHead, 40, void, (struct List * list, struct Node * node))                                 \
    X(AddTail, 41, void, (struct List * list, struct Node * node))                                 \
    X(Remove, 42, void, (struct Node * node))                                                      \
    X(RemHead, 43, struct Node*, (struct List * list))                                             \
    X(RemTail, 44, struct Node*, (struct List * list))                                             \
    X(FindName, 46, struct Node*, (struct List * list, CONST_STRPTR name))                         \
    X(MakeLibrary, 14, struct Library*,                                                            \
      (CONST_APTR vectors, CONST_APTR structure, FN_LibInit * init, ULONG dataSize, BPTR segList)) \
    X(InitResident, 17, APTR, (const struct Resident* resident, BPTR segList))                     \
    X(AddLibrary, 66, void, (struct Library * library))                                            \
    X(RemLibrary, 67, BPTR, (struct Library * library))                                            \
    X(OpenLibrary, 92, struct Library*, (CONST_STRPTR libName, ULONG version))                     \
    X(CloseLibrary, 69, void, (struct Library * library))                                          \
    X(Forbid, 22, void, ())                                                                        \
    X(Permit, 23, void, ())

// Each row keeps its parameter list in parentheses, so that the commas inside do not split the
// macro argument. Open, 5 becomes LVO_Open = 5, which is offset -30 from the base. In the library
// object a call also needs a REGS_ list of the same length before LIBCALL can use it.
#define DOS_VECTORS(X)                                                                                \
    X(Open, 5, BPTR, (CONST_STRPTR name, LONG accessMode))                                            \
    X(Close, 6, LONG, (BPTR file))                                                                    \
    X(Read, 7, LONG, (BPTR file, APTR buffer, LONG length))                                           \
    X(Seek, 11, LONG, (BPTR file, LONG position, LONG mode))                                          \
    X(IoErr, 22, LONG, ())                                                                            \
    X(SetIoErr, 77, LONG, (LONG result))                                                              \
    X(ErrorReport, 80, LONG, (LONG code, LONG type, IPTR arg1, struct MsgPort * device))              \
    X(Lock, 14, BPTR, (CONST_STRPTR name, LONG type))                                                 \
    X(UnLock, 15, void, (BPTR lock))                                                                  \
    X(DupLockFromFH, 62, BPTR, (BPTR file))                                                           \
    X(Info, 19, LONG, (BPTR lock, struct InfoData * parameterBlock))                                  \
    X(ExamineFH, 65, LONG, (BPTR file, struct FileInfoBlock * fib))                                   \
    X(GetVar, 151, LONG, (CONST_STRPTR name, STRPTR buffer, LONG size, ULONG flags))                  \
    X(AllocDosObject, 38, APTR, (ULONG type, const struct TagItem* tags))                             \
    X(FreeDosObject, 39, void, (ULONG type, APTR ptr))                                                \
    X(ReadArgs, 133, struct RDArgs*, (CONST_STRPTR arg_template, IPTR * array, struct RDArgs * args)) \
    X(FreeArgs, 143, void, (struct RDArgs * args))                                                    \
    X(Examine, 17, LONG, (BPTR lock, struct FileInfoBlock * fib))

// Rows may stand in any order and leave gaps, as each carries its own number. Number 93 is
// ObtainGIRPort here but InitSemaphore in exec's table, so a number has a meaning only together
// with the base of its own library.
#define INTUITION_VECTORS(X)                                                                                      \
    X(MakeClass, 113, struct IClass*,                                                                             \
      (ClassID classID, ClassID superClassID, struct IClass * superClassPtr, ULONG instanceSize, ULONG flags))    \
    X(AddClass, 114, void, (struct IClass * classPtr))                                                            \
    X(RemoveClass, 118, void, (struct IClass * classPtr))                                                         \
    X(FreeClass, 119, LONG, (struct IClass * classPtr))                                                           \
    X(NewObjectA, 106, APTR, (struct IClass * classPtr, ClassID classID, const struct TagItem* tagList))          \
    X(DisposeObject, 107, void, (APTR object))                                                                    \
    X(SetAttrsA, 108, ULONG, (APTR object, const struct TagItem* tagList))                                        \
    X(GetAttr, 109, ULONG, (ULONG attrID, Object * object, IPTR * storagePtr))                                    \
    X(ObtainGIRPort, 93, struct RastPort*, (struct GadgetInfo * gInfo))                                           \
    X(ReleaseGIRPort, 94, void, (struct RastPort * rp))                                                           \
    X(OpenScreenTagList, 102, struct Screen*, (const struct NewScreen* newScreen, const struct TagItem* tagList)) \
    X(CloseScreen, 11, LONG, (struct Screen * screen))

// NextTagItem takes the address of the caller's list pointer because it moves that pointer along;
// pass a copy if the start of the list is still needed.
#define UTILITY_VECTORS(X)                                                                 \
    X(GetTagData, 6, IPTR, (Tag tagValue, IPTR defaultVal, const struct TagItem* tagList)) \
    X(FindTagItem, 5, struct TagItem*, (Tag tagVal, const struct TagItem* tagList))        \
    X(NextTagItem, 8, struct TagItem*, (struct TagItem * *tagListPtr))                     \
    X(Stricmp, 27, LONG, (CONST_STRPTR string1, CONST_STRPTR string2))                     \
    X(Strnicmp, 28, LONG, (CONST_STRPTR string1, CONST_STRPTR string2, LONG length))       \
    X(CallHookPkt, 17, IPTR, (struct Hook * hook, APTR object, APTR paramPacket))

#define GRAPHICS_VECTORS(X) X(GetBitMapAttr, 160, ULONG, (const struct BitMap* bm, ULONG attrnum))

#define DATATYPES_VECTORS(X)                                                                                          \
    X(NewDTObjectA, 8, Object*, (APTR name, const struct TagItem* attrs))                                             \
    X(DisposeDTObject, 9, void, (Object * o))                                                                         \
    X(SetDTAttrsA, 10, ULONG, (Object * o, struct Window * win, struct Requester * req, const struct TagItem* attrs)) \
    X(GetDTAttrsA, 11, ULONG, (Object * o, const struct TagItem* attrs))

// Every datatype class library (the system itself, picture.datatype)
#define CLASSLIB_VECTORS(X) X(ObtainEngine, 5, struct IClass*, ())

// The vector numbers, LVO_<name>, and the function types, FN_<name>, whose
// first parameter is the library base.
#define PLATFORM_DECLARE_VECTOR(name, n, ret, params) enum { LVO_##name = n };
// __VA_OPT__ drops the comma when a call has no parameters of its own, so the () of IoErr gives
// just (struct Library * libBase).
#define PLATFORM_ADD_BASE(...) (struct Library * libBase __VA_OPT__(, ) __VA_ARGS__)
// The parentheses that come with params serve as those of the PLATFORM_ADD_BASE call, which is why
// none are written here. The Seek row gives typedef LONG FN_Seek(struct Library * libBase, BPTR
// file, LONG position, LONG mode).
#define PLATFORM_DECLARE_TYPE(name, n, ret, params) typedef ret FN_##name PLATFORM_ADD_BASE params;
#define PLATFORM_DECLARE(name, n, ret, params) \
    PLATFORM_DECLARE_VECTOR(name, n, ret, params) PLATFORM_DECLARE_TYPE(name, n, ret, params)
#define PLATFORM_EXPAND(...) __VA_ARGS__

// The enumerators and typedefs all land in one global scope, so a call name may occur in only one
// of these tables. The Lib prefix of the standard vectors keeps them apart from the Open and Close
// of dos.
EXEC_VECTORS(PLATFORM_DECLARE)
DOS_VECTORS(PLATFORM_DECLARE)
INTUITION_VECTORS(PLATFORM_DECLARE)
UTILITY_VECTORS(PLATFORM_DECLARE)
GRAPHICS_VECTORS(PLATFORM_DECLARE)
DATATYPES_VECTORS(PLATFORM_DECLARE)
CLASSLIB_VECTORS(PLATFORM_DECLARE)

#if defined(PLATFORM_LIBRARY_OBJECT)
// The library object: every call in the platform's own convention.
#include "platform/emul.h"
#include "platform/registers.h"

// While library code runs, r2 is the running task's emulation handle: its
// registers and its EmulCallDirectOS are reached through r2 itself.
template <int R>
static inline void EmulStore(ULONG value)
{
    // The slot of register R lies 4 * R bytes from r2, so register 8 is at byte 32. The "i"
    // constraint needs a compile-time constant, which is why R is a template parameter. The
    // volatile asm and the memory clobber keep the store ahead of the call that reads the slot.
    __asm__ volatile("stw %0,%1(2)" : : "r"(value), "i"(4 * R) : "memory");
}

// Load incoming registers before making any library call: an outgoing LIBCALL writes its own
// arguments and base into the same slots.
template <int R>
static inline ULONG EmulLoad(void)
{
    ULONG value;
    __asm__ volatile("lwz %0,%1(2)" : "=r"(value) : "i"(4 * R) : "memory");
    return value;
}

// The arguments and the base must already be in their slots, since the offset is the only thing
// handed over as a C argument.
static inline ULONG EmulCallOS(LONG offset)
{
    ULONG (*call)(LONG);
    // Byte 100 from r2 holds the address of EmulCallDirectOS, which is fetched anew for each call.
    __asm__ volatile("lwz %0,100(2)" : "=r"(call) : : "memory");
    return call(offset);
}

// Going through IPTR lets one cast serve pointers and integers alike. A signed value keeps its bit
// pattern: LONG -1 is stored as 0xFFFFFFFF. Pointers survive only because they are 32 bits wide on
// this target.
template <typename T>
static inline ULONG PlatformWord(T value)
{
    return (ULONG)(IPTR)value;
}

// The way back from PlatformWord: 0xFFFFFFFF becomes -1 for a LONG result and an address for a
// pointer result.
template <typename T>
struct PlatformResult {
    static inline T From(ULONG value) { return (T)(IPTR)value; }
};
// C++ allows a void function to return a void expression, so with this specialisation Call needs
// no separate branch for calls without a result.
template <>
struct PlatformResult<void> {
    static inline void From(ULONG) { }
};

// Left undefined on purpose for other shapes: a function type whose first parameter is not the
// library base stops the build instead of being called with shifted arguments.
template <typename Fn>
struct PlatformCallOf;
// Matching the FN_ type splits off the base, so P holds exactly the parameters written in the
// table row, and these pair one to one with the registers.
template <typename Ret, typename... P>
struct PlatformCallOf<Ret(struct Library*, P...)> {
    // R is deduced from the empty PlatformRegs argument, while P is fixed by the class. Because
    // args arrive as finished values, a LIBCALL nested inside an argument has completed before the
    // first slot is written and cannot overwrite the slots of the outer call.
    template <int... R>
    static inline Ret Call(PlatformRegs<R...>, const void* base, LONG offset, P... args)
    {
        // Catches a register list in platform/registers.h that has drifted from the parameter list
        // in the table.
        static_assert(sizeof...(R) == sizeof...(P), "one register for each argument");
        (EmulStore<R>(PlatformWord(args)), ...);
        // A6 carries the base and is not part of the REGS_ list, so the list is counted against
        // the arguments alone.
        EmulStore<REG_A6>(PlatformWord(base));
        return PlatformResult<Ret>::From(EmulCallOS(offset));
    }
};

// Calls a library function at its offset: LIBCALL(base, AllocVec, size, flags).
#define LIBCALL(base, name, ...)                                          \
    (PlatformCallOf<FN_##name>::Call(PlatformRegs<REGS_##name>(), (base), \
                                     LIB_OFFSET(LVO_##name) __VA_OPT__(, ) __VA_ARGS__))

// The vectors of a FUNCARRAY_32BIT_NATIVE table take no C arguments: the
// base comes from A6.
template <typename Ret>
static inline IPTR PlatformEnter(Ret (*function)(void))
{
    // The cast needs a value, so a function that returns void cannot be used as a vector through
    // either overload.
    return (IPTR)function();
}
template <typename Ret>
static inline IPTR PlatformEnter(Ret (*function)(struct Library*))
{
    // A6 is read before the function body runs, hence before any call in that body can replace it
    // with another library's base.
    return (IPTR)function((struct Library*)(IPTR)EmulLoad<REG_A6>());
}
// Defines a static wrapper without parameters around the function. It has to stand at namespace
// scope in the same source file as the vector table and ahead of it, because PLATFORM_VECTOR names
// the wrapper.
#define PLATFORM_LIBRARY_ENTRY(name) \
    static IPTR name##_Entry(void)   \
    {                                \
        return PlatformEnter(&name); \
    }
// The table gets the wrapper's address, not the function's: a caller leaves the base in A6, and
// the function itself expects it as a C argument.
#define PLATFORM_VECTOR(name) ((APTR)&name##_Entry)

// A function behind a TRAP_LIB gate: the hook (for a dispatcher, the class)
// in A0, the object in A2, the message in A1.
#define PLATFORM_GATE_ENTRY(name, HookType, ObjectType, MessageType)                                \
    static IPTR name##_Gate(void)                                                                   \
    {                                                                                               \
        return (IPTR)name((HookType)(IPTR)EmulLoad<REG_A0>(), (ObjectType)(IPTR)EmulLoad<REG_A2>(), \
                          (MessageType)(IPTR)EmulLoad<REG_A1>());                                   \
    }
// Names the wrapper made by PLATFORM_GATE_ENTRY, which must have been expanded earlier in the same
// file.
#define PLATFORM_GATE_FUNCTION(name) ((void (*)(void)) & name##_Gate)

#else
// Hosted builds (64-bit pointers do not fit the emulated registers): a direct
// call through the stand-in's vector, the base as the first argument.

// The function behind vector n of a library.
static inline APTR LibVectorFunction(const void* base, int n)
{
    // Vectors lie below the base, so the step is counted backwards in bytes from a UBYTE pointer.
    // The base must be non-null and have at least n vectors beneath it; neither is checked here.
    const struct LibVector* vector = (const struct LibVector*)((const UBYTE*)base - n * LIB_VECTSIZE);
    return vector->lv_Function;
}

// Calls a library function through its vector: LIBCALL(base, AllocVec, size, flags).
#define LIBCALL(base, name, ...) \
    (((FN_##name*)LibVectorFunction((base), LVO_##name))((struct Library*)(base)__VA_OPT__(, ) __VA_ARGS__))

// Vectors and gates are the functions themselves, called with C arguments.
#define PLATFORM_LIBRARY_ENTRY(name)
// PLATFORM_LIBRARY_ENTRY expands to nothing in this form, so the same source can use both macros
// in either build.
#define PLATFORM_VECTOR(name) ((APTR)&name)
#define PLATFORM_GATE_ENTRY(name, HookType, ObjectType, MessageType)
// The cast drops the real signature. Whoever calls through this pointer must cast it back to the
// function's own type first, as calling it as void (*)(void) is undefined.
#define PLATFORM_GATE_FUNCTION(name) ((void (*)(void)) & name)
#endif

#endif
