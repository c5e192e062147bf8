// The library frame as the platform drives it: made from its resident tag,
// opened and closed by name through exec, expunged, and asked for its class.
#include "host/exec/exec.h"
#include "host/host.h"
#include "host/utility/host_library.h"
#include "class/class.h"
#include "harness/session.h"
#include "lib/library.h"
#include "platform/calls.h"
#include "support/packed.h"
#include "support/paths.h"
#include "support/psd_writer.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr const char* kSystemLibraries[] = {
    "dos.library", "graphics.library", "intuition.library", "utility.library", "datatypes.library",
};

using harness::CloseLib;
using harness::OpenByName;
using testing_support::Packed;

// A stand-in for the superclass library, put under its name, whose Open
// waits until the test lets it go and then hands out the real library (or
// fails), so that a first open of Tolvane.datatype is slow. It waits as an
// Open vector must, with exec's Wait, which breaks the Forbid that
// OpenLibrary holds around it.
struct SlowSuperclass {
    std::mutex lock;
    std::condition_variable changed;
    int entered = 0;
    bool released = false;
    std::vector<struct Task*> waiting;
    bool fail = false;
    struct Library* real = nullptr;
    ULONG forwardVersion = SUPERCLASS_MIN_VERSION;
    std::string realName = "real/picture.datatype";
    char* originalName = nullptr;
    struct Library* proxy = nullptr;
};
SlowSuperclass* g_slow = nullptr;

// The open counts of the five system libraries and the superclass library.
std::array<int, 6> OpenCounts()
{
    std::array<int, 6> counts{};
    for (int n = 0; n < 6; ++n) {
        const char* name = n < 5 ? kSystemLibraries[n] :
            g_slow != nullptr    ? g_slow->realName.c_str() :
                                   SUPERCLASS_LIBRARY;
        struct Library* library = OpenByName(name);
        if (library == nullptr) {
            counts[n] = -1;
            continue;
        }
        counts[n] = library->lib_OpenCnt - 1;
        CloseLib(library);
    }
    return counts;
}

class LibraryFrame : public ::testing::Test {
protected:
    void Boot(const host::BootOptions& options = {})
    {
        platform.emplace(options);
        library = platform->addResident(&ResidentTag);
        base = reinterpret_cast<struct ClassLibBase*>(library);
    }

    struct Library* Open() { return OpenByName(LIBRARY_NAME, LIBRARY_VERSION); }

    // The block that MakeLibrary made: vectors below the base, the record above.
    const void* Block() const { return reinterpret_cast<const UBYTE*>(base) - base->lib.lib_NegSize; }

    void ExpectNoLibrariesHeld()
    {
        EXPECT_EQ(base->dtClass, nullptr);
        EXPECT_EQ(base->dosBase, nullptr);
        EXPECT_EQ(base->gfxBase, nullptr);
        EXPECT_EQ(base->intuitionBase, nullptr);
        EXPECT_EQ(base->utilityBase, nullptr);
        EXPECT_EQ(base->dataTypesBase, nullptr);
        EXPECT_EQ(base->superClassBase, nullptr);
        EXPECT_EQ(DOSBase, nullptr);
        EXPECT_EQ(GfxBase, nullptr);
        EXPECT_EQ(IntuitionBase, nullptr);
        EXPECT_EQ(UtilityBase, nullptr);
        EXPECT_EQ(DataTypesBase, nullptr);
    }

    void ExpectLibrariesHeld()
    {
        ASSERT_NE(base->dtClass, nullptr);
        EXPECT_NE(base->superClassBase, nullptr);
        EXPECT_EQ(DOSBase, base->dosBase);
        EXPECT_EQ(GfxBase, base->gfxBase);
        EXPECT_EQ(IntuitionBase, base->intuitionBase);
        EXPECT_EQ(UtilityBase, base->utilityBase);
        EXPECT_EQ(DataTypesBase, base->dataTypesBase);
        EXPECT_NE(DOSBase, nullptr);
        EXPECT_NE(GfxBase, nullptr);
        EXPECT_NE(IntuitionBase, nullptr);
        EXPECT_NE(UtilityBase, nullptr);
        EXPECT_NE(DataTypesBase, nullptr);
    }

