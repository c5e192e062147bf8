/*
 * Keeps one shared list of starters, sorted again by ascending order at each registration.
 */
#include "host/registry.h"

#include <algorithm>
#include <vector>

namespace host::detail {

std::vector<LibraryStarter>& Starters()
{
    // Built on first call, so static initialisers in other files can register whatever order they
    // run in.
    static std::vector<LibraryStarter> starters;
    return starters;
}

bool RegisterLibraryStarter(const LibraryStarter& starter)
{
    auto& starters = Starters();
    starters.push_back(starter);
    std::sort(starters.begin(), starters.end(),
              [](const LibraryStarter& a, const LibraryStarter& b) { return a.order < b.order; });
    return true;
}

}  // namespace host::detail
