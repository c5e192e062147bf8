// exec: lists, libraries made from vector tables and resident tags, tasks,
// signals, message ports and semaphores.
#include "host/exec/exec.h"
#include "host/host.h"
#include "support/packed.h"
#include "platform/platform.h"
#include "support/system_globals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using testing_support::Packed;

// Runs exec's calls against a started platform and checks both the results and the state left
// behind. The library tests feed a small table of functions through a resident tag; those
// functions record in g_calls what reached them, and the tests read it back. Threads play the
// other tasks, and joins or signals fix the order before anything shared is read. Where memory
// matters, a snapshot of the statistics is taken first and later counts are compared with it, so
// whatever the platform itself holds does not disturb the result.
class Exec : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse, so the globals are set up after
    // the platform has started and are gone before it ends.
    host::Platform platform;
    testing_support::SystemGlobals globals;
};

// ------------------------------------------------------------ lists

TEST_F(Exec, ListsKeepOrderAndFindByName)
{
    struct List list;
    // The list lives on the stack with no contents of its own, so it has to be made empty before
    // the first call looks at it.
    NewList(&list);
    char a[] = "a", b[] = "b", c[] = "c";
    struct Node na {
    }, nb{}, nc{};
    na.ln_Name = a;
    nb.ln_Name = b;
    nc.ln_Name = c;
    EXPECT_EQ(RemHead(&list), nullptr);
    EXPECT_EQ(RemTail(&list), nullptr);
    // The middle node goes in first, then one before it and one after it, so the order "abc" can
    // come out only if both ends work.
    AddTail(&list, &nb);
    AddHead(&list, &na);
    AddTail(&list, &nc);   // a b c
    std::string order;
    // The walk stops at the node without a successor. That is the list's own end marker, not an
    // entry, so its name is never read.
    for (struct Node* n = list.lh_Head; n->ln_Succ; n = n->ln_Succ)
        order += n->ln_Name;
    EXPECT_EQ(order, "abc");
    EXPECT_EQ(FindName(&list, "b"), &nb);
    // The search distinguishes upper from lower case.
    EXPECT_EQ(FindName(&list, "B"), nullptr);
    Remove(&nb);
    EXPECT_EQ(FindName(&list, "b"), nullptr);
    EXPECT_EQ(RemTail(&list), &nc);
    EXPECT_EQ(RemHead(&list), &na);
    EXPECT_TRUE(IsListEmpty(&list));
}

// ------------------------------------------------------------ libraries

struct TestLibBase {
    // Has to stay the first member: the functions below cast between the library pointer and this
    // struct.
    struct Library lib;
    // Kept by TestInit so that TestExpunge can hand it back when the library goes.
    BPTR segList;
    // Set by TestInit and returned by TestObtainEngine, which shows that a call through the vector
    // was given the right base.
    IPTR marker;
};

// Counters and switches shared by the library functions below. They are reached through vectors
// with fixed signatures, so a global is how a test steers and observes them; it is reset before
// each test.
struct Calls {
    int opens = 0, closes = 0, expunges = 0, inits = 0;
    bool expungeOnLastClose = false;
    bool refuseInit = false;
    BPTR initSegList = 0;
    struct ExecBase* initSysBase = nullptr;
} g_calls;

// With openers left it only marks the library with LIBF_DELEXP and returns 0, and the last
// TestClose comes back here. With none left it unlinks and frees the base and returns the segment
// list for the caller to unload.
BPTR TestExpunge(struct Library* base)
{
    ++g_calls.expunges;
    if (base->lib_OpenCnt != 0) {
        base->lib_Flags |= LIBF_DELEXP;
        return 0;
    }
    // Read before the FreeMem below, which takes the base and this field with it.
    BPTR segList = reinterpret_cast<TestLibBase*>(base)->segList;
    Remove(&base->lib_Node);
    // The vectors lie below the base, so the block begins lib_NegSize bytes before it and spans
    // both sizes.
    FreeMem(reinterpret_cast<UBYTE*>(base) - base->lib_NegSize, base->lib_NegSize + base->lib_PosSize);
    return segList;
}

struct Library* TestOpen(struct Library* base)
{
    ++g_calls.opens;
    ++base->lib_OpenCnt;
    // A new opener cancels an expunge that was put off.
    base->lib_Flags &= ~LIBF_DELEXP;
    return base;
}

