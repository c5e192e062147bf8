// Large blocks of the lean memory forms: each its own anonymous mapping on a
// 2 MiB boundary, zero when fresh, so that it is never cleared a second time,
// and freed back to the system whole. They are not advised for huge pages:
// that cut a load's faults from 25,000 to 550, but on a machine whose
// balloon hands free 2 MiB blocks back to its host (as here), a single run a
// few seconds after the last took twice as long, each huge page costing a
// host fault for every 4 KiB of it. Users run single commands.
//
// A fault costs about 4 us here, a tenth of a second for the two pictures of
// a 4096 x 4096 RGB load, so a block's pages are faulted in on a thread of
// its own while its user is busy with it: the load's wall time loses most of
// that, its processor time none.
#include "host/host.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <system_error>
#include <sys/mman.h>
#include <thread>
#include <unordered_map>

namespace host {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Faults a block's pages in on a thread of its own, from the block's end
// towards its start, while the block's user writes it from the start: each
// page is faulted once, by whichever comes first, and the two meet.
struct Populator {
    std::atomic<bool> stop{false};
    std::thread thread;
};

constexpr std::size_t kPopulateStep = std::size_t{1} << 20;

void Populate(char* block, std::size_t length, Populator* p)
{
#ifdef MADV_POPULATE_WRITE
    for (std::size_t end = length; end > 0 && !p->stop.load(std::memory_order_relaxed);) {
        const std::size_t start = end > kPopulateStep ? end - kPopulateStep : 0;
        if (madvise(block + start, end - start, MADV_POPULATE_WRITE) != 0)
            return;   // an older kernel: the pages fault as they are touched
        end = start;
    }
#else
    (void)block;
    (void)length;
    (void)p;
#endif
}

struct Mapping {
    std::size_t length;
    std::unique_ptr<Populator> populator;
};

struct Mappings {
    std::mutex mutex;
    std::unordered_map<void*, Mapping> lengths;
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
        auto populator = std::make_unique<Populator>();
        try {
            populator->thread = std::thread(Populate, static_cast<char*>(block), mapped, populator.get());
        } catch (const std::system_error&) {
            // No thread to be had: the pages fault as they are touched.
        }
        std::lock_guard lock(m.mutex);
        m.lengths.emplace(block, Mapping{mapped, std::move(populator)});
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
    Mapping mapping;
    {
        Mappings& m = Mapped();
        std::lock_guard lock(m.mutex);
        auto found = m.lengths.find(block);
        if (found == m.lengths.end())
            return false;
        mapping = std::move(found->second);
        m.lengths.erase(found);
    }
    if (mapping.populator && mapping.populator->thread.joinable()) {
        mapping.populator->stop.store(true, std::memory_order_relaxed);
        mapping.populator->thread.join();
    }
    munmap(block, mapping.length);
    return true;
}

}   // namespace host