    // A private subclass keeps FreeClass from freeing the class, as objects do.
    struct IClass* MakeSubclass()
    {
        return LIBCALL(base->intuitionBase, MakeClass, nullptr, nullptr, base->dtClass, 0, 0);
    }

    std::optional<host::Platform> platform;
    struct Library* library = nullptr;
    struct ClassLibBase* base = nullptr;
};

TEST_F(LibraryFrame, LoaderMakesTheLibraryFromItsResidentTag)
{
    EXPECT_EQ(ResidentTag.rt_MatchWord, RTC_MATCHWORD);
    EXPECT_EQ(Packed(ResidentTag.rt_MatchTag), &ResidentTag);
    EXPECT_EQ(Packed(ResidentTag.rt_EndSkip), &ResidentTag + 1);
    EXPECT_EQ(AutoInitTable[0], reinterpret_cast<APTR>(sizeof(struct ClassLibBase)));

    Boot();
    ASSERT_NE(library, nullptr);
    EXPECT_STREQ(Packed(library->lib_Node.ln_Name), "Tolvane.datatype");
    EXPECT_EQ(library->lib_Node.ln_Type, NT_LIBRARY);
    EXPECT_EQ(library->lib_Version, LIBRARY_VERSION);
    EXPECT_EQ(library->lib_Revision, LIBRARY_REVISION);
    EXPECT_EQ(static_cast<const char*>(Packed(library->lib_IdString)),
              "Tolvane " + std::to_string(LIBRARY_VERSION) + "." + std::to_string(LIBRARY_REVISION) + " (" +
                  LIBRARY_DATE + ")\r\n");
    EXPECT_EQ(library->lib_PosSize, sizeof(struct ClassLibBase));
    EXPECT_EQ(library->lib_OpenCnt, 0);
    EXPECT_EQ(base->sysBase, host::Exec());
    EXPECT_EQ(SysBase, host::Exec());
    EXPECT_NE(base->segList, 0u);
    EXPECT_TRUE(host::IsLiveBlock(Block()));

    EXPECT_EQ(LibVectorFunction(library, LVO_LibOpen), reinterpret_cast<APTR>(&LibOpen));
    EXPECT_EQ(LibVectorFunction(library, LVO_LibClose), reinterpret_cast<APTR>(&LibClose));
    EXPECT_EQ(LibVectorFunction(library, LVO_LibExpunge), reinterpret_cast<APTR>(&LibExpunge));
    EXPECT_EQ(LibVectorFunction(library, LVO_LibReserved), reinterpret_cast<APTR>(&LibReserved));
    EXPECT_EQ(LibVectorFunction(library, LVO_ObtainEngine), reinterpret_cast<APTR>(&ObtainEngine));
    EXPECT_EQ(LIBCALL(library, ObtainEngine), nullptr);
    ExpectNoLibrariesHeld();

    EXPECT_EQ(LibStart(), -1);
    EXPECT_EQ(LibReserved(), 0u);
}

TEST_F(LibraryFrame, OldExecRefusesAndFreesTheWholeBlock)
{
    host::BootOptions options;
    options.execVersion = 38;
    platform.emplace(options);
    host::MemoryStats before = host::GetMemoryStats();
    EXPECT_EQ(platform->addResident(&ResidentTag), nullptr);
    host::MemoryStats after = host::GetMemoryStats();
    EXPECT_EQ(after.allocations, before.allocations + 1);   // the base block was made ...
    EXPECT_EQ(after.liveBlocks, before.liveBlocks);         // ... and freed
    EXPECT_EQ(after.liveBytes, before.liveBytes);
    EXPECT_EQ(after.badFrees, 0u);   // at its address, with its size
    EXPECT_EQ(OpenByName(LIBRARY_NAME), nullptr);
}