BPTR TestClose(struct Library* base)
{
    ++g_calls.closes;
    // The count drops before the test, so TestExpunge finds it at zero and really removes the
    // library instead of marking it again.
    if (--base->lib_OpenCnt == 0 && (g_calls.expungeOnLastClose || (base->lib_Flags & LIBF_DELEXP)))
        return TestExpunge(base);
    return 0;
}

IPTR TestReserved()
{
    return 0;
}

// The marker travels as a class pointer only to be compared; nothing may dereference it.
struct IClass* TestObtainEngine(struct Library* base)
{
    return reinterpret_cast<struct IClass*>(reinterpret_cast<TestLibBase*>(base)->marker);
}

// On refusal it frees the base itself and returns null, so whoever called it must not free that
// block again.
struct Library* TestInit(struct Library* base, BPTR segList, struct ExecBase* sysBase)
{
    ++g_calls.inits;
    g_calls.initSegList = segList;
    g_calls.initSysBase = sysBase;
    if (g_calls.refuseInit) {
        FreeMem(reinterpret_cast<UBYTE*>(base) - base->lib_NegSize, base->lib_NegSize + base->lib_PosSize);
        return nullptr;
    }
    auto* test = reinterpret_cast<TestLibBase*>(base);
    test->segList = segList;
    test->marker = 0x1230;
    return base;
}

// The first entry gives the form of the table and the last one ends it, so the functions have
// indexes 1 to 5 and entry n belongs in the vector n * LIB_VECTSIZE below the base.
const APTR kVectors[] = {
    reinterpret_cast<APTR>(IPTR(FUNCARRAY_32BIT_NATIVE)),
    reinterpret_cast<APTR>(&TestOpen),
    reinterpret_cast<APTR>(&TestClose),
    reinterpret_cast<APTR>(&TestExpunge),
    reinterpret_cast<APTR>(&TestReserved),
    reinterpret_cast<APTR>(&TestObtainEngine),
    reinterpret_cast<APTR>(IPTR(FUNCARRAY_END)),
};

// The layout that RTF_AUTOINIT calls for: size of the base, vector table, structure initialiser
// (none here) and init function.
const IPTR kInitTable[] = {sizeof(TestLibBase), reinterpret_cast<IPTR>(kVectors), 0, reinterpret_cast<IPTR>(&TestInit)};

char kName[] = "test.library";
char kIdString[] = "test 3.1 (1.1.2001)\r\n";

// rt_MatchTag stays null here because the tag is returned by value; it can be set only once the
// tag has its final address.
struct Resident MakeResident()
{
    struct Resident tag { };
    tag.rt_MatchWord = RTC_MATCHWORD;
    tag.rt_Flags = RTF_AUTOINIT | RTF_PPC;
    tag.rt_Version = 3;
    tag.rt_Type = NT_LIBRARY;
    tag.rt_Name = kName;
    tag.rt_IdString = kIdString;
    tag.rt_Init = const_cast<IPTR*>(kInitTable);
    return tag;
}

class Libraries : public Exec {
protected:
    void SetUp() override
    {
        g_calls = Calls{};
        host::ResetMemoryStats();
        // Taken once the platform is running, so its own blocks are part of the baseline.
        base = host::GetMemoryStats();
        tag = MakeResident();
        tag.rt_MatchTag = &tag;
    }
    struct Resident tag;
    host::MemoryStats base;
};

TEST_F(Libraries, ResidentBecomesALibraryWithItsVectorsBelowTheBase)
{
    struct Library* lib = platform.addResident(&tag);
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(g_calls.inits, 1);
    EXPECT_NE(g_calls.initSegList, BPTR(0));
    EXPECT_EQ(g_calls.initSysBase, host::Exec());
    EXPECT_STREQ(lib->lib_Node.ln_Name, "test.library");
    EXPECT_EQ(lib->lib_Node.ln_Type, NT_LIBRARY);
    EXPECT_EQ(lib->lib_Version, 3);
    EXPECT_EQ(Packed(lib->lib_IdString), kIdString);
    EXPECT_EQ(lib->lib_PosSize, sizeof(TestLibBase));
    EXPECT_GE(lib->lib_NegSize, 5 * LIB_VECTSIZE);
    EXPECT_EQ(lib->lib_OpenCnt, 0);
    // Index 0 of kVectors is the form marker, so the count starts at 1 and the same n serves both
    // the table and the distance below the base.
    for (int n = 1; n <= 5; ++n) {
        auto* vector = reinterpret_cast<const struct LibVector*>(reinterpret_cast<UBYTE*>(lib) - n * LIB_VECTSIZE);
        EXPECT_EQ(vector->lv_Jump, LIB_JUMP);
        EXPECT_EQ(Packed(vector->lv_Function), kVectors[n]);
    }
    EXPECT_EQ(reinterpret_cast<IPTR>(LIBCALL(lib, ObtainEngine)), 0x1230u);
    // One block from AllocMem, exactly what the base's sizes say.
    EXPECT_TRUE(host::IsLiveBlock(reinterpret_cast<UBYTE*>(lib) - lib->lib_NegSize));
    EXPECT_EQ(host::GetMemoryStats().liveBytes - base.liveBytes, size_t(lib->lib_NegSize + lib->lib_PosSize));
}

