#include "host/utility/host_library.h"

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

}  // namespace

struct Library* MakeHostLibrary(const char* name, UWORD version, const char* idString,
                                std::initializer_list<APTR> functions, ULONG dataSize)
{
    std::vector<APTR> table;
    table.push_back(reinterpret_cast<APTR>(static_cast<IPTR>(FUNCARRAY_32BIT_NATIVE)));
    table.push_back(Vector(&HostLibOpen));
    table.push_back(Vector(&HostLibClose));
    table.push_back(Vector(&HostLibExpunge));
    table.push_back(Vector(&HostLibReserved));
    table.insert(table.end(), functions.begin(), functions.end());
    table.push_back(reinterpret_cast<APTR>(static_cast<IPTR>(FUNCARRAY_END)));

    struct Library* library = LIBCALL(Exec(), MakeLibrary, table.data(), nullptr, nullptr, dataSize, 0);
    if (library == nullptr)
        return nullptr;
    library->lib_Node.ln_Type = NT_LIBRARY;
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
    library = nullptr;
}

}  // namespace host::detail