TEST_F(LibraryFrame, FirstOpenMakesThePublicClassBehindTheGate)
{
    Boot();
    std::array<int, 6> before = OpenCounts();
    ASSERT_EQ(Open(), library);
    EXPECT_EQ(library->lib_OpenCnt, 1);
    ExpectLibrariesHeld();
    std::array<int, 6> opened = OpenCounts();
    for (int n = 0; n < 6; ++n)
        EXPECT_EQ(opened[n], before[n] + 1) << n;

    struct IClass* cl = LIBCALL(library, ObtainEngine);
    ASSERT_EQ(cl, base->dtClass);
    EXPECT_STREQ(Packed(cl->cl_ID), "Tolvane.datatype");
    ASSERT_NE(Packed(cl->cl_Super), nullptr);
    EXPECT_STREQ(Packed(Packed(cl->cl_Super)->cl_ID), "picture.datatype");
    EXPECT_EQ(Packed(cl->cl_UserData), reinterpret_cast<IPTR>(base));
    EXPECT_EQ(Packed(cl->cl_InstSize), 0);
    const auto* gate = reinterpret_cast<const struct EmulLibEntry*>(cl->cl_Dispatcher.h_Entry);
    EXPECT_EQ(gate, &DispatcherGate);
    EXPECT_EQ(Packed(gate->Trap), TRAP_LIB);
    EXPECT_EQ(Packed(gate->Extension), 0);
    EXPECT_EQ(reinterpret_cast<APTR>(Packed(gate->Func)), reinterpret_cast<APTR>(&ClassDispatcher));
    // Public under its name: a class made by name finds it.
    struct IClass* sub = LIBCALL(IntuitionBase, MakeClass, nullptr, (ClassID) "Tolvane.datatype", nullptr, 0, 0);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(Packed(sub->cl_Super), cl);
    EXPECT_TRUE(LIBCALL(IntuitionBase, FreeClass, sub));

    // Further opens only count.
    ASSERT_EQ(Open(), library);
    EXPECT_EQ(library->lib_OpenCnt, 2);
    EXPECT_EQ(OpenCounts(), opened);
    EXPECT_EQ(LIBCALL(library, ObtainEngine), cl);
    CloseLib(library);
    EXPECT_EQ(library->lib_OpenCnt, 1);
    EXPECT_EQ(base->dtClass, cl);
    CloseLib(library);
}

TEST_F(LibraryFrame, FirstOpenWithTooOldSuperclassLeavesNothingOpen)
{
    host::BootOptions options;
    options.superVersion = 42;
    Boot(options);
    std::array<int, 6> before = OpenCounts();
    host::MemoryStats memory = host::GetMemoryStats();
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(Open(), nullptr);
        EXPECT_EQ(library->lib_OpenCnt, 0);
        EXPECT_EQ(library->lib_Flags & LIBF_DELEXP, 0);
        ExpectNoLibrariesHeld();
        EXPECT_EQ(OpenCounts(), before);
        EXPECT_EQ(host::GetMemoryStats().liveBlocks, memory.liveBlocks);
    }
    EXPECT_TRUE(host::UnloadedSegments().empty());
}

// Exec's OpenLibrary while a first open runs: notes each name asked for and
// answers one of them as missing.
std::vector<std::string>* g_asked = nullptr;
const char* g_missing = nullptr;
FN_OpenLibrary* g_realOpenLibrary = nullptr;

struct Library* NotingOpenLibrary(struct Library* exec, CONST_STRPTR name, ULONG version)
{
    g_asked->push_back(name);
    if (std::strcmp(name, g_missing) == 0)
        return nullptr;
    return g_realOpenLibrary(exec, name, version);
}

