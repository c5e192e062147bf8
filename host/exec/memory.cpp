// exec memory: AllocMem/FreeMem, AllocVec/FreeVec and pools, with the
// accounting and the injectable faults of host.h. Every live block is known
// by its address, so a free of anything else (twice, wild, wrong size) is
// counted and refused instead of corrupting the heap.
//
// Two forms (host::MemoryForm), chosen here and nowhere else. Strict, for
// tests: fresh and freed blocks are filled with a pattern and nothing is
// kept. Lean, for the command and the benchmarks: no fills, and freed large
// blocks are kept in a bounded spare list and handed out again (best fit),
// as exec's free lists would: the platform's memory is not paged on demand,
// while fresh Linux pages cost a fault each on first touch. Kept blocks are
// no live blocks for the accounting. In both lean forms a large block is a
// mapping of its own (host::MapLargeBlock), zero when fresh.
// Nothing is kept or mapped under sanitizers, which must see every use of
// freed memory.
#include "host/exec/exec.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <unordered_map>
#include <unordered_set>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define HOST_MEMORY_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define HOST_MEMORY_SANITIZED 1
#endif
#endif

namespace host::exec {
namespace {

enum Kind { kMem = 0, kVec = 1, kPooled = 2 };

// What uncleared memory holds in the strict form, so that code relying on
// zeros, or on what a block held before it was freed, fails in tests.
constexpr unsigned char kFreshGarbage = 0xA5;
constexpr unsigned char kFreedGarbage = 0xDD;

// Blocks from this size on are kept when freed, up to this much in all; their
// sizes are rounded up so that nearly equal requests share blocks.
constexpr std::size_t kSpareBlockMin = std::size_t{1} << 20;
constexpr std::size_t kSpareLimit = std::size_t{256} << 20;
constexpr std::size_t kSpareGranule = std::size_t{64} << 10;

struct Pool;

struct Block {
    std::size_t size;
    std::size_t capacity;   // what was taken from the system
    int kind;
    Pool* pool;
};

struct Pool {
    ULONG requirements;
    std::unordered_set<void*> blocks;
};

struct MemoryState {
    std::mutex mutex;
    std::unordered_map<const void*, Block> blocks;
    std::unordered_set<Pool*> pools;
    MemoryStats stats;
    std::size_t calls = 0;        // since the last reset
    std::size_t totalCalls = 0;   // since start-up, for FailAllocationNumber
    std::size_t failAtCall = 0;
    std::size_t failAbove = 0;
    std::size_t cap = 0;
    bool keepSpares = false;
    std::multimap<std::size_t, void*> spares;   // by capacity
    std::size_t spareBytes = 0;
};

// Never destroyed: threads may still free memory while the process exits.
MemoryState& State()
{
    static MemoryState* state = new MemoryState;
    return *state;
}

std::atomic<host::MemoryForm> form{host::MemoryForm::Strict};

bool Fills()
{
    return form.load(std::memory_order_relaxed) == host::MemoryForm::Strict;
}

// One allocation call: whether the faults let it through. Holds the lock.
bool Admit(MemoryState& m, std::size_t size)
{
    ++m.calls;
    ++m.totalCalls;
    bool fail = false;
    if (m.failAtCall != 0 && m.totalCalls == m.failAtCall) {
        m.failAtCall = 0;
        fail = true;
    }
    if (m.failAbove != 0 && size > m.failAbove)
        fail = true;
    if (m.cap != 0 && m.stats.liveBytes + size > m.cap)
        fail = true;
    if (fail)
        ++m.stats.failures;
    return !fail;
}

// Memory from the system: a large block in the lean forms, where the system
// gives one (its capacity then its mapped length), else the C library's.
// Fresh memory that must be clear comes from calloc, which knows when the
// system's pages are zero already; *cleared says whether it is zero.
void* SystemMemory(std::size_t& capacity, bool clear, bool* cleared)
{
    if (capacity >= host::kLargeBlockMin && host::LargeBlocksInUse()) {
        std::size_t mapped = 0;
        if (void* memory = host::MapLargeBlock(capacity, &mapped)) {
            capacity = mapped;
            *cleared = true;
            return memory;
        }
    }
    *cleared = clear;
    return clear ? std::calloc(1, capacity) : std::malloc(capacity);
}

void FreeSystemMemory(void* memory, std::size_t capacity)
{
    if (capacity < host::kLargeBlockMin || !host::UnmapLargeBlock(memory))
        std::free(memory);
}

void FreeSpares(MemoryState& m)
{
    for (auto& [capacity, memory] : m.spares)
        FreeSystemMemory(memory, capacity);
    m.spares.clear();
    m.spareBytes = 0;
}

// Memory for a block of size bytes, a kept one where one fits; its capacity.
void* TakeMemory(MemoryState& m, std::size_t size, std::size_t& capacity, bool clear, bool* cleared)
{
    *cleared = false;
    if (!m.keepSpares || size < kSpareBlockMin) {
        capacity = size;
        return SystemMemory(capacity, clear, cleared);
    }
    // Best fit, but never a block more than twice the size.
    auto fit = m.spares.lower_bound(size);
    if (fit != m.spares.end() && fit->first / 2 <= size) {
        capacity = fit->first;
        void* memory = fit->second;
        m.spareBytes -= capacity;
        m.spares.erase(fit);
        return memory;
    }
    capacity = (size + kSpareGranule - 1) / kSpareGranule * kSpareGranule;
    void* memory = SystemMemory(capacity, clear, cleared);
    if (memory == nullptr && !m.spares.empty()) {
        FreeSpares(m);
        memory = SystemMemory(capacity, clear, cleared);
    }
    return memory;
}

void GiveBackMemory(MemoryState& m, void* memory, std::size_t capacity)
{
    if (!m.keepSpares || capacity < kSpareBlockMin || capacity > kSpareLimit) {
        FreeSystemMemory(memory, capacity);
        return;
    }
    // Over the limit the largest kept blocks go first.
    while (m.spareBytes + capacity > kSpareLimit) {
        auto largest = std::prev(m.spares.end());
        m.spareBytes -= largest->first;
        FreeSystemMemory(largest->second, largest->first);
        m.spares.erase(largest);
    }
    m.spares.emplace(capacity, memory);
    m.spareBytes += capacity;
}

void* NewBlock(MemoryState& m, std::size_t size, ULONG requirements, int kind, Pool* pool)
{
    const bool clear = (requirements & MEMF_CLEAR) != 0;
    std::size_t capacity = 0;
    bool cleared = false;
    void* memory = TakeMemory(m, size, capacity, clear, &cleared);
    if (memory == nullptr) {
        ++m.stats.failures;
        return nullptr;
    }
    if (clear && !cleared)
        std::memset(memory, 0, size);
    else if (!clear && Fills())
        std::memset(memory, kFreshGarbage, size);
    m.blocks.emplace(memory, Block{size, capacity, kind, pool});
    if (pool != nullptr)
        pool->blocks.insert(memory);
    ++m.stats.liveBlocks;
    m.stats.liveBytes += size;
    if (m.stats.liveBytes > m.stats.peakBytes)
        m.stats.peakBytes = m.stats.liveBytes;
    ++m.stats.allocations;
    return memory;
}

void DropBlock(MemoryState& m, void* memory)
{
    auto found = m.blocks.find(memory);
    std::size_t size = found->second.size;
    std::size_t capacity = found->second.capacity;
    if (found->second.pool != nullptr)
        found->second.pool->blocks.erase(memory);
    m.blocks.erase(found);
    --m.stats.liveBlocks;
    m.stats.liveBytes -= size;
    if (Fills())
        std::memset(memory, kFreedGarbage, size);
    GiveBackMemory(m, memory, capacity);
}

// Whether memory is a live block of that kind (and pool, and size when given).
bool IsFreeable(const MemoryState& m, const void* memory, int kind, const Pool* pool, const std::size_t* size)
{
    auto found = m.blocks.find(memory);
    if (found == m.blocks.end() || found->second.kind != kind || found->second.pool != pool)
        return false;
    return size == nullptr || *size == found->second.size;
}

void FreeChecked(void* memory, int kind, Pool* pool, const std::size_t* size)
{
    if (memory == nullptr)
        return;
    MemoryState& m = State();
    std::lock_guard<std::mutex> lock(m.mutex);
    if (!IsFreeable(m, memory, kind, pool, size)) {
        ++m.stats.badFrees;
        return;
    }
    DropBlock(m, memory);
}

}   // namespace

APTR AllocBlock(ULONG byteSize, ULONG requirements, int kind)
{
    MemoryState& m = State();
    std::lock_guard<std::mutex> lock(m.mutex);
    if (!Admit(m, byteSize) || byteSize == 0)
        return nullptr;
    return NewBlock(m, byteSize, requirements, kind, nullptr);
}

void FreeAllMemory()
{
    MemoryState& m = State();
    std::lock_guard<std::mutex> lock(m.mutex);
    for (auto& [memory, block] : m.blocks)
        FreeSystemMemory(const_cast<void*>(memory), block.capacity);
    m.blocks.clear();
    FreeSpares(m);
    m.keepSpares = MemoryCacheEnabled();
    for (Pool* pool : m.pools)
        delete pool;
    m.pools.clear();
    m.stats = MemoryStats{};
    m.calls = 0;
    m.failAtCall = 0;
    m.failAbove = 0;
    m.cap = 0;
}

bool MemoryCacheEnabled()
{
#ifdef HOST_MEMORY_SANITIZED
    return false;
#else
    return form.load(std::memory_order_relaxed) == host::MemoryForm::Lean;
#endif
}

}   // namespace host::exec