TEST_F(Libraries, OpenLibraryByNameAndVersionThroughTheOpenVector)
{
    struct Library* lib = platform.addResident(&tag);
    ASSERT_NE(lib, nullptr);
    // The library has version 3: asking for 4 fails before its open function is called, while 3
    // and 0 are both satisfied.
    EXPECT_EQ(OpenLibrary("test.library", 4), nullptr);
    EXPECT_EQ(OpenLibrary("other.library", 0), nullptr);
    EXPECT_EQ(g_calls.opens, 0);
    EXPECT_EQ(OpenLibrary("test.library", 3), lib);
    EXPECT_EQ(OpenLibrary("test.library", 0), lib);
    EXPECT_EQ(g_calls.opens, 2);
    EXPECT_EQ(lib->lib_OpenCnt, 2);
    CloseLibrary(lib);
    CloseLibrary(lib);
    EXPECT_EQ(g_calls.closes, 2);
    EXPECT_EQ(lib->lib_OpenCnt, 0);
    // A count of zero alone does not expunge: neither the switch nor LIBF_DELEXP is set, so the
    // library stays.
    EXPECT_TRUE(host::UnloadedSegments().empty());
    CloseLibrary(nullptr);
}

TEST_F(Libraries, ExpungeByCloseOrRemLibraryUnloadsTheSegment)
{
    // Two ways to the same end: TestClose expunges because of the switch, or RemLibrary meets an
    // open library, leaves LIBF_DELEXP behind and the close finishes the job.
    for (bool byClose : {true, false}) {
        SCOPED_TRACE(byClose ? "expunged by its last close" : "expunged by RemLibrary");
        g_calls = Calls{};
        g_calls.expungeOnLastClose = byClose;
        // Unloaded segments add up over the rounds, so each round checks for growth by one rather
        // than for a fixed size.
        size_t unloadedBefore = host::UnloadedSegments().size();
        struct Library* lib = platform.addResident(&tag);
        ASSERT_NE(lib, nullptr);
        BPTR segList = g_calls.initSegList;
        ASSERT_EQ(OpenLibrary("test.library", 0), lib);
        if (!byClose) {
            EXPECT_EQ(RemLibrary(lib), BPTR(0));   // still open: later
            EXPECT_TRUE(lib->lib_Flags & LIBF_DELEXP);
        }
        CloseLibrary(lib);
        EXPECT_EQ(OpenLibrary("test.library", 0), nullptr);
        auto unloaded = host::UnloadedSegments();
        ASSERT_EQ(unloaded.size(), unloadedBefore + 1);
        EXPECT_EQ(unloaded.back(), segList);
        EXPECT_EQ(host::GetMemoryStats().liveBlocks, base.liveBlocks);
        EXPECT_EQ(host::GetMemoryStats().badFrees, 0u);
    }
}

TEST_F(Libraries, RefusingInitLeavesNoLibrary)
{
    g_calls.refuseInit = true;
    EXPECT_EQ(platform.addResident(&tag), nullptr);
    EXPECT_EQ(g_calls.inits, 1);
    EXPECT_EQ(OpenLibrary("test.library", 0), nullptr);
    EXPECT_EQ(host::GetMemoryStats().liveBlocks, base.liveBlocks);
    // TestInit has already freed the base, so a second free by the code that called it would show
    // up here.
    EXPECT_EQ(host::GetMemoryStats().badFrees, 0u);

    struct Resident wrong = tag;
    wrong.rt_MatchWord = 0;
    EXPECT_EQ(platform.addResident(&wrong), nullptr);
    wrong = tag;
    wrong.rt_Flags = RTF_AUTOINIT;   // not native code
    EXPECT_EQ(platform.addResident(&wrong), nullptr);
    EXPECT_EQ(g_calls.inits, 1);
}

