// Large blocks of the lean memory forms: each its own anonymous mapping on a
// 2 MiB boundary, zero when fresh, so that it is never cleared a second time,
// and freed back to the system whole. They are not advised for huge pages:
// that cut a load's faults from 25,000 to 550, but on a machine whose
// balloon hands free 2 MiB blocks back to its host (as here), a single run a
// few seconds after the last took twice as long, each huge page costing a
// host fault for every 4 KiB of it. Users run single commands.
#include "host/host.h"

#include <cstdint>
#include <mutex>
#include <sys/mman.h>
#include <unordered_map>

namespace host {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

struct Mappings {
    std::mutex mutex;
    std::unordered_map<void*, std::size_t> lengths;
};

// Never destroyed: threads may still free memory while the process exits.
Mappings& Mapped()
{
    static Mappings* mappings = new Mappings;
    return *mappings;
}

}   // namespace

void* MapLargeBlock(std::size_t bytes, std::size_t* length)
{
    if (bytes == 0 || bytes > SIZE_MAX - 2 * kHugePage)
        return nullptr;
    // Whole huge pages, as advising them for those would need.
    const std::size_t mapped = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    // One huge page more than needed, to cut an aligned block out of it.
    const std::size_t span = mapped + kHugePage;
    void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + kHugePage - 1) & ~std::uintptr_t{kHugePage - 1};
    if (aligned != start)
        munmap(raw, aligned - start);
    if (start + span != aligned + mapped)
        munmap(reinterpret_cast<void*>(aligned + mapped), start + span - (aligned + mapped));
    void* block = reinterpret_cast<void*>(aligned);
    Mappings& m = Mapped();
    try {
        std::lock_guard lock(m.mutex);
        m.lengths.emplace(block, mapped);
    } catch (const std::bad_alloc&) {
        munmap(block, mapped);
        return nullptr;
    }
    if (length != nullptr)
        *length = mapped;
    return block;
}

bool UnmapLargeBlock(void* block)
{
    std::size_t mapped = 0;
    {
        Mappings& m = Mapped();
        std::lock_guard lock(m.mutex);
        auto found = m.lengths.find(block);
        if (found == m.lengths.end())
            return false;
        mapped = found->second;
        m.lengths.erase(found);
    }
    munmap(block, mapped);
    return true;
}

}   // namespace host
