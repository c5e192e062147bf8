// exec memory: AllocMem/FreeMem, AllocVec/FreeVec and pools, with the
// accounting and the injectable faults of host.h. Every live block is known
// by its address, so a free of anything else (twice, wild, wrong size) is
// counted and refused instead of corrupting the heap.
#include "host/exec/exec.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

namespace host::exec {
namespace {

enum Kind { kMem = 0, kVec = 1, kPooled = 2 };

// What uncleared memory holds, so that code relying on zeros fails in tests.
constexpr unsigned char kFreshGarbage = 0xA5;
constexpr unsigned char kFreedGarbage = 0xDD;

struct Pool;

struct Block {
    std::size_t size;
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
    std::size_t calls = 0;          // since the last reset
    std::size_t totalCalls = 0;     // since start-up, for FailAllocationNumber
    std::size_t failAtCall = 0;
    std::size_t failAbove = 0;
    std::size_t cap = 0;
};

// Never destroyed: threads may still free memory while the process exits.
MemoryState& State()
{
    static MemoryState* state = new MemoryState;
    return *state;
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

void* NewBlock(MemoryState& m, std::size_t size, ULONG requirements, int kind, Pool* pool)
{
    void* memory = std::malloc(size);
    if (memory == nullptr) {
        ++m.stats.failures;
        return nullptr;
    }
    std::memset(memory, (requirements & MEMF_CLEAR) ? 0 : kFreshGarbage, size);
    m.blocks.emplace(memory, Block{size, kind, pool});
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
    if (found->second.pool != nullptr)
        found->second.pool->blocks.erase(memory);
    m.blocks.erase(found);
    --m.stats.liveBlocks;
    m.stats.liveBytes -= size;
    std::memset(memory, kFreedGarbage, size);
    std::free(memory);
}

// Whether memory is a live block of that kind (and pool, and size when given).
bool IsFreeable(const MemoryState& m, const void* memory, int kind, const Pool* pool,
                const std::size_t* size)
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

}  // namespace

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
        std::free(const_cast<void*>(memory));
    m.blocks.clear();
    for (Pool* pool : m.pools)
        delete pool;
    m.pools.clear();
    m.stats = MemoryStats{};
    m.calls = 0;
    m.failAtCall = 0;
    m.failAbove = 0;
    m.cap = 0;
}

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

}  // namespace host::exec

namespace host {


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

}  // namespace host