TEST_F(Libraries, MakeLibraryCallsInitOnlyWhenGiven)
{
    struct Library* plain = MakeLibrary(kVectors, nullptr, nullptr, sizeof(TestLibBase), 0);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(g_calls.inits, 0);
    EXPECT_EQ(plain->lib_PosSize, sizeof(TestLibBase));
    // MakeLibrary does not add the library to the system's list, so freeing the block is all the
    // cleanup it needs.
    FreeMem(reinterpret_cast<UBYTE*>(plain) - plain->lib_NegSize, plain->lib_NegSize + plain->lib_PosSize);

    // Only a recognisable value to compare with what TestInit receives; it is never unloaded.
    BPTR segList = MKBADDR(&g_calls);
    struct Library* made = MakeLibrary(kVectors, nullptr, &TestInit, sizeof(TestLibBase), segList);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(g_calls.inits, 1);
    EXPECT_EQ(g_calls.initSegList, segList);
    EXPECT_EQ(reinterpret_cast<TestLibBase*>(made)->marker, 0x1230u);
    FreeMem(reinterpret_cast<UBYTE*>(made) - made->lib_NegSize, made->lib_NegSize + made->lib_PosSize);

    // The count starts anew here, so the next allocation, MakeLibrary's own block, fails. TestInit
    // is then not reached and inits stays at 1.
    host::FailAllocationNumber(1);
    EXPECT_EQ(MakeLibrary(kVectors, nullptr, &TestInit, sizeof(TestLibBase), segList), nullptr);
    EXPECT_EQ(g_calls.inits, 1);
    EXPECT_EQ(host::GetMemoryStats().liveBlocks, base.liveBlocks);
    EXPECT_EQ(host::GetMemoryStats().badFrees, 0u);
}

// Uses no fixture because each round starts a platform with its own options; for the same reason
// exec is passed to LIBCALL explicitly. Each platform ends with its round, so no exec remains
// after the loop.
TEST(ExecBoot, ExecIsALibraryOfTheVersionAsked)
{
    for (UWORD version : {UWORD(38), UWORD(50)}) {
        host::BootOptions options;
        options.execVersion = version;
        host::Platform platform(options);
        struct ExecBase* exec = host::Exec();
        ASSERT_EQ(platform.exec(), exec);
        EXPECT_EQ(exec->LibNode.lib_Version, version);
        EXPECT_EQ(LIBCALL(exec, OpenLibrary, "exec.library", 0), &exec->LibNode);
        EXPECT_EQ(LIBCALL(exec, OpenLibrary, "dos.library", 0) != nullptr, true);
    }
    EXPECT_EQ(host::Exec(), nullptr);
}

// ------------------------------------------------------------ tasks and signals

TEST_F(Exec, EveryThreadIsItsOwnProcess)
{
    struct Task* main = FindTask(nullptr);
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(FindTask(nullptr), main);
    EXPECT_EQ(main->tc_Node.ln_Type, NT_PROCESS);
    struct Task* other = nullptr;
    struct Task* byName = nullptr;
    std::string otherName;
    std::thread([&] {
        other = FindTask(nullptr);
        // Copied into a string of the test's own, because the task and its name do not outlive the
        // thread.
        otherName = other->tc_Node.ln_Name;
        // The search by name has to run inside the thread, while its task still exists.
        byName = FindTask(otherName.c_str());
    }).join();
    EXPECT_NE(other, nullptr);
    EXPECT_NE(other, main);
    EXPECT_EQ(byName, other);
    EXPECT_EQ(FindTask(otherName.c_str()), nullptr) << "the thread has ended";
    EXPECT_EQ(FindTask("no such task"), nullptr);
    auto* process = reinterpret_cast<struct Process*>(main);
    EXPECT_EQ(Packed(process->pr_MsgPort.mp_SigTask), main);
}