// Any of the five system libraries missing: every one of the six is still
// asked for in order, the open fails, and nothing stays open.
TEST_F(LibraryFrame, FirstOpenWithASystemLibraryMissingTriesEachAndLeavesNothingOpen)
{
    Boot();
    std::array<int, 6> before = OpenCounts();
    auto* entry = reinterpret_cast<LibVector*>(reinterpret_cast<UBYTE*>(host::Exec()) - LVO_OpenLibrary * LIB_VECTSIZE);
    const std::vector<std::string> all = {LIBRARY_NAME,        "dos.library",     "graphics.library",
                                          "intuition.library", "utility.library", "datatypes.library",
                                          SUPERCLASS_LIBRARY};
    for (const char* missing : kSystemLibraries) {
        SCOPED_TRACE(missing);
        std::vector<std::string> asked;
        g_asked = &asked;
        g_missing = missing;
        APTR saved = entry->lv_Function;
        g_realOpenLibrary = reinterpret_cast<FN_OpenLibrary*>(saved);
        entry->lv_Function = reinterpret_cast<APTR>(&NotingOpenLibrary);
        struct Library* opened = Open();
        entry->lv_Function = saved;
        g_asked = nullptr;
        EXPECT_EQ(opened, nullptr);
        EXPECT_EQ(asked, all);   // our own name first: the test's open
        EXPECT_EQ(library->lib_OpenCnt, 0);
        ExpectNoLibrariesHeld();
        EXPECT_EQ(OpenCounts(), before);
    }
    ASSERT_EQ(Open(), library);
    ExpectLibrariesHeld();
    CloseLib(library);
}

// Each allocation of the first open failing in turn (the class among them):
// the open fails cleanly or succeeds whole.
TEST_F(LibraryFrame, FirstOpenFailingToMakeTheClassLeavesNothingOpen)
{
    Boot();
    std::array<int, 6> before = OpenCounts();
    host::MemoryStats memory = host::GetMemoryStats();
    bool failedOnce = false;
    for (std::size_t n = 1; n < 50; ++n) {
        host::FailAllocationNumber(n);
        struct Library* opened = Open();
        host::ClearMemoryFaults();
        if (opened != nullptr) {
            ExpectLibrariesHeld();
            CloseLib(library);
            break;
        }
        failedOnce = true;
        EXPECT_EQ(library->lib_OpenCnt, 0);
        ExpectNoLibrariesHeld();
        EXPECT_EQ(OpenCounts(), before);
        EXPECT_EQ(host::GetMemoryStats().liveBlocks, memory.liveBlocks);
    }
    EXPECT_TRUE(failedOnce);
    EXPECT_EQ(OpenCounts(), before);
    EXPECT_EQ(host::GetMemoryStats().liveBlocks, memory.liveBlocks);
    EXPECT_EQ(host::GetMemoryStats().badFrees, 0u);
}

TEST_F(LibraryFrame, LastCloseFreesTheClassAndClosesEverything)
{
    Boot();
    std::array<int, 6> before = OpenCounts();
    ASSERT_EQ(Open(), library);
    ASSERT_EQ(Open(), library);
    EXPECT_EQ(LIBCALL(library, LibClose), 0u);
    ExpectLibrariesHeld();
    EXPECT_EQ(LIBCALL(library, LibClose), 0u);
    EXPECT_EQ(library->lib_OpenCnt, 0);
    ExpectNoLibrariesHeld();
    EXPECT_EQ(OpenCounts(), before);
    // The class is no longer public.
    struct Library* intuition = OpenByName("intuition.library");
    EXPECT_EQ(LIBCALL(intuition, MakeClass, nullptr, (ClassID) "Tolvane.datatype", nullptr, 0, 0), nullptr);
    CloseLib(intuition);

    // Closed, not gone: it opens again from scratch, and the platform's
    // expunge then removes it and takes back the segment list.
    ASSERT_EQ(Open(), library);
    ExpectLibrariesHeld();
    CloseLib(library);
    BPTR segList = base->segList;
    const void* block = Block();
    EXPECT_EQ(LIBCALL(platform->exec(), RemLibrary, library), segList);
    EXPECT_FALSE(host::IsLiveBlock(block));
    EXPECT_EQ(OpenByName(LIBRARY_NAME), nullptr);
    EXPECT_EQ(host::GetMemoryStats().badFrees, 0u);
}

