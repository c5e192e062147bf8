// exec memory: accounting that a leak check can trust, frees of anything but
// a live block refused and counted, and the injected failures.
#include "host/exec/exec.h"
#include "host/host.h"
#include "platform/platform.h"
#include "support/system_globals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

namespace {

class Memory : public ::testing::Test {
protected:
    void SetUp() override
    {
        host::ResetMemoryStats();
        base = host::GetMemoryStats();
    }
    host::Platform platform;
    testing_support::SystemGlobals globals;
    host::MemoryStats base;
};

TEST_F(Memory, AccountsEveryKindOfBlockUntilFreed)
{
    APTR vec = AllocVec(100, MEMF_PUBLIC);
    APTR mem = AllocMem(50, MEMF_PUBLIC);
    APTR pool = CreatePool(MEMF_PUBLIC, 0x8000, 0x6000);
    APTR pooled = AllocPooled(pool, 30);
    ASSERT_TRUE(vec && mem && pool && pooled);

    host::MemoryStats live = host::GetMemoryStats();
    EXPECT_EQ(live.liveBlocks - base.liveBlocks, 3u);
    EXPECT_EQ(live.liveBytes - base.liveBytes, 180u);
    EXPECT_EQ(live.peakBytes - base.liveBytes, 180u);
    EXPECT_EQ(live.allocations, 3u);
    EXPECT_EQ(live.livePools - base.livePools, 1u);
    EXPECT_EQ(host::AllocationCallCount(), 4u);
    EXPECT_TRUE(host::IsLiveBlock(vec));
    EXPECT_TRUE(host::IsLiveBlock(mem));

    FreeVec(vec);
    FreeMem(mem, 50);
    DeletePool(pool);   // takes its blocks with it
    host::MemoryStats after = host::GetMemoryStats();
    EXPECT_EQ(after.liveBlocks, base.liveBlocks);
    EXPECT_EQ(after.liveBytes, base.liveBytes);
    EXPECT_EQ(after.peakBytes - base.liveBytes, 180u);
    EXPECT_EQ(after.livePools, base.livePools);
    EXPECT_EQ(after.poolsCreated, 1u);
    EXPECT_EQ(after.poolsDeleted, 1u);
    EXPECT_EQ(after.badFrees, 0u);
    EXPECT_FALSE(host::IsLiveBlock(vec));
}

TEST_F(Memory, ClearedBlocksAreZeroAndOthersAreNot)
{
    for (ULONG flags : {ULONG(MEMF_PUBLIC), ULONG(MEMF_PUBLIC | MEMF_CLEAR)}) {
        auto* vec = static_cast<UBYTE*>(AllocVec(64, flags));
        auto* mem = static_cast<UBYTE*>(AllocMem(64, flags));
        APTR pool = CreatePool(flags, 1024, 512);
        auto* pooled = static_cast<UBYTE*>(AllocPooled(pool, 64));
        for (UBYTE* block : {vec, mem, pooled}) {
            ASSERT_NE(block, nullptr);
            int nonZero = 0;
            for (int i = 0; i < 64; ++i)
                nonZero += block[i] != 0;
            if (flags & MEMF_CLEAR)
                EXPECT_EQ(nonZero, 0);
            else
                EXPECT_EQ(nonZero, 64) << "uncleared memory should not look cleared";
        }
        FreeVec(vec);
        FreeMem(mem, 64);
        DeletePool(pool);
    }
    EXPECT_EQ(host::GetMemoryStats().liveBlocks, base.liveBlocks);
}

TEST_F(Memory, FreesOfBlocksThatAreNotLiveAreCountedAndRefused)
{
    APTR vec = AllocVec(16, MEMF_PUBLIC);
    APTR mem = AllocMem(32, MEMF_PUBLIC);
    APTR pool = CreatePool(MEMF_PUBLIC, 1024, 512);
    APTR otherPool = CreatePool(MEMF_PUBLIC, 1024, 512);
    APTR pooled = AllocPooled(pool, 8);
    int local = 0;

    FreeVec(vec);
    FreeVec(vec);                       // twice
    FreeVec(&local);                    // wild
    FreeMem(mem, 31);                   // wrong size: stays live
    FreeVec(mem);                       // AllocMem block through FreeVec
    FreePooled(otherPool, pooled, 8);   // another pool's block
    FreePooled(pool, pooled, 9);        // wrong size
    DeletePool(&local);                 // not a pool
    EXPECT_EQ(host::GetMemoryStats().badFrees, 7u);
    EXPECT_TRUE(host::IsLiveBlock(mem));
    EXPECT_TRUE(host::IsLiveBlock(pooled));

    FreeVec(nullptr);   // null is no fault
    FreeMem(nullptr, 4);
    FreeMem(mem, 32);
    FreePooled(pool, pooled, 8);
    DeletePool(pool);
    DeletePool(otherPool);
    host::MemoryStats after = host::GetMemoryStats();
    EXPECT_EQ(after.badFrees, 7u);
    EXPECT_EQ(after.liveBlocks, base.liveBlocks);
    EXPECT_EQ(after.livePools, base.livePools);
}

TEST_F(Memory, InjectedFailures)
{
    struct Case {
        const char* what;
        void (*arm)();
        std::vector<bool> expectGranted;   // for successive AllocVec(100) calls
    };
    const Case cases[] = {
        {"the third call", [] { host::FailAllocationNumber(3); }, {true, true, false, true}},
        {"the first call", [] { host::FailAllocationNumber(1); }, {false, true}},
        {"above 99 bytes", [] { host::FailAllocationsAbove(99); }, {false, false}},
        {"at 100 bytes", [] { host::FailAllocationsAbove(100); }, {true, true}},
        {"a cap of 250 bytes", [] { host::SetMemoryCap(host::GetMemoryStats().liveBytes + 250); }, {true, true, false}},
        {"cleared again",
         [] {
             host::FailAllocationNumber(1);
             host::FailAllocationsAbove(1);
             host::ClearMemoryFaults();
         },
         {true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host::ResetMemoryStats();
        c.arm();
        std::vector<APTR> blocks;
        size_t refused = 0;
        for (bool granted : c.expectGranted) {
            APTR block = AllocVec(100, MEMF_PUBLIC);
            EXPECT_EQ(block != nullptr, granted);
            refused += block == nullptr;
            blocks.push_back(block);
        }
        EXPECT_EQ(host::GetMemoryStats().failures, refused);
        for (APTR block : blocks)
            FreeVec(block);
        host::ClearMemoryFaults();
    }
}

TEST_F(Memory, EveryKindOfAllocationCountsAsOneCall)
{
    host::FailAllocationNumber(2);
    APTR pool = CreatePool(MEMF_PUBLIC, 1024, 512);   // call 1
    EXPECT_NE(pool, nullptr);
    EXPECT_EQ(AllocPooled(pool, 8), nullptr);   // call 2
    APTR mem = AllocMem(8, MEMF_PUBLIC);        // call 3
    EXPECT_NE(mem, nullptr);
    host::FailAllocationNumber(1);
    EXPECT_EQ(CreatePool(MEMF_PUBLIC, 1024, 512), nullptr);
    EXPECT_EQ(host::AllocationCallCount(), 4u);
    FreeMem(mem, 8);
    DeletePool(pool);
}

TEST_F(Memory, CountsStayRightWhenThreadsAllocateTogether)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 500;
    APTR pool = CreatePool(MEMF_PUBLIC, 4096, 1024);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([pool] {
            for (int i = 0; i < kRounds; ++i) {
                APTR a = AllocVec(24, MEMF_CLEAR);
                APTR b = AllocPooled(pool, 16);
                FreeVec(a);
                if (i % 2 == 0)
                    FreePooled(pool, b, 16);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    host::MemoryStats live = host::GetMemoryStats();
    EXPECT_EQ(live.allocations, size_t(kThreads * kRounds * 2));
    EXPECT_EQ(live.liveBlocks - base.liveBlocks, size_t(kThreads * kRounds / 2));
    DeletePool(pool);
    EXPECT_EQ(host::GetMemoryStats().liveBlocks, base.liveBlocks);
    EXPECT_EQ(host::GetMemoryStats().badFrees, 0u);
}

}   // namespace

namespace {

// The two forms of the stand-in's memory. Each test sets the form it checks
// before the Platform starts and leaves the default (strict) behind.
class MemoryForms : public ::testing::Test {
protected:
    void TearDown() override { host::SetMemoryForm(host::MemoryForm::Strict); }
    // A platform of its own in `form`, after the one before (if any) is gone.
    void Start(host::MemoryForm form)
    {
        globals.reset();
        platform.reset();
        host::SetMemoryForm(form);
        platform.emplace();
        globals.emplace();
        host::ResetMemoryStats();
        base = host::GetMemoryStats();
    }
    std::optional<host::Platform> platform;
    std::optional<testing_support::SystemGlobals> globals;
    host::MemoryStats base;
};

bool AllAre(const UBYTE* block, std::size_t size, UBYTE value)
{
    return std::all_of(block, block + size, [value](UBYTE b) { return b == value; });
}

constexpr ULONG kLarge = 2u << 20;   // large enough to be kept in the lean form

// Without any choice made, a process runs strict: fresh uncleared blocks hold
// the pattern, small or large, and a freed large block is not handed out
// again with its old contents.
TEST_F(MemoryForms, TestsRunStrictByDefault)
{
    ASSERT_EQ(host::GetMemoryForm(), host::MemoryForm::Strict);
    platform.emplace();
    globals.emplace();
    for (ULONG size : {ULONG(24), kLarge}) {
        SCOPED_TRACE(size);
        auto* block = static_cast<UBYTE*>(AllocVec(size, MEMF_PUBLIC));
        ASSERT_NE(block, nullptr);
        EXPECT_TRUE(AllAre(block, size, 0xA5));
        std::memset(block, 0x11, size);
        FreeVec(block);
        auto* again = static_cast<UBYTE*>(AllocVec(size, MEMF_PUBLIC));
        ASSERT_NE(again, nullptr);
        EXPECT_TRUE(AllAre(again, size, 0xA5)) << "a freed block came back with what it held";
        FreeVec(again);
    }
    EXPECT_FALSE(host::exec::MemoryCacheEnabled());
}

// MEMF_CLEAR clears in every form: a fresh block from the system, a block
// that a pool hands out, and a kept block that still holds an earlier use.
TEST_F(MemoryForms, ClearedBlocksAreZeroInEveryForm)
{
    for (host::MemoryForm form : {host::MemoryForm::Strict, host::MemoryForm::Lean, host::MemoryForm::LeanFresh}) {
        SCOPED_TRACE(host::MemoryFormName(form));
        Start(form);
        for (ULONG size : {ULONG(64), kLarge, kLarge + 4096}) {
            SCOPED_TRACE(size);
            auto* dirty = static_cast<UBYTE*>(AllocVec(size, MEMF_PUBLIC));
            ASSERT_NE(dirty, nullptr);
            std::memset(dirty, 0x77, size);
            FreeVec(dirty);
            auto* vec = static_cast<UBYTE*>(AllocVec(size, MEMF_PUBLIC | MEMF_CLEAR));
            APTR pool = CreatePool(MEMF_PUBLIC | MEMF_CLEAR, 0x8000, 0x6000);
            auto* pooled = static_cast<UBYTE*>(AllocPooled(pool, size));
            ASSERT_TRUE(vec && pooled);
            EXPECT_TRUE(AllAre(vec, size, 0));
            EXPECT_TRUE(AllAre(pooled, size, 0));
            FreeVec(vec);
            DeletePool(pool);
        }
        EXPECT_EQ(host::GetMemoryStats().liveBlocks, base.liveBlocks);
    }
}

// In the lean form a freed large block is kept and handed out again (the
// platform's memory is not paged on demand), yet it is no live block, a
// second free of it is still a bad free, and the faults still apply.
TEST_F(MemoryForms, TheLeanFormKeepsFreedLargeBlocksButNeverAsLive)
{
    Start(host::MemoryForm::Lean);
    if (!host::exec::MemoryCacheEnabled())
        GTEST_SKIP() << "nothing is kept under sanitizers";
    UBYTE* first = static_cast<UBYTE*>(AllocVec(kLarge, MEMF_PUBLIC));
    ASSERT_NE(first, nullptr);
    FreeVec(first);
    EXPECT_FALSE(host::IsLiveBlock(first));
    FreeVec(first);
    EXPECT_EQ(host::GetMemoryStats().badFrees, base.badFrees + 1);
    EXPECT_EQ(host::GetMemoryStats().liveBytes, base.liveBytes);

    // Nearly the same size takes the kept block; the faults come first.
    host::FailAllocationsAbove(kLarge / 2);
    EXPECT_EQ(AllocVec(kLarge - 100, MEMF_PUBLIC), nullptr);
    host::ClearMemoryFaults();
    UBYTE* again = static_cast<UBYTE*>(AllocVec(kLarge - 100, MEMF_PUBLIC));
    EXPECT_EQ(again, first);
    EXPECT_TRUE(host::IsLiveBlock(again));
    EXPECT_EQ(host::GetMemoryStats().liveBytes, base.liveBytes + kLarge - 100);
    FreeVec(again);

    // Switching to lean-fresh lets the kept blocks go.
    host::SetMemoryForm(host::MemoryForm::LeanFresh);
    EXPECT_FALSE(host::exec::MemoryCacheEnabled());
    EXPECT_EQ(host::GetMemoryStats().liveBlocks, base.liveBlocks);
}

constexpr std::size_t kHugePage = std::size_t{2} << 20;

bool OnHugePageBoundary(const void* block)
{
    return reinterpret_cast<std::uintptr_t>(block) % kHugePage == 0;
}

// A large block is a mapping of whole huge pages on a huge-page boundary,
// zero and writable to its last byte, unmapped once only.
TEST(LargeBlocks, AreWholeAlignedZeroMappingsUnmappedOnce)
{
    const struct {
        std::size_t bytes, length;
    } cases[] = {{1, kHugePage}, {kHugePage, kHugePage}, {kHugePage + 1, 2 * kHugePage}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        std::size_t length = 0;
        auto* block = static_cast<UBYTE*>(host::MapLargeBlock(c.bytes, &length));
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(length, c.length);
        EXPECT_TRUE(OnHugePageBoundary(block));
        EXPECT_TRUE(AllAre(block, length, 0));
        block[length - 1] = 1;
        EXPECT_TRUE(host::UnmapLargeBlock(block));
        EXPECT_FALSE(host::UnmapLargeBlock(block));
    }
    std::vector<UBYTE> heap(16);
    EXPECT_FALSE(host::UnmapLargeBlock(heap.data()));
}

// A block's pages are faulted in on another thread while it is in use: what
// its user writes meanwhile stays, the rest stays zero, and a block freed
// before the faulting is done is unmapped all the same.
TEST(LargeBlocks, WritesMadeWhileThePagesAreFaultedInStay)
{
    constexpr std::size_t kBytes = std::size_t{64} << 20;
    for (int round = 0; round < 2; round++) {
        auto* block = static_cast<UBYTE*>(host::MapLargeBlock(kBytes));
        ASSERT_NE(block, nullptr);
        for (std::size_t at = 0; at < kBytes; at += kBytes / 16)
            std::memset(block + at, 0x5C, 4096);
        if (round == 0) {
            for (std::size_t at = 0; at < kBytes; at += kBytes / 16) {
                EXPECT_TRUE(AllAre(block + at, 4096, 0x5C)) << at;
                EXPECT_TRUE(AllAre(block + at + 4096, kBytes / 16 - 4096, 0)) << at;
            }
        }
        EXPECT_TRUE(host::UnmapLargeBlock(block));
    }
}

// In the lean forms exec's large blocks are such mappings (never in the
// strict form), MEMF_CLEAR ones zero without a fill; freed, the accounting is
// back where it was, and the lean form hands the block out again, cleared.
TEST_F(MemoryForms, LargeBlocksAreMappingsOfTheirOwnInTheLeanFormsOnly)
{
    for (host::MemoryForm form : {host::MemoryForm::Strict, host::MemoryForm::Lean, host::MemoryForm::LeanFresh}) {
        SCOPED_TRACE(host::MemoryFormName(form));
        Start(form);
        if (form != host::MemoryForm::Strict && !host::LargeBlocksInUse())
            GTEST_SKIP() << "no mappings of their own under sanitizers";
        auto* block = static_cast<UBYTE*>(AllocVec(kLarge + 4096, MEMF_PUBLIC | MEMF_CLEAR));
        ASSERT_NE(block, nullptr);
        EXPECT_TRUE(AllAre(block, kLarge + 4096, 0));
        if (form == host::MemoryForm::Strict) {
            EXPECT_FALSE(host::UnmapLargeBlock(block));
        } else {
            EXPECT_TRUE(OnHugePageBoundary(block));
        }
        std::memset(block, 0x5C, kLarge + 4096);
        FreeVec(block);
        EXPECT_EQ(host::GetMemoryStats().liveBytes, base.liveBytes);
        EXPECT_EQ(host::GetMemoryStats().badFrees, base.badFrees);
        if (form == host::MemoryForm::Lean) {
            auto* again = static_cast<UBYTE*>(AllocVec(kLarge, MEMF_PUBLIC | MEMF_CLEAR));
            EXPECT_EQ(again, block);
            ASSERT_NE(again, nullptr);
            EXPECT_TRUE(AllAre(again, kLarge, 0));
            FreeVec(again);
        }
    }
}

// The superclass's picture memory is zero as it comes in every form, a large
// one a mapping in the lean forms, and freed by its own kind even after the
// form has changed.
TEST_F(MemoryForms, PictureMemoryIsZeroAndFreedByItsOwnKind)
{
    constexpr std::size_t kPicture = std::size_t{3} << 20;
    for (host::MemoryForm form : {host::MemoryForm::Strict, host::MemoryForm::LeanFresh}) {
        SCOPED_TRACE(host::MemoryFormName(form));
        host::SetMemoryForm(form);
        host::PictureBytes small, large;
        small.resize(48);
        large.resize(kPicture);
        EXPECT_TRUE(AllAre(small.data(), small.size(), 0));
        EXPECT_TRUE(AllAre(large.data(), large.size(), 0));
        if (host::LargeBlocksInUse()) {
            EXPECT_TRUE(OnHugePageBoundary(large.data()));
        }
        std::memset(small.data(), 0x33, small.size());
        std::memset(large.data(), 0x33, large.size());
        // Freed at the end of the round, in the other form.
        host::SetMemoryForm(form == host::MemoryForm::Strict ? host::MemoryForm::Lean : host::MemoryForm::Strict);
    }
}

}   // namespace
