/*
 * Builds libraries in memory from function tables and hands them to exec, whose opens and closes
 * come back through the vectors set here. One lock covers the open counts of all these libraries.
 * Freeing does not look at the count, so clients must have closed a library before FreeHostLibrary
 * runs.
 */
#include "host/utility/host_library.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace host::detail {
namespace {

// Open and close may be called from any task, and exec may hold its own lock
// around them, so the counts have a lock of their own.
std::mutex& CountLock()
{
    static std::mutex lock;
    return lock;
}

FN_LibOpen HostLibOpen;
FN_LibClose HostLibClose;
FN_LibExpunge HostLibExpunge;
FN_LibReserved HostLibReserved;

struct Library* HostLibOpen(struct Library* libBase)
{
    std::lock_guard guard(CountLock());
    ++libBase->lib_OpenCnt;
    return libBase;
}

BPTR HostLibClose(struct Library* libBase)
{
    std::lock_guard guard(CountLock());
    // Keeps an unmatched close from wrapping the unsigned count below 0.
    if (libBase->lib_OpenCnt > 0)
        --libBase->lib_OpenCnt;
    return 0;
}

BPTR HostLibExpunge(struct Library*)
{
    return 0;
}

IPTR HostLibReserved()
{
    return 0;
}

}   // namespace

struct Library* MakeHostLibrary(const char* name, UWORD version, const char* idString,
                                std::initializer_list<HostVector> functions, ULONG dataSize)
{
    // Starting from the last standard vector keeps the standard slots even when no functions are
    // given. A highest vector of 7 makes 9 words: format mark at 0, vectors 1 to 7, end mark at 8.
    int last = LVO_LibReserved;
    for (const HostVector& vector : functions)
        last = std::max(last, vector.n);
    // Vector n is word n, after the format mark; null words are gaps.
    std::vector<APTR> table(static_cast<std::size_t>(last) + 2, nullptr);
    table[0] = reinterpret_cast<APTR>(static_cast<IPTR>(FUNCARRAY_32BIT_NATIVE));
    table[LVO_LibOpen] = Vector(&HostLibOpen);
    table[LVO_LibClose] = Vector(&HostLibClose);
    table[LVO_LibExpunge] = Vector(&HostLibExpunge);
    table[LVO_LibReserved] = Vector(&HostLibReserved);
    for (const HostVector& vector : functions)
        table[vector.n] = vector.function;
    table[last + 1] = reinterpret_cast<APTR>(static_cast<IPTR>(FUNCARRAY_END));

    struct Library* library = LIBCALL(Exec(), MakeLibrary, table.data(), nullptr, nullptr, dataSize, 0);
    if (library == nullptr)
        return nullptr;
    library->lib_Node.ln_Type = NT_LIBRARY;
    // Name and id string are stored as pointers, not copied, so both must outlive the library.
    library->lib_Node.ln_Name = const_cast<char*>(name);
    library->lib_Version = version;
    library->lib_Revision = 0;
    library->lib_IdString = const_cast<char*>(idString);
    LIBCALL(Exec(), AddLibrary, library);
    return library;
}

void FreeHostLibrary(struct Library* library)
{
    if (library == nullptr)
        return;
    // Stops run while nothing else uses the library.
    LIBCALL(Exec(), Remove, &library->lib_Node);
    // The base lies between vectors and data, so the block starts negSize below it: sizes 48 and
    // 64 free 112 bytes from base - 48.
    ULONG negSize = library->lib_NegSize;
    ULONG posSize = library->lib_PosSize;
    LIBCALL(Exec(), FreeMem, reinterpret_cast<UBYTE*>(library) - negSize, negSize + posSize);
}

struct Library* OpenHostLibrary(const char* name, ULONG version)
{
    return LIBCALL(Exec(), OpenLibrary, name, version);
}

void CloseHostLibrary(struct Library*& library)
{
    if (library != nullptr)
        LIBCALL(Exec(), CloseLibrary, library);
    // A second close through the same pointer then does nothing.
    library = nullptr;
}

}   // namespace host::detail