// The Close vectors of the six libraries, patched to note the order of the
// closes (as SetFunction would on the platform).
std::vector<struct Library*> g_closed;
std::vector<std::pair<struct Library*, APTR>> g_closeVectors;

BPTR RecordingClose(struct Library* library)
{
    g_closed.push_back(library);
    for (auto& [patched, original] : g_closeVectors) {
        if (patched == library)
            return reinterpret_cast<FN_LibClose*>(original)(library);
    }
    return 0;
}

struct LibVector* CloseVector(struct Library* library)
{
    return reinterpret_cast<struct LibVector*>(reinterpret_cast<UBYTE*>(library) - LVO_LibClose * LIB_VECTSIZE);
}

TEST_F(LibraryFrame, LastCloseClosesTheSuperclassFirstAndDosLast)
{
    Boot();
    ASSERT_EQ(Open(), library);
    struct Library* expected[] = {base->superClassBase, base->dataTypesBase, base->utilityBase,
                                  base->intuitionBase,  base->gfxBase,       base->dosBase};
    g_closed.clear();
    g_closeVectors.clear();
    for (struct Library* opened : expected) {
        g_closeVectors.emplace_back(opened, LibVectorFunction(opened, LVO_LibClose));
        CloseVector(opened)->lv_Function = reinterpret_cast<APTR>(&RecordingClose);
    }
    EXPECT_EQ(LIBCALL(library, LibClose), 0u);
    for (auto& [patched, original] : g_closeVectors)
        CloseVector(patched)->lv_Function = original;
    EXPECT_EQ(g_closed, std::vector<struct Library*>(std::begin(expected), std::end(expected)));
    ExpectNoLibrariesHeld();
}

TEST_F(LibraryFrame, CloseWithoutOpenChangesNothing)
{
    Boot();
    EXPECT_EQ(LIBCALL(library, LibClose), 0u);
    EXPECT_EQ(library->lib_OpenCnt, 0);
    ASSERT_EQ(Open(), library);
    EXPECT_EQ(library->lib_OpenCnt, 1);
    CloseLib(library);
    ExpectNoLibrariesHeld();
}

TEST_F(LibraryFrame, ExpungeWhileOpenHappensAtTheLastClose)
{
    Boot();
    std::array<int, 6> before = OpenCounts();
    ASSERT_EQ(Open(), library);
    ASSERT_EQ(Open(), library);
    EXPECT_EQ(LIBCALL(library, LibExpunge), 0u);
    EXPECT_NE(library->lib_Flags & LIBF_DELEXP, 0);
    EXPECT_EQ(LIBCALL(library, LibClose), 0u);   // still open once
    EXPECT_TRUE(host::IsLiveBlock(Block()));
    ExpectLibrariesHeld();

    BPTR segList = base->segList;
    const void* block = Block();
    EXPECT_EQ(LIBCALL(library, LibClose), segList);
    EXPECT_FALSE(host::IsLiveBlock(block));
    EXPECT_EQ(OpenByName(LIBRARY_NAME), nullptr);
    EXPECT_EQ(OpenCounts(), before);
    EXPECT_EQ(DOSBase, nullptr);
    EXPECT_EQ(host::GetMemoryStats().badFrees, 0u);
}

TEST_F(LibraryFrame, OpenCancelsAPendingExpunge)
{
    Boot();
    ASSERT_EQ(Open(), library);
    EXPECT_EQ(LIBCALL(platform->exec(), RemLibrary, library), 0u);
    EXPECT_NE(library->lib_Flags & LIBF_DELEXP, 0);
    ASSERT_EQ(Open(), library);
    EXPECT_EQ(library->lib_Flags & LIBF_DELEXP, 0);
    CloseLib(library);
    CloseLib(library);
    EXPECT_TRUE(host::UnloadedSegments().empty());
    EXPECT_TRUE(host::IsLiveBlock(Block()));
    ExpectNoLibrariesHeld();
    ASSERT_EQ(Open(), library);
    CloseLib(library);
}

