// The library frame: resident tag, tables, and the vectors Open, Close,
// Expunge, the reserved one and ObtainEngine.
#include "lib/library.h"

#include "class/class.h"
#include "platform/platform.h"

namespace {

template <typename A, typename B>
struct SameType {
    static constexpr bool value = false;
};
template <typename A>
struct SameType<A, A> {
    static constexpr bool value = true;
};

}   // namespace

// The table is untyped: a vector whose type drifted from the platform's
// would be called with the wrong arguments.
static_assert(SameType<decltype(LibOpen), FN_LibOpen>::value, "LibOpen");
static_assert(SameType<decltype(LibClose), FN_LibClose>::value, "LibClose");
static_assert(SameType<decltype(LibExpunge), FN_LibExpunge>::value, "LibExpunge");
static_assert(SameType<decltype(LibReserved), FN_LibReserved>::value, "LibReserved");
static_assert(SameType<decltype(ObtainEngine), FN_ObtainEngine>::value, "ObtainEngine");
static_assert(SameType<decltype(LibInit), FN_LibInit>::value, "LibInit");

#if PLATFORM_32BIT
static_assert(sizeof(struct Hook) == 20, "Hook");
static_assert(sizeof(struct IClass) == 52, "IClass");
static_assert(sizeof(struct EmulLibEntry) == 8, "EmulLibEntry");
static_assert(sizeof(struct GadgetInfo) == 58, "GadgetInfo");
static_assert(sizeof(AutoInitTable) == 16, "AutoInitTable");
static_assert(sizeof(VectorTable) == 28, "VectorTable");
#endif

// The first code of the object, so that running it by mistake returns at once.
__attribute__((section(".text.libstart"), noinline)) LONG LibStart(void)
{
    return -1;
}

extern "C" const ULONG __abox__ = 1;
extern "C" const ULONG __amigappc__ = 1;

// The platform enters the vectors and the dispatcher's gate in its own
// convention; these entries hand their register arguments on.
PLATFORM_LIBRARY_ENTRY(LibOpen)
PLATFORM_LIBRARY_ENTRY(LibClose)
PLATFORM_LIBRARY_ENTRY(LibExpunge)
PLATFORM_LIBRARY_ENTRY(LibReserved)
PLATFORM_LIBRARY_ENTRY(ObtainEngine)
PLATFORM_GATE_ENTRY(ClassDispatcher, struct IClass*, Object*, Msg)

static const char libraryName[] = LIBRARY_NAME;
static const char libraryIdString[] = LIBRARY_ID_STRING;
// Nothing refers to it: the Version command and installers scan the file.
__attribute__((used)) static const char libraryVersionString[] = LIBRARY_VERSION_STRING;

const APTR VectorTable[VECTOR_TABLE_WORDS] = {
    (APTR)(IPTR)FUNCARRAY_32BIT_NATIVE, PLATFORM_VECTOR(LibOpen),     PLATFORM_VECTOR(LibClose),
    PLATFORM_VECTOR(LibExpunge),        PLATFORM_VECTOR(LibReserved), PLATFORM_VECTOR(ObtainEngine),
    (APTR)(IPTR)FUNCARRAY_END,
};

const APTR AutoInitTable[AUTOINIT_WORDS] = {
    (APTR)(IPTR)sizeof(struct ClassLibBase),
    (APTR)VectorTable,
    NULL,
    (APTR)LibInit,
};

const struct Resident ResidentTag = {
    RTC_MATCHWORD,
    (struct Resident*)&ResidentTag,
    (APTR)(&ResidentTag + 1),
    RTF_AUTOINIT | RTF_PPC,
    LIBRARY_VERSION,
    NT_LIBRARY,
    0,
    (char*)libraryName,
    (char*)libraryIdString,
    (APTR)AutoInitTable,
};

const struct EmulLibEntry DispatcherGate = {
    TRAP_LIB,
    0,
    PLATFORM_GATE_FUNCTION(ClassDispatcher),
};

static inline struct ClassLibBase* ClassBase(struct Library* libBase)
{
    return (struct ClassLibBase*)libBase;
}

// Frees the block MakeLibrary made: the vector area below the base and the
// record above it.
static void FreeLibraryBlock(struct ClassLibBase* base)
{
    ULONG negSize = base->lib.lib_NegSize;
    ULONG posSize = base->lib.lib_PosSize;
    FreeMem((UBYTE*)base - negSize, negSize + posSize);
}

struct Library* LibInit(struct Library* libBase, BPTR segList, struct ExecBase* sysBase)
{
    struct ClassLibBase* base = ClassBase(libBase);
    base->lib.lib_Revision = LIBRARY_REVISION;
    base->segList = segList;
    base->sysBase = sysBase;
    SysBase = sysBase;
    InitSemaphore(&base->lock);
    if (sysBase->LibNode.lib_Version >= EXEC_MIN_VERSION)
        return libBase;
    FreeLibraryBlock(base);
    return NULL;
}