// A thread's task goes when the thread ends, so that thread pools that come
// and go leave nothing behind; a port of an ended task can still be sent to
// and deleted by another task.
TEST_F(Exec, AnEndedThreadsTaskIsFreed)
{
    // Makes sure the main thread's own task is already counted in the baseline.
    FindTask(nullptr);
    const std::size_t before = host::exec::LiveTasks();
    struct MsgPort* leftPort = nullptr;
    for (int round = 0; round < 200; ++round) {
        std::thread([&] {
            FindTask(nullptr);
            EXPECT_EQ(host::exec::LiveTasks(), before + 1);
            // Only the first round makes a port. It outlives its task and is used at the end, when
            // every thread here has finished.
            if (leftPort == nullptr)
                leftPort = CreateMsgPort();
        }).join();
    }
    EXPECT_EQ(host::exec::LiveTasks(), before);

    // Eight at once, each waiting for a signal from the main task.
    struct Waiting {
        struct Task* task = nullptr;
        LONG signal = -1;
    };
    std::vector<Waiting> waiting(8);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (auto& slot : waiting) {
        // Each thread keeps a reference to its slot, which holds because the vector has its full
        // size already and is not resized.
        threads.emplace_back([&] {
            slot.signal = AllocSignal(-1);
            slot.task = FindTask(nullptr);
            // Raised only after signal and task are written, so once the main thread reads 8 it
            // may read every slot.
            ++ready;
            Wait(1UL << slot.signal);
        });
    }
    while (ready.load() < 8)
        std::this_thread::yield();
    EXPECT_EQ(host::exec::LiveTasks(), before + 8);
    // A thread may have counted itself ready without having reached Wait yet; the signal stays
    // pending and Wait then returns at once.
    for (const Waiting& slot : waiting)
        Signal(slot.task, 1UL << slot.signal);
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(host::exec::LiveTasks(), before);

    ASSERT_NE(leftPort, nullptr);
    struct Message message {};
    PutMsg(leftPort, &message);
    EXPECT_EQ(GetMsg(leftPort), &message);
    DeleteMsgPort(leftPort);
}

TEST_F(Exec, SignalsAreAllocatedFromTheTopAndDeliveredAcrossThreads)
{
    LONG first = AllocSignal(-1);
    LONG second = AllocSignal(-1);
    EXPECT_EQ(first, 31);
    EXPECT_EQ(second, 30);
    EXPECT_EQ(AllocSignal(30), -1);            // taken
    EXPECT_EQ(AllocSignal(SIGB_SINGLE), -1);   // the system's
    FreeSignal(second);
    EXPECT_EQ(AllocSignal(30), 30);

    ULONG mask = (1UL << first) | (1UL << 30);
    // Clears both bits first, so that Wait cannot return on something left from before.
    SetSignal(0, mask);
    struct Task* me = FindTask(nullptr);
    std::thread signaller([me, first] { Signal(me, 1UL << first); });
    // Waits on bits 31 and 30 but returns just the one that arrived.
    EXPECT_EQ(Wait(mask), 1UL << first);
    signaller.join();
    EXPECT_EQ(SetSignal(0, 0) & mask, 0u);   // Wait took the signal

    // SetSignal returns the signals as they were before the change: the first call sees bit 30
    // clear and sets it, the second sees it set and clears it.
    EXPECT_EQ(SetSignal(1UL << 30, 1UL << 30) & (1UL << 30), 0u);
    EXPECT_EQ(SetSignal(0, 1UL << 30) & (1UL << 30), 1UL << 30);
    FreeSignal(first);
    FreeSignal(30);
}

// ------------------------------------------------------------ ports