// FreeClass refuses while the class has subclasses or objects: the class and
// everything it needs stay, and so do the record and the code, whatever
// expunge is asked for meanwhile.
TEST_F(LibraryFrame, ClassInUseOutlivesTheLastClose)
{
    Boot();
    std::array<int, 6> before = OpenCounts();
    ASSERT_EQ(Open(), library);
    struct IClass* cl = base->dtClass;
    struct IClass* sub = MakeSubclass();
    ASSERT_NE(sub, nullptr);
    std::array<int, 6> opened = OpenCounts();

    EXPECT_EQ(LIBCALL(library, LibClose), 0u);
    EXPECT_EQ(library->lib_OpenCnt, 0);
    EXPECT_NE(library->lib_Flags & LIBF_DELEXP, 0);
    ExpectLibrariesHeld();
    EXPECT_EQ(base->dtClass, cl);
    EXPECT_EQ(OpenCounts(), opened);

    // The platform's expunge cannot take it now.
    EXPECT_EQ(LIBCALL(platform->exec(), RemLibrary, library), 0u);
    EXPECT_TRUE(host::IsLiveBlock(Block()));
    EXPECT_TRUE(host::UnloadedSegments().empty());
    EXPECT_EQ(LIBCALL(library, ObtainEngine), cl);

    // The next open takes the class again without opening anything.
    ASSERT_EQ(Open(), library);
    EXPECT_EQ(library->lib_Flags & LIBF_DELEXP, 0);
    EXPECT_EQ(OpenCounts(), opened);
    EXPECT_EQ(LIBCALL(library, ObtainEngine), cl);

    // Once the subclass is gone, the last close frees the class.
    EXPECT_TRUE(LIBCALL(IntuitionBase, FreeClass, sub));
    EXPECT_EQ(LIBCALL(library, LibClose), 0u);
    ExpectNoLibrariesHeld();
    EXPECT_EQ(OpenCounts(), before);
    BPTR segList = base->segList;
    EXPECT_EQ(LIBCALL(platform->exec(), RemLibrary, library), segList);
    EXPECT_EQ(host::GetMemoryStats().badFrees, 0u);
}

// An object left at the last close: the class keeps working for it, and its
// disposal still frees what the load made.
TEST_F(LibraryFrame, ObjectOutlivesTheLastClose)
{
    Boot();
    ASSERT_EQ(Open(), library);
    psd::PsdPlan plan;
    testing_support::TempFile file(psd::BuildPsd(plan));
    const struct TagItem tags[] = {{DTA_Handle, host::OpenFile(file.path())}, {TAG_DONE, 0}};
    auto* object = static_cast<Object*>(LIBCALL(IntuitionBase, NewObjectA, base->dtClass, nullptr, tags));
    ASSERT_NE(object, nullptr);
    APTR state = host::GetPictureRecord(object)->userData;
    ASSERT_TRUE(host::IsLiveBlock(state));

    EXPECT_EQ(LIBCALL(library, LibClose), 0u);
    EXPECT_NE(library->lib_Flags & LIBF_DELEXP, 0);
    ExpectLibrariesHeld();
    const struct TagItem set[] = {{DTA_NominalHoriz, 5}, {TAG_DONE, 0}};
    EXPECT_EQ(LIBCALL(IntuitionBase, SetAttrsA, object, set), 1u);
    EXPECT_EQ(host::GetPictureRecord(object)->nominalHoriz, 5u);
    LIBCALL(IntuitionBase, DisposeObject, object);
    EXPECT_FALSE(host::IsLiveBlock(state));
    EXPECT_TRUE(host::IsLiveBlock(Block()));

    ASSERT_EQ(Open(), library);
    EXPECT_EQ(LIBCALL(library, LibClose), 0u);
    ExpectNoLibrariesHeld();
    BPTR segList = base->segList;
    EXPECT_EQ(LIBCALL(platform->exec(), RemLibrary, library), segList);
    EXPECT_EQ(host::GetMemoryStats().badFrees, 0u);
}