// Closes whichever of the six libraries are open, superclass first, and
// forgets them everywhere.
static void CloseClassLibraries(struct ClassLibBase* base)
{
    struct Library** libraries[] = {
        &base->superClassBase, &base->dataTypesBase, &base->utilityBase,
        &base->intuitionBase,  &base->gfxBase,       &base->dosBase,
    };
    for (struct Library** library : libraries) {
        if (*library != NULL)
            CloseLibrary(*library);
        *library = NULL;
    }
    DataTypesBase = NULL;
    UtilityBase = NULL;
    IntuitionBase = NULL;
    GfxBase = NULL;
    DOSBase = NULL;
}

// Opens all six even after a failure, so that the clean-up sees one state.
static BOOL OpenClassLibraries(struct ClassLibBase* base)
{
    base->dosBase = OpenLibrary("dos.library", SYSTEM_LIBRARY_VERSION);
    base->gfxBase = OpenLibrary("graphics.library", SYSTEM_LIBRARY_VERSION);
    base->intuitionBase = OpenLibrary("intuition.library", SYSTEM_LIBRARY_VERSION);
    base->utilityBase = OpenLibrary("utility.library", SYSTEM_LIBRARY_VERSION);
    base->dataTypesBase = OpenLibrary("datatypes.library", SYSTEM_LIBRARY_VERSION);
    // Last: opening it makes the public superclass that MakeClass needs.
    base->superClassBase = OpenLibrary(SUPERCLASS_LIBRARY, SUPERCLASS_MIN_VERSION);
    return base->dosBase != NULL && base->gfxBase != NULL && base->intuitionBase != NULL && base->utilityBase != NULL &&
        base->dataTypesBase != NULL && base->superClassBase != NULL;
}

struct IClass* CreateClass(struct ClassLibBase* base)
{
    struct IClass* cl = MakeClass((ClassID)LIBRARY_NAME, (ClassID)SUPERCLASS_NAME, NULL, 0, 0);
    if (cl != NULL) {
        cl->cl_Dispatcher.h_Entry = (HOOKFUNC)(IPTR)&DispatcherGate;
        cl->cl_UserData = (IPTR)base;
        AddClass(cl);
    }
    return cl;
}

struct Library* LibOpen(struct Library* libBase)
{
    struct ClassLibBase* base = ClassBase(libBase);
    BOOL failed = FALSE;
    ObtainSemaphore(&base->lock);
    base->lib.lib_OpenCnt++;
    base->lib.lib_Flags &= (UBYTE)~LIBF_DELEXP;
    if (base->lib.lib_OpenCnt == 1 && base->dtClass == NULL) {
        failed = !OpenClassLibraries(base);
        if (!failed) {
            DOSBase = base->dosBase;
            GfxBase = base->gfxBase;
            IntuitionBase = base->intuitionBase;
            UtilityBase = base->utilityBase;
            DataTypesBase = base->dataTypesBase;
            base->dtClass = CreateClass(base);
            failed = base->dtClass == NULL;
        }
        if (failed) {
            base->lib.lib_OpenCnt--;
            CloseClassLibraries(base);
        }
    }
    ReleaseSemaphore(&base->lock);
    return failed ? NULL : libBase;
}

BPTR LibClose(struct Library* libBase)
{
    struct ClassLibBase* base = ClassBase(libBase);
    ObtainSemaphore(&base->lock);
    // A close without an open would wrap the count and keep the library
    // (and its class) forever.
    if (base->lib.lib_OpenCnt > 0)
        base->lib.lib_OpenCnt--;
    if (base->lib.lib_OpenCnt == 0 && base->dtClass != NULL) {
        if (FreeClass(base->dtClass)) {
            base->dtClass = NULL;
            CloseClassLibraries(base);
        } else {
            // Objects still use the class: it stays, and so do the record and
            // the code it runs; the expunge waits for a close that frees it.
            base->lib.lib_Flags |= LIBF_DELEXP;
        }
    }
    // Decided under the lock: once it is released, only the last closer may
    // still touch the record, which another task's last close may free.
    BOOL expunge = base->lib.lib_OpenCnt == 0 && (base->lib.lib_Flags & LIBF_DELEXP) != 0;
    ReleaseSemaphore(&base->lock);
    // After the release: the expunge frees the memory that holds the lock.
    if (expunge)
        return LibExpunge(libBase);
    return 0;
}

BPTR LibExpunge(struct Library* libBase)
{
    struct ClassLibBase* base = ClassBase(libBase);
    // Still open, or a class left over whose objects run our code and read
    // this record: only note the request.
    if (base->lib.lib_OpenCnt != 0 || base->dtClass != NULL) {
        base->lib.lib_Flags |= LIBF_DELEXP;
        return 0;
    }
    BPTR segList = base->segList;
    Remove(&base->lib.lib_Node);
    FreeLibraryBlock(base);
    return segList;
}

IPTR LibReserved(void)
{
    return 0;
}

struct IClass* ObtainEngine(struct Library* libBase)
{
    return ClassBase(libBase)->dtClass;
}
