// The loader's plumbing for the stand-in's own start and stop, and its
// relocation alone, at addresses a test chooses.
#ifndef HOST_LOADER_LOADER_H
#define HOST_LOADER_LOADER_H

#include "host/host.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace host::loader {

// Frees the memory of every loaded object (at the Platform's stop, after
// its libraries are gone).
void UnloadAll();

// One allocated section of an object, relocated as if it stood at `address`.
struct PlacedSection {
    std::string name;
    uint32_t address = 0;
    std::vector<unsigned char> bytes;   // zeros for a section without data
};
struct PlacedImage {
    std::string error;   // empty when relocated
    std::vector<PlacedSection> sections;   // in the file's order
};
// Where a section stands: from its name, size and alignment.
using Placement = std::function<uint32_t(const std::string& name, uint32_t size, uint32_t align)>;

// The file's allocated sections relocated against each other at the
// addresses `place` gives them, with the loader's own arithmetic but nothing
// loaded or run, on any host: what two files would load as, compared at
// addresses the platform might choose.
PlacedImage RelocateAt(const std::vector<unsigned char>& file, const Placement& place);

}   // namespace host::loader

#endif