TEST_F(Exec, PortsQueueMessagesAndRepliesGoToTheReplyPort)
{
    host::ResetMemoryStats();
    auto before = host::GetMemoryStats();
    struct MsgPort* port = CreateMsgPort();
    struct MsgPort* replies = CreateMsgPort();
    ASSERT_TRUE(port && replies);
    EXPECT_EQ(Packed(port->mp_SigTask), FindTask(nullptr));
    EXPECT_EQ(port->mp_Node.ln_Type, NT_MSGPORT);
    // Each port needs a signal bit of its own, or a wait on one could not be told from a wait on
    // the other.
    EXPECT_NE(port->mp_SigBit, replies->mp_SigBit);

    struct Message first {
    }, second{};
    first.mn_ReplyPort = replies;
    second.mn_ReplyPort = replies;
    std::thread sender([&] {
        PutMsg(port, &first);
        PutMsg(port, &second);
    });
    // WaitPort returns the first message without removing it, and the second may not have been
    // sent yet.
    EXPECT_EQ(WaitPort(port), &first);
    // After the join both messages are surely queued, so the GetMsg calls below do not depend on
    // timing.
    sender.join();
    EXPECT_EQ(Packed(port->mp_MsgList.lh_Head), &first.mn_Node);   // still queued
    EXPECT_EQ(GetMsg(port), &first);
    EXPECT_EQ(GetMsg(port), &second);
    EXPECT_EQ(GetMsg(port), nullptr);

    std::thread replier([&] { ReplyMsg(&second); });
    replier.join();
    EXPECT_EQ(WaitPort(replies), &second);
    EXPECT_EQ(second.mn_Node.ln_Type, NT_REPLYMSG);
    EXPECT_EQ(GetMsg(replies), &second);

    DeleteMsgPort(port);
    DeleteMsgPort(replies);
    EXPECT_EQ(host::GetMemoryStats().liveBlocks, before.liveBlocks);
    EXPECT_EQ(host::GetMemoryStats().badFrees, 0u);
}

// ------------------------------------------------------------ semaphores

TEST_F(Exec, SemaphoreNestsForItsOwnerAndShutsOutOthers)
{
    struct SignalSemaphore semaphore;
    InitSemaphore(&semaphore);
    // Tries from a thread of its own, since an attempt by the owner would merely nest. A success
    // is given back at once, so the trial leaves the semaphore as it was.
    auto attemptElsewhere = [&] {
        ULONG got = 0;
        std::thread([&] {
            got = AttemptSemaphore(&semaphore);
            if (got)
                ReleaseSemaphore(&semaphore);
        }).join();
        return got;
    };
    EXPECT_TRUE(attemptElsewhere());
    ObtainSemaphore(&semaphore);
    EXPECT_TRUE(AttemptSemaphore(&semaphore));   // nesting
    // One from ObtainSemaphore and one from the successful attempt; both must be released before
    // another task gets in.
    EXPECT_EQ(semaphore.ss_NestCount, 2);
    EXPECT_EQ(Packed(semaphore.ss_Owner), FindTask(nullptr));
    EXPECT_FALSE(attemptElsewhere());
    ReleaseSemaphore(&semaphore);
    EXPECT_FALSE(attemptElsewhere());   // still held once
    ReleaseSemaphore(&semaphore);
    EXPECT_EQ(Packed(semaphore.ss_Owner), nullptr);
    EXPECT_TRUE(attemptElsewhere());
}

TEST_F(Exec, SemaphoreSerialisesThreads)
{
    struct SignalSemaphore semaphore;
    InitSemaphore(&semaphore);
    long counter = 0;   // guarded only by the semaphore
    long inside = 0;
    std::atomic<bool> overlap{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 300; ++i) {
                ObtainSemaphore(&semaphore);
                ObtainSemaphore(&semaphore);
                // A second thread inside at the same time could find 2 here. The counters are
                // plain longs on purpose, so a broken lock can also show as lost increments.
                if (++inside != 1)
                    overlap = true;
                ++counter;
                --inside;
                ReleaseSemaphore(&semaphore);
                ReleaseSemaphore(&semaphore);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_FALSE(overlap);
    // 4 threads of 300 rounds each.
    EXPECT_EQ(counter, 1200);
    EXPECT_EQ(Packed(semaphore.ss_Owner), nullptr);
}

TEST_F(Exec, ForbidKeepsOtherForbiddingTasksOut)
{
    long counter = 0;   // guarded only by Forbid
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                Forbid();
                // Nested, so other tasks must stay out until the second Permit.
                Forbid();
                ++counter;
                Permit();
                Permit();
            }
            // Other threads may still be counting at this point, so the surplus Permit must not
            // let anyone into their protected section.
            Permit();   // unmatched: ignored
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(counter, 800);
}

TEST_F(Exec, CopyMemCopiesBytes)
{
    const char source[] = "tolvane";
    char dest[8] = {};
    // sizeof counts the ending zero: 7 letters and 1 make 8 bytes, exactly the size of dest.
    CopyMem(source, dest, sizeof source);
    EXPECT_STREQ(dest, "tolvane");
    // With a length of zero, neither pointer may be touched.
    CopyMem(nullptr, nullptr, 0);
}

}   // namespace
