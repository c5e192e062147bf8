// exec libraries: a library is a base record behind its vector area, made
// from a vector table by MakeLibrary (exec itself included), found by name
// and version, and entered through its Open, Close and Expunge vectors.
#include "host/exec/exec.h"

#include "platform/lists.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

namespace host::exec {
namespace {

// Every exec vector function has exactly the type the system calls it with.
#define HOST_EXEC_CHECK(name, n, ret, params) static_assert(std::is_same_v<decltype(&Exec##name), FN_##name*>, #name);
EXEC_VECTORS(HOST_EXEC_CHECK)
#undef HOST_EXEC_CHECK

struct Library* ExecOpen(struct Library* base)
{
    ++base->lib_OpenCnt;
    return base;
}

BPTR ExecClose(struct Library* base)
{
    if (base->lib_OpenCnt > 0)
        --base->lib_OpenCnt;
    return 0;
}

BPTR ExecExpunge(struct Library*)
{
    return 0;   // exec stays
}

IPTR ExecReserved()
{
    return 0;
}

static_assert(std::is_same_v<decltype(&ExecOpen), FN_LibOpen*>);
static_assert(std::is_same_v<decltype(&ExecClose), FN_LibClose*>);
static_assert(std::is_same_v<decltype(&ExecExpunge), FN_LibExpunge*>);
static_assert(std::is_same_v<decltype(&ExecReserved), FN_LibReserved*>);

#define HOST_EXEC_MAX(name, n, ret, params) , n
constexpr int kExecVectors = std::max({LVO_LibReserved EXEC_VECTORS(HOST_EXEC_MAX)});
#undef HOST_EXEC_MAX

template <typename F>
APTR Entry(F* function)
{
    return reinterpret_cast<APTR>(function);
}

// exec's vector table, as every library's: the native mark, the functions
// in vector order (null where exec has none here), the end mark.
struct ExecTable {
    APTR words[kExecVectors + 2] = {};
    ExecTable()
    {
        words[0] = reinterpret_cast<APTR>(static_cast<IPTR>(FUNCARRAY_32BIT_NATIVE));
        words[LVO_LibOpen] = Entry(&ExecOpen);
        words[LVO_LibClose] = Entry(&ExecClose);
        words[LVO_LibExpunge] = Entry(&ExecExpunge);
        words[LVO_LibReserved] = Entry(&ExecReserved);
#define HOST_EXEC_ENTRY(name, n, ret, params) words[n] = Entry(&Exec##name);
        EXEC_VECTORS(HOST_EXEC_ENTRY)
#undef HOST_EXEC_ENTRY
        words[kExecVectors + 1] = reinterpret_cast<APTR>(static_cast<IPTR>(FUNCARRAY_END));
    }
};

// A word of a table written as 32 bits, zero- or sign-extended to a pointer.
bool IsMark(IPTR word, ULONG mark)
{
    return static_cast<ULONG>(word) == mark &&
        (word == static_cast<IPTR>(mark) || word == static_cast<IPTR>(static_cast<SIPTR>(static_cast<LONG>(mark))));
}

// The base follows the vector area on this boundary, so that a base record
// with pointers in it is aligned for them.
constexpr std::size_t kBaseAlignment = 16;

struct LibraryState {
    struct List libraries;
    std::vector<std::unique_ptr<ULONG[]>> segments;
    std::vector<BPTR> unloaded;
    struct ExecBase* execBase = nullptr;
};

LibraryState* g_libraries = nullptr;
struct ExecBase* g_exec = nullptr;

void RecordUnloaded(BPTR segList)
{
    auto lock = LockExec();
    if (g_libraries != nullptr)
        g_libraries->unloaded.push_back(segList);
}

// A library's init routine: native code is an ordinary SysV function with
// (base, segList, sysBase), entered with r2 at the task's handle.
struct Library* CallInit(FN_LibInit* init, struct Library* library, BPTR segList)
{
    if (IsNativeCode(reinterpret_cast<const void*>(init)))
        return reinterpret_cast<struct Library*>(EnterNative(reinterpret_cast<const void*>(init),
                                                             reinterpret_cast<IPTR>(library), segList,
                                                             reinterpret_cast<IPTR>(g_exec)));
    return init(library, segList, g_exec);
}

// Forbid for the length of a scope, through exec's own vectors.
class Forbidden {
public:
    Forbidden() { ExecForbid(nullptr); }
    ~Forbidden() { ExecPermit(nullptr); }
    Forbidden(const Forbidden&) = delete;
    Forbidden& operator=(const Forbidden&) = delete;
};

}   // namespace

struct Library* ExecMakeLibrary(struct Library* base, CONST_APTR vectors, CONST_APTR structure, FN_LibInit* init,
                                ULONG dataSize, BPTR segList)
{
    if (vectors == nullptr)
        return nullptr;
    if (structure != nullptr) {
        std::fprintf(stderr, "exec: MakeLibrary with a data table is not supported\n");
        return nullptr;
    }
    const IPTR* words = static_cast<const IPTR*>(vectors);
    std::size_t first = IsMark(words[0], FUNCARRAY_32BIT_NATIVE) ? 1 : 0;
    std::size_t count = 0;
    while (!IsMark(words[first + count], FUNCARRAY_END))
        ++count;
    std::size_t negSize = (count * LIB_VECTSIZE + kBaseAlignment - 1) / kBaseAlignment * kBaseAlignment;
    if (negSize > 0xFFFF || dataSize > 0xFFFF || dataSize < sizeof(struct Library))
        return nullptr;
    auto* block =
        static_cast<UBYTE*>(ExecAllocMem(base, static_cast<ULONG>(negSize + dataSize), MEMF_PUBLIC | MEMF_CLEAR));
    if (block == nullptr)
        return nullptr;
    auto* library = reinterpret_cast<struct Library*>(block + negSize);
    // A table of code loaded from a library object holds native vectors,
    // entered in the platform's convention.
    bool native = count > 0 && IsNativeCode(reinterpret_cast<const void*>(words[first]));
    for (std::size_t n = 1; n <= count; ++n) {
        auto* vector = reinterpret_cast<struct LibVector*>(block + negSize - n * LIB_VECTSIZE);
        FillVector(vector, static_cast<int>(n), reinterpret_cast<APTR>(words[first + n - 1]), native);
    }
    library->lib_Node.ln_Type = NT_LIBRARY;
    library->lib_NegSize = static_cast<UWORD>(negSize);
    library->lib_PosSize = static_cast<UWORD>(dataSize);
    if (init == nullptr)
        return library;
    return CallInit(init, library, segList);
}

APTR ExecInitResident(struct Library* base, const struct Resident* resident, BPTR segList)
{
    if (resident == nullptr || resident->rt_MatchWord != RTC_MATCHWORD)
        return nullptr;
    if ((resident->rt_Flags & (RTF_AUTOINIT | RTF_PPC)) != (RTF_AUTOINIT | RTF_PPC) || resident->rt_Init == nullptr) {
        std::fprintf(stderr, "exec: InitResident takes only RTF_AUTOINIT|RTF_PPC residents\n");
        return nullptr;
    }
    // rt_Init: the base's positive size, the vector table, the data table, the init routine.
    const IPTR* table = static_cast<const IPTR*>(resident->rt_Init);
    struct Library* library =
        ExecMakeLibrary(base, reinterpret_cast<CONST_APTR>(table[1]), reinterpret_cast<CONST_APTR>(table[2]), nullptr,
                        static_cast<ULONG>(table[0]), segList);
    if (library == nullptr)
        return nullptr;
    library->lib_Node.ln_Type = NT_LIBRARY;
    library->lib_Node.ln_Name = resident->rt_Name;
    library->lib_Version = resident->rt_Version;
    library->lib_IdString = resident->rt_IdString;
    auto* init = reinterpret_cast<FN_LibInit*>(table[3]);
    if (init != nullptr) {
        library = CallInit(init, library, segList);
        if (library == nullptr)
            return nullptr;   // the routine freed the base itself
    }
    ExecAddLibrary(base, library);
    return library;
}

void ExecAddLibrary(struct Library*, struct Library* library)
{
    auto lock = LockExec();
    library->lib_Node.ln_Type = NT_LIBRARY;
    library->lib_Flags |= LIBF_CHANGED;
    SetVectorForms(library);
    ListAddTail(&g_libraries->libraries, &library->lib_Node);
}

BPTR ExecRemLibrary(struct Library*, struct Library* library)
{
    if (library == nullptr)
        return 0;
    Forbidden forbidden;
    BPTR segList = LIBCALL(library, LibExpunge);
    if (segList != 0)
        RecordUnloaded(segList);
    return segList;
}

// The lookup and the Open vector, and the Close vector with the expunge it
// may bring, run under Forbid, as on the platform: no opener can reach a
// base that a closing expunge is freeing. A vector that waits (a semaphore,
// a signal) breaks the Forbid while it waits, so that others may run.
struct Library* ExecOpenLibrary(struct Library*, CONST_STRPTR libName, ULONG version)
{
    Forbidden forbidden;
    struct Library* library;
    {
        auto lock = LockExec();
        library = reinterpret_cast<struct Library*>(ListFindName(&g_libraries->libraries, libName));
    }
    if (library == nullptr || library->lib_Version < version)
        return nullptr;
    auto* vector = reinterpret_cast<struct LibVector*>(reinterpret_cast<UBYTE*>(library) - LVO_LibOpen * LIB_VECTSIZE);
    if (IsNativeCode(vector->lv_Emul))
        return reinterpret_cast<struct Library*>(EnterNativeVector(library, LVO_LibOpen, version));
    return LIBCALL(library, LibOpen);
}

void ExecCloseLibrary(struct Library*, struct Library* library)
{
    if (library == nullptr)
        return;
    Forbidden forbidden;
    BPTR segList = LIBCALL(library, LibClose);
    if (segList != 0)
        RecordUnloaded(segList);   // the library expunged itself
}

BPTR NewSegment()
{
    auto lock = LockExec();
    auto segment = std::make_unique<ULONG[]>(4);
    BPTR segList = MKBADDR(segment.get());
    g_libraries->segments.push_back(std::move(segment));
    return segList;
}

struct ExecBase* StartExec(const BootOptions& options)
{
    FreeAllMemory();
    StartTasks();
    g_libraries = new LibraryState;
    NewList(&g_libraries->libraries);
    static const ExecTable table;
    auto* library = ExecMakeLibrary(nullptr, table.words, nullptr, nullptr, sizeof(struct ExecBase), 0);
    if (library == nullptr) {
        std::fprintf(stderr, "exec: no memory for exec itself\n");
        std::abort();
    }
    static char name[] = "exec.library";
    static char idString[] = "exec 50.1 (stand-in)\r\n";
    library->lib_Node.ln_Name = name;
    library->lib_Version = options.execVersion;
    library->lib_Revision = 1;
    library->lib_IdString = idString;
    g_exec = reinterpret_cast<struct ExecBase*>(library);
    ExecAddLibrary(library, library);
    return g_exec;
}

void StopExec()
{
    {
        auto lock = LockExec();
        g_exec = nullptr;
    }
    StopTasks();
    delete g_libraries;
    g_libraries = nullptr;
    FreeAllMemory();
}

}   // namespace host::exec

namespace host {

struct ExecBase* Exec()
{
    return exec::g_exec;
}

std::vector<BPTR> UnloadedSegments()
{
    auto lock = exec::LockExec();
    return exec::g_libraries == nullptr ? std::vector<BPTR>{} : exec::g_libraries->unloaded;
}

}   // namespace host