// An expunge asked for while the library is open, with the class still in use
// at the last close: the record stays; the last close that frees the class
// finishes the expunge when one is still asked for.
TEST_F(LibraryFrame, DelayedExpungeWaitsForTheClass)
{
    Boot();
    ASSERT_EQ(Open(), library);
    ASSERT_EQ(Open(), library);
    struct IClass* sub = MakeSubclass();
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(LIBCALL(library, LibExpunge), 0u);
    CloseLib(library);
    EXPECT_EQ(LIBCALL(library, LibClose), 0u);   // FreeClass refused
    EXPECT_TRUE(host::IsLiveBlock(Block()));
    EXPECT_NE(library->lib_Flags & LIBF_DELEXP, 0);
    ExpectLibrariesHeld();
    EXPECT_EQ(LIBCALL(library, LibExpunge), 0u);
    EXPECT_TRUE(host::IsLiveBlock(Block()));

    ASSERT_EQ(Open(), library);
    EXPECT_EQ(LIBCALL(library, LibExpunge), 0u);   // asked for again while open
    EXPECT_TRUE(LIBCALL(IntuitionBase, FreeClass, sub));
    BPTR segList = base->segList;
    const void* block = Block();
    EXPECT_EQ(LIBCALL(library, LibClose), segList);
    EXPECT_FALSE(host::IsLiveBlock(block));
    EXPECT_EQ(OpenByName(LIBRARY_NAME), nullptr);
    EXPECT_EQ(host::GetMemoryStats().badFrees, 0u);
}

struct Library* SlowOpen(struct Library*)
{
    std::unique_lock guard(g_slow->lock);
    ++g_slow->entered;
    g_slow->changed.notify_all();
    struct Task* me = LIBCALL(host::Exec(), FindTask, nullptr);
    while (!g_slow->released) {
        g_slow->waiting.push_back(me);
        guard.unlock();
        LIBCALL(host::Exec(), Wait, SIGF_SINGLE);
        guard.lock();
    }
    if (g_slow->fail) {
        g_slow->fail = false;
        return nullptr;
    }
    guard.unlock();
    return OpenByName(g_slow->realName.c_str(), g_slow->forwardVersion);
}

BPTR SlowClose(struct Library*)
{
    return 0;
}
BPTR SlowExpunge(struct Library*)
{
    return 0;
}
IPTR SlowReserved()
{
    return 0;
}

class SlowFirstOpen : public LibraryFrame {
protected:
    void SetUp() override
    {
        Boot();
        Install();
    }

    void Install()
    {
        g_slow = &slow;
        // The real superclass library goes by another name while the slow
        // one stands under its own.
        slow.real = OpenByName(SUPERCLASS_LIBRARY);
        ASSERT_NE(slow.real, nullptr);
        slow.originalName = slow.real->lib_Node.ln_Name;
        slow.real->lib_Node.ln_Name = slow.realName.data();
        static const APTR vectors[] = {
            reinterpret_cast<APTR>(static_cast<IPTR>(FUNCARRAY_32BIT_NATIVE)),
            reinterpret_cast<APTR>(&SlowOpen),
            reinterpret_cast<APTR>(&SlowClose),
            reinterpret_cast<APTR>(&SlowExpunge),
            reinterpret_cast<APTR>(&SlowReserved),
            reinterpret_cast<APTR>(static_cast<IPTR>(FUNCARRAY_END)),
        };
        slow.proxy = LIBCALL(host::Exec(), MakeLibrary, vectors, nullptr, nullptr, sizeof(struct Library), 0);
        ASSERT_NE(slow.proxy, nullptr);
        static char name[] = SUPERCLASS_LIBRARY;
        slow.proxy->lib_Node.ln_Name = name;
        slow.proxy->lib_Version = 44;
        LIBCALL(host::Exec(), AddLibrary, slow.proxy);
    }

