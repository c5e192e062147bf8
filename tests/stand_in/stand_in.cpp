/*
 * Records dos Open and Close calls and supplies a small class library whose class sits on top of
 * picture.datatype. The recording works by swapping two entries in dos's jump table for wrappers
 * that note the handle and call the saved originals. The class logs each method, passes it to its
 * superclass and can make OM_NEW fail after the superclass has succeeded. Both halves keep their
 * state in file-level variables, so a test must start a fresh DosWatch or call AddTestClassLibrary
 * to clear what an earlier one left.
 */
#include "stand_in.h"

#include <mutex>

namespace stand_in {
namespace {

// ---------------------------------------------------------------- dos watch

struct Watch {
    // Guards the handle lists, as wrapped calls may come from several threads.
    std::mutex lock;
    APTR originalOpen = nullptr;
    APTR originalClose = nullptr;
    std::vector<BPTR> opened;
    std::map<BPTR, int> closes;
};
Watch watch;

// Library vectors lie below the base: entry n starts n * LIB_VECTSIZE bytes before it.
struct LibVector* VectorOf(struct Library* base, int n)
{
    return reinterpret_cast<struct LibVector*>(reinterpret_cast<UBYTE*>(base) - n * LIB_VECTSIZE);
}

BPTR WatchedOpen(struct Library* base, CONST_STRPTR name, LONG accessMode)
{
    BPTR file = reinterpret_cast<FN_Open*>(watch.originalOpen)(base, name, accessMode);
    // A failed Open yields no handle and so owes no Close.
    if (file != 0) {
        std::lock_guard guard(watch.lock);
        watch.opened.push_back(file);
    }
    return file;
}

LONG WatchedClose(struct Library* base, BPTR file)
{
    {
        // The close is counted before it is carried out, whatever its result. The lock is released
        // before the real Close is called.
        std::lock_guard guard(watch.lock);
        ++watch.closes[file];
    }
    return reinterpret_cast<FN_Close*>(watch.originalClose)(base, file);
}

}   // namespace

DosWatch::DosWatch()
{
    std::lock_guard guard(watch.lock);
    watch.opened.clear();
    watch.closes.clear();
    // The originals must be saved before the wrappers go in. Only one watch may be alive at a
    // time: a second would save WatchedOpen as the original, and it would call itself.
    watch.originalOpen = VectorOf(DOSBase, LVO_Open)->lv_Function;
    watch.originalClose = VectorOf(DOSBase, LVO_Close)->lv_Function;
    VectorOf(DOSBase, LVO_Open)->lv_Function = reinterpret_cast<APTR>(&WatchedOpen);
    VectorOf(DOSBase, LVO_Close)->lv_Function = reinterpret_cast<APTR>(&WatchedClose);
}

DosWatch::~DosWatch()
{
    std::lock_guard guard(watch.lock);
    VectorOf(DOSBase, LVO_Open)->lv_Function = watch.originalOpen;
    VectorOf(DOSBase, LVO_Close)->lv_Function = watch.originalClose;
}

std::map<BPTR, int> DosWatch::closes() const
{
    std::lock_guard guard(watch.lock);
    return watch.closes;
}

std::vector<BPTR> DosWatch::opened() const
{
    std::lock_guard guard(watch.lock);
    return watch.opened;
}

bool DosWatch::eachOpenedClosedOnce() const
{
    std::lock_guard guard(watch.lock);
    // Comparing sizes catches closes of foreign handles, which the loop would miss: opened {A}
    // with closes {A, B} gives 1 against 2.
    if (watch.closes.size() != watch.opened.size())
        return false;
    for (BPTR file : watch.opened) {
        auto found = watch.closes.find(file);
        if (found == watch.closes.end() || found->second != 1)
            return false;
    }
    return true;
}

struct IClass* PictureClass()
{
    struct Library* picture = OpenLibrary("datatypes/picture.datatype", 0);
    if (picture == nullptr)
        return nullptr;
    // The library is closed again before returning, so the caller gets a class pointer but no open
    // to give back.
    struct IClass* cl = LIBCALL(picture, ObtainEngine);
    CloseLibrary(picture);
    return cl;
}

// ---------------------------------------------------------------- test class library

namespace {

TestClassBehaviour behaviour;

struct TestClassBase {
    struct Library lib;
    struct IClass* cl;
};

IPTR TestDispatcher(struct IClass* cl, Object* object, Msg msg)
{
    behaviour.methods.push_back(msg->MethodID);
    if (msg->MethodID != OM_NEW)
        return DoSuperMethodA(cl, object, msg);
    ++behaviour.newCalls;
    // Read before the superclass sees the message; 0 means the tag was absent.
    behaviour.handleSeen =
        static_cast<BPTR>(GetTagData(DTA_Handle, 0, reinterpret_cast<struct opSet*>(msg)->ops_AttrList));
    auto* made = reinterpret_cast<Object*>(DoSuperMethodA(cl, object, msg));
    if (made == nullptr || !behaviour.failAfterSuper)
        return reinterpret_cast<IPTR>(made);
    SetIoErr(behaviour.errorNumber);
    struct _Msg dispose = {OM_DISPOSE};
    // CoerceMethodA enters at this class, so the OM_DISPOSE also appears in the method log. The
    // error number set just before has to survive the disposal.
    CoerceMethodA(cl, made, &dispose);
    return 0;
}

const struct EmulLibEntry testGate = {TRAP_LIB, 0, reinterpret_cast<void (*)()>(&TestDispatcher)};

struct Library* TestLibOpen(struct Library* libBase)
{
    auto* base = reinterpret_cast<TestClassBase*>(libBase);
    // The class is made at the first open. If it survived an earlier close, it is used again.
    if (++base->lib.lib_OpenCnt == 1 && base->cl == nullptr) {
        base->cl =
            MakeClass(const_cast<char*>("Tolvane.datatype"), const_cast<char*>("picture.datatype"), nullptr, 0, 0);
        if (base->cl == nullptr) {
            --base->lib.lib_OpenCnt;
            return nullptr;
        }
        base->cl->cl_Dispatcher.h_Entry = reinterpret_cast<HOOKFUNC>(const_cast<struct EmulLibEntry*>(&testGate));
        // Published only once the dispatcher is set, so nobody can create an object without one.
        AddClass(base->cl);
    }
    return libBase;
}

BPTR TestLibClose(struct Library* libBase)
{
    auto* base = reinterpret_cast<TestClassBase*>(libBase);
    // FreeClass fails while objects or subclasses remain; the pointer is then kept for the next
    // open.
    if (--base->lib.lib_OpenCnt == 0 && base->cl != nullptr && FreeClass(base->cl))
        base->cl = nullptr;
    return 0;
}

BPTR TestLibExpunge(struct Library*)
{
    return 0;
}

IPTR TestLibReserved()
{
    return 0;
}

struct IClass* TestObtainEngine(struct Library* libBase)
{
    return reinterpret_cast<TestClassBase*>(libBase)->cl;
}

struct Library* TestLibInit(struct Library* base, BPTR, struct ExecBase*)
{
    return base;
}

// The four standard library vectors come first, which makes TestObtainEngine the fifth.
const APTR testVectors[] = {
    reinterpret_cast<APTR>(static_cast<IPTR>(FUNCARRAY_32BIT_NATIVE)),
    reinterpret_cast<APTR>(&TestLibOpen),
    reinterpret_cast<APTR>(&TestLibClose),
    reinterpret_cast<APTR>(&TestLibExpunge),
    reinterpret_cast<APTR>(&TestLibReserved),
    reinterpret_cast<APTR>(&TestObtainEngine),
    reinterpret_cast<APTR>(static_cast<IPTR>(FUNCARRAY_END)),
};

const APTR testAutoInit[] = {
    reinterpret_cast<APTR>(static_cast<IPTR>(sizeof(TestClassBase))),
    const_cast<APTR*>(testVectors),
    nullptr,
    reinterpret_cast<APTR>(&TestLibInit),
};

char testName[] = "Tolvane.datatype";
char testId[] = "Tolvane test class 44.0\r\n";

const struct Resident testResident = {
    RTC_MATCHWORD,
    const_cast<struct Resident*>(&testResident),
    const_cast<struct Resident*>(&testResident + 1),
    RTF_AUTOINIT | RTF_PPC,
    44,
    NT_LIBRARY,
    0,
    testName,
    testId,
    const_cast<APTR*>(testAutoInit),
};

}   // namespace

TestClassBehaviour& TestClass()
{
    return behaviour;
}

struct Library* AddTestClassLibrary(host::Platform& platform)
{
    // Drops the settings and the log of an earlier test.
    behaviour = {};
    return platform.addResident(&testResident);
}

}   // namespace stand_in