namespace host {

bool LargeBlocksInUse()
{
#ifdef HOST_MEMORY_SANITIZED
    return false;
#else
    return exec::form.load(std::memory_order_relaxed) != MemoryForm::Strict;
#endif
}

}   // namespace host

namespace host::exec {

APTR ExecAllocMem(struct Library*, ULONG byteSize, ULONG requirements)
{
    return AllocBlock(byteSize, requirements, kMem);
}

void ExecFreeMem(struct Library*, APTR memoryBlock, ULONG byteSize)
{
    std::size_t size = byteSize;
    FreeChecked(memoryBlock, kMem, nullptr, &size);
}

APTR ExecAllocVec(struct Library*, ULONG byteSize, ULONG requirements)
{
    return AllocBlock(byteSize, requirements, kVec);
}

void ExecFreeVec(struct Library*, APTR memoryBlock)
{
    FreeChecked(memoryBlock, kVec, nullptr, nullptr);
}

APTR ExecCreatePool(struct Library*, ULONG requirements, ULONG puddleSize, ULONG threshSize)
{
    MemoryState& m = State();
    std::lock_guard<std::mutex> lock(m.mutex);
    if (!Admit(m, sizeof(Pool)))
        return nullptr;
    if (threshSize > puddleSize)   // the platform refuses such a pool
        return nullptr;
    Pool* pool = new Pool{requirements, {}};
    m.pools.insert(pool);
    ++m.stats.livePools;
    ++m.stats.poolsCreated;
    return pool;
}

void ExecDeletePool(struct Library*, APTR poolHeader)
{
    if (poolHeader == nullptr)
        return;
    MemoryState& m = State();
    std::lock_guard<std::mutex> lock(m.mutex);
    Pool* pool = static_cast<Pool*>(poolHeader);
    if (m.pools.count(pool) == 0) {
        ++m.stats.badFrees;
        return;
    }
    while (!pool->blocks.empty())
        DropBlock(m, *pool->blocks.begin());
    m.pools.erase(pool);
    delete pool;
    --m.stats.livePools;
    ++m.stats.poolsDeleted;
}

APTR ExecAllocPooled(struct Library*, APTR poolHeader, ULONG memSize)
{
    MemoryState& m = State();
    std::lock_guard<std::mutex> lock(m.mutex);
    if (!Admit(m, memSize) || memSize == 0)
        return nullptr;
    Pool* pool = static_cast<Pool*>(poolHeader);
    if (m.pools.count(pool) == 0) {
        ++m.stats.failures;
        return nullptr;
    }
    return NewBlock(m, memSize, pool->requirements, kPooled, pool);
}

void ExecFreePooled(struct Library*, APTR poolHeader, APTR memory, ULONG memSize)
{
    std::size_t size = memSize;
    Pool* pool = static_cast<Pool*>(poolHeader);
    {
        MemoryState& m = State();
        std::lock_guard<std::mutex> lock(m.mutex);
        if (memory != nullptr && m.pools.count(pool) == 0) {
            ++m.stats.badFrees;
            return;
        }
    }
    FreeChecked(memory, kPooled, pool, &size);
}

void ExecCopyMem(struct Library*, CONST_APTR source, APTR dest, ULONG size)
{
    if (size != 0)
        std::memmove(dest, source, size);
}

}   // namespace host::exec

