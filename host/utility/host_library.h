// How the stand-in's own libraries (utility, graphics, intuition, datatypes,
// picture.datatype) are made, opened and called: through exec's base and
// their own vectors, like any library on the platform.
#ifndef HOST_UTILITY_HOST_LIBRARY_H
#define HOST_UTILITY_HOST_LIBRARY_H

#include "host/host.h"

#include <initializer_list>

namespace host::detail {

// One function of a library and its vector number.
struct HostVector {
    int n;
    APTR function;
};

// Makes a library with MakeLibrary from a native vector table: the four
// standard vectors (open counting only; these libraries are never expunged,
// their stop function removes them) and the given functions at their
// vectors; a vector between them that the library lacks is refused when
// called. The base is dataSize bytes, cleared. AddLibrary'd when made.
struct Library* MakeHostLibrary(const char* name, UWORD version, const char* idString,
                                std::initializer_list<HostVector> functions, ULONG dataSize);
// Takes the library off exec's list and frees its block.
void FreeHostLibrary(struct Library* library);

// OpenLibrary/CloseLibrary through exec's base; null-safe close.
struct Library* OpenHostLibrary(const char* name, ULONG version = 0);
void CloseHostLibrary(struct Library*& library);

// A function as a vector table entry.
template <typename F>
APTR Vector(F* function)
{
    return reinterpret_cast<APTR>(function);
}

}   // namespace host::detail

#endif
