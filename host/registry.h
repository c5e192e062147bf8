// How the stand-in's libraries are started: each library's file registers a
// starter, and Platform runs them in order (and their stops in reverse).
// host/ is built as an object library, so every starter is linked in.
#ifndef HOST_REGISTRY_H
#define HOST_REGISTRY_H

#include "host/host.h"

namespace host::detail {

struct LibraryStarter {
    const char* name;       // for messages only
    int order;              // dos 10, utility 20, graphics 30, intuition 40, datatypes 50, picture 60
    void (*start)(const BootOptions& options);   // makes the library and AddLibrary's it
    void (*stop)();                               // removes and frees it, clears its faults
};

// Called from a static initialiser in each library's file.
bool RegisterLibraryStarter(const LibraryStarter& starter);

}  // namespace host::detail

#endif

namespace host::detail {
// The registered starters, in order.
std::vector<LibraryStarter>& Starters();
}