namespace host {

void SetMemoryForm(MemoryForm newForm)
{
    auto& m = exec::State();
    std::lock_guard<std::mutex> lock(m.mutex);
    exec::form.store(newForm, std::memory_order_relaxed);
    m.keepSpares = exec::MemoryCacheEnabled();
    if (!m.keepSpares)
        exec::FreeSpares(m);
}

MemoryForm GetMemoryForm()
{
    return exec::form.load(std::memory_order_relaxed);
}

const char* MemoryFormName(MemoryForm f)
{
    switch (f) {
    case MemoryForm::Strict:
        return "strict";
    case MemoryForm::Lean:
        return "lean";
    case MemoryForm::LeanFresh:
        return "lean-fresh";
    }
    return "?";
}

MemoryStats GetMemoryStats()
{
    auto& m = exec::State();
    std::lock_guard<std::mutex> lock(m.mutex);
    return m.stats;
}

void ResetMemoryStats()
{
    auto& m = exec::State();
    std::lock_guard<std::mutex> lock(m.mutex);
    MemoryStats live;
    live.liveBlocks = m.stats.liveBlocks;
    live.liveBytes = m.stats.liveBytes;
    live.peakBytes = m.stats.liveBytes;
    live.livePools = m.stats.livePools;
    m.stats = live;
    m.calls = 0;
}

void FailAllocationNumber(std::size_t n)
{
    auto& m = exec::State();
    std::lock_guard<std::mutex> lock(m.mutex);
    m.failAtCall = n == 0 ? 0 : m.totalCalls + n;
}

void FailAllocationsAbove(std::size_t bytes)
{
    auto& m = exec::State();
    std::lock_guard<std::mutex> lock(m.mutex);
    m.failAbove = bytes;
}

void SetMemoryCap(std::size_t bytes)
{
    auto& m = exec::State();
    std::lock_guard<std::mutex> lock(m.mutex);
    m.cap = bytes;
}

void ClearMemoryFaults()
{
    auto& m = exec::State();
    std::lock_guard<std::mutex> lock(m.mutex);
    m.failAtCall = 0;
    m.failAbove = 0;
    m.cap = 0;
}

std::size_t AllocationCallCount()
{
    auto& m = exec::State();
    std::lock_guard<std::mutex> lock(m.mutex);
    return m.calls;
}

bool IsLiveBlock(const void* block)
{
    auto& m = exec::State();
    std::lock_guard<std::mutex> lock(m.mutex);
    return block != nullptr && m.blocks.count(block) != 0;
}

}   // namespace host