    void TearDown() override
    {
        if (slow.proxy != nullptr) {
            LIBCALL(host::Exec(), Forbid);
            LIBCALL(host::Exec(), Remove, &slow.proxy->lib_Node);
            LIBCALL(host::Exec(), Permit);
        }
        if (slow.real != nullptr) {
            slow.real->lib_Node.ln_Name = slow.originalName;
            CloseLib(slow.real);
        }
        g_slow = nullptr;
    }

    void WaitEntered(int count)
    {
        std::unique_lock guard(slow.lock);
        slow.changed.wait(guard, [&] { return slow.entered >= count; });
    }

    void Release()
    {
        std::lock_guard guard(slow.lock);
        slow.released = true;
        for (struct Task* task : slow.waiting)
            LIBCALL(host::Exec(), Signal, task, SIGF_SINGLE);
        slow.waiting.clear();
        slow.changed.notify_all();
    }

    // Until the second task sits in ObtainSemaphore behind the first.
    void WaitForWaiter()
    {
        for (;;) {
            {
                auto lock = host::exec::LockExec();
                if (base->lock.ss_QueueCount >= 1)
                    return;
            }
            std::this_thread::yield();
        }
    }

    SlowSuperclass slow;
};

TEST_F(SlowFirstOpen, SecondOpenWaitsAndThenOnlyCounts)
{
    std::atomic<struct Library*> first{nullptr}, second{nullptr};
    std::thread a([&] { first = Open(); });
    WaitEntered(1);
    std::atomic<bool> secondDone{false};
    std::thread b([&] {
        second = Open();
        secondDone = true;
    });
    WaitForWaiter();
    EXPECT_FALSE(secondDone);
    EXPECT_EQ(library->lib_OpenCnt, 1);   // the first one's, still opening
    Release();
    a.join();
    b.join();
    EXPECT_EQ(first.load(), library);
    EXPECT_EQ(second.load(), library);
    EXPECT_EQ(slow.entered, 1);   // the second opened nothing
    EXPECT_EQ(library->lib_OpenCnt, 2);
    EXPECT_EQ(base->superClassBase, slow.real);
    ExpectLibrariesHeld();
    CloseLib(library);
    CloseLib(library);
    ExpectNoLibrariesHeld();
}

TEST_F(SlowFirstOpen, SecondOpenRetriesAfterAFailedFirst)
{
    slow.fail = true;
    std::array<int, 6> before = OpenCounts();
    std::atomic<struct Library*> first{library}, second{nullptr};
    std::thread a([&] { first = Open(); });
    WaitEntered(1);
    std::thread b([&] { second = Open(); });
    WaitForWaiter();
    Release();
    a.join();
    b.join();
    EXPECT_EQ(first.load(), nullptr);
    EXPECT_EQ(second.load(), library);
    EXPECT_EQ(slow.entered, 2);   // the whole first open, again
    EXPECT_EQ(library->lib_OpenCnt, 1);
    ExpectLibrariesHeld();
    CloseLib(library);
    ExpectNoLibrariesHeld();
    EXPECT_EQ(OpenCounts(), before);
}

}   // namespace

namespace {

// The superclass library only at version 42: nothing opens, and nothing is
// left that would keep the next open from trying all six again.
class TooOldSuperclass : public SlowFirstOpen {
protected:
    void SetUp() override
    {
        host::BootOptions options;
        options.superVersion = 42;
        Boot(options);
    }
};

TEST_F(TooOldSuperclass, NextOpenTriesAllSixAgain)
{
    std::array<int, 6> before = OpenCounts();
    EXPECT_EQ(Open(), nullptr);
    ExpectNoLibrariesHeld();
    EXPECT_EQ(OpenCounts(), before);

    // Now a superclass library that opens stands under the name.
    slow.forwardVersion = 0;
    Install();
    Release();
    ASSERT_EQ(Open(), library);
    EXPECT_EQ(slow.entered, 1);
    ExpectLibrariesHeld();
    EXPECT_EQ(base->superClassBase, slow.real);
    CloseLib(library);
    ExpectNoLibrariesHeld();
}

}   // namespace
