// The loader's plumbing for the stand-in's own start and stop.
#ifndef HOST_LOADER_LOADER_H
#define HOST_LOADER_LOADER_H

#include "host/host.h"

namespace host::loader {

// Frees the memory of every loaded object (at the Platform's stop, after
// its libraries are gone).
void UnloadAll();

}   // namespace host::loader

#endif
