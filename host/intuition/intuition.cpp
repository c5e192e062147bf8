// intuition.library: classes and objects, render ports, screens.
//
// Objects: NewObjectA sends OM_NEW to the true class's dispatcher with the
// class itself as the object argument; the root of the chain allocates the
// object (header plus every class's instance data), sets o_Class and counts
// it in the class's cl_ObjectCount. DisposeObject sends OM_DISPOSE through the
// object's class and the root frees it.
#include "host/starters.h"
#include "host/utility/host_library.h"

#include <algorithm>
#include <cstring>
#include <atomic>
#include <mutex>
#include <set>
#include <type_traits>
#include <vector>

namespace host::intuition {

// Provides the functions behind the intuition.library vectors and the start and stop code that
// builds and tears down the library around them. Object calls are packed into messages and passed
// through utility.library's CallHookPkt to the class's dispatcher, so StartIntuition has to run
// before them. Classes and screens come from exec memory and are recorded in one State behind one
// mutex; dispatchers are called with that mutex released, so they may call back in. StopIntuition
// empties the records and frees what they still held.
#define HOST_INTUITION_DECLARE(name, n, ret, params) ret Intuition##name PLATFORM_ADD_BASE params;
// The same vector list drives these declarations, the type checks below and the table in
// StartIntuition, so a signature that differs from its FN_ type stops the build.
INTUITION_VECTORS(HOST_INTUITION_DECLARE)
#undef HOST_INTUITION_DECLARE

#define HOST_INTUITION_CHECK(name, n, ret, params) \
    static_assert(std::is_same_v<decltype(Intuition##name), FN_##name>, #name);
INTUITION_VECTORS(HOST_INTUITION_CHECK)
#undef HOST_INTUITION_CHECK

namespace {

// AddClass sets it, RemoveClass clears it, and MakeClass strips it from the caller's flags.
constexpr ULONG CLF_INLIST = 1;   // cl_Flags: the class is public (AddClass)

// The lock also covers the class fields changed here: cl_Flags and cl_SubclassCount.
struct State {
    std::mutex lock;
    std::vector<struct IClass*> publicClasses;   // AddClass'ed, newest first
    std::set<struct IClass*> classes;            // every class MakeClass made and FreeClass has not freed
    std::set<struct Screen*> screens;
};

// A function-local static is built on first use, so callers do not depend on the initialisation
// order of globals.
State& Intuition()
{
    static State state;
    return state;
}

// Null while the library is not running; the test helpers at the end use that as their check.
struct Library* intuitionBase = nullptr;
struct Library* utilityBase = nullptr;
// Atomic because obtaining and releasing a port does not take the State lock.
std::atomic<long> outstandingPorts{0};

IPTR CallDispatcher(struct IClass* cl, APTR object, APTR message)
{
    // The result is pointer-sized because it may be an object (OM_NEW) or a number (OM_SET,
    // OM_GET).
    return LIBCALL(utilityBase, CallHookPkt, &cl->cl_Dispatcher, object, message);
}

// Names are compared by content and the list is newest first, so of two public classes with the
// same name the later one is found until it is removed.
struct IClass* FindPublicClass(ClassID classID)
{
    if (classID == nullptr)
        return nullptr;
    State& state = Intuition();
    std::lock_guard guard(state.lock);
    for (struct IClass* cl : state.publicClasses) {
        if (cl->cl_ID != nullptr && std::strcmp(cl->cl_ID, classID) == 0)
            return cl;
    }
    return nullptr;
}

}   // namespace

// The superclass is the given pointer, else the public class of that name; a
// class with neither is a root class. Null when a named superclass is not there.
struct IClass* IntuitionMakeClass(struct Library*, ClassID classID, ClassID superClassID, struct IClass* superClassPtr,
                                  ULONG instanceSize, ULONG flags)
{
    struct IClass* super = superClassPtr;
    if (super == nullptr && superClassID != nullptr) {
        super = FindPublicClass(superClassID);
        if (super == nullptr)
            return nullptr;
    }
    // Instance data is laid end to end along the chain. A superclass at offset 24 with 8 bytes of
    // its own puts this class's data at 32.
    ULONG offset = super != nullptr ? ULONG{super->cl_InstOffset} + super->cl_InstSize : 0;
    // Both results are stored in 16-bit fields. Testing instanceSize alone first keeps a huge
    // value from wrapping the sum; 65000 + 600 is refused because it exceeds 65535.
    if (instanceSize > 0xFFFF || offset + instanceSize > 0xFFFF)
        return nullptr;

    // Cleared memory starts both counts at zero. The dispatcher is not set here, so the caller
    // must fill it in before creating objects.
    auto* cl = static_cast<struct IClass*>(LIBCALL(Exec(), AllocVec, sizeof(struct IClass), MEMF_PUBLIC | MEMF_CLEAR));
    if (cl == nullptr)
        return nullptr;
    cl->cl_Super = super;
    // Only the pointer is kept, so the name string must outlive the class.
    cl->cl_ID = classID;
    cl->cl_InstOffset = static_cast<UWORD>(offset);
    cl->cl_InstSize = static_cast<UWORD>(instanceSize);
    // A class arriving with the bit already set would be skipped by AddClass and never become
    // public.
    cl->cl_Flags = flags & ~CLF_INLIST;

    State& state = Intuition();
    std::lock_guard guard(state.lock);
    // This count keeps the superclass from being freed while the new class still points at it.
    if (super != nullptr)
        ++super->cl_SubclassCount;
    state.classes.insert(cl);
    return cl;
}

void IntuitionAddClass(struct Library*, struct IClass* classPtr)
{
    if (classPtr == nullptr)
        return;
    State& state = Intuition();
    std::lock_guard guard(state.lock);
    // Adding a class again keeps its single entry and its place in the search order.
    if (classPtr->cl_Flags & CLF_INLIST)
        return;
    classPtr->cl_Flags |= CLF_INLIST;
    state.publicClasses.insert(state.publicClasses.begin(), classPtr);
}

void IntuitionRemoveClass(struct Library*, struct IClass* classPtr)
{
    if (classPtr == nullptr)
        return;
    State& state = Intuition();
    std::lock_guard guard(state.lock);
    std::erase(state.publicClasses, classPtr);
    classPtr->cl_Flags &= ~CLF_INLIST;
}

// Refuses (0, the class untouched) while objects or subclasses of it exist.
LONG IntuitionFreeClass(struct Library* libBase, struct IClass* classPtr)
{
    if (classPtr == nullptr)
        return FALSE;
    {
        State& state = Intuition();
        std::lock_guard guard(state.lock);
        // Objects reach their dispatcher through the class and subclasses reach it through
        // cl_Super, so either count forbids freeing.
        if (classPtr->cl_ObjectCount != 0 || classPtr->cl_SubclassCount != 0)
            return FALSE;
        if (!state.classes.erase(classPtr))
            return FALSE;   // not a class of ours, or freed already
        // Gives back the count taken in MakeClass; the test keeps it from going below zero.
        if (classPtr->cl_Super != nullptr && classPtr->cl_Super->cl_SubclassCount > 0)
            --classPtr->cl_Super->cl_SubclassCount;
    }
    // The block above has ended because RemoveClass takes the same non-recursive mutex. Unlisting
    // must precede FreeVec, or a name search would read freed memory.
    IntuitionRemoveClass(libBase, classPtr);
    LIBCALL(Exec(), FreeVec, classPtr);
    return TRUE;
}

APTR IntuitionNewObjectA(struct Library*, struct IClass* classPtr, ClassID classID, const struct TagItem* tagList)
{
    // A class pointer wins over a name; the name is searched only when the pointer is null.
    struct IClass* cl = classPtr != nullptr ? classPtr : FindPublicClass(classID);
    if (cl == nullptr)
        return nullptr;
    // The cast only satisfies the non-const message field. The last member, the GadgetInfo, is
    // null because there is no gadget context.
    struct opSet message = {OM_NEW, const_cast<struct TagItem*>(tagList), nullptr};
    return reinterpret_cast<APTR>(CallDispatcher(cl, cl, &message));
}

void IntuitionDisposeObject(struct Library*, APTR object)
{
    if (object == nullptr)
        return;
    struct _Msg message = {OM_DISPOSE};
    // OCLASS reads the class pointer from the header in front of the object, so the argument must
    // be a live object made through its class chain.
    CallDispatcher(OCLASS(object), object, &message);
}

ULONG IntuitionSetAttrsA(struct Library*, APTR object, const struct TagItem* tagList)
{
    if (object == nullptr)
        return 0;
    struct opSet message = {OM_SET, const_cast<struct TagItem*>(tagList), nullptr};
    return static_cast<ULONG>(CallDispatcher(OCLASS(object), object, &message));
}

ULONG IntuitionGetAttr(struct Library*, ULONG attrID, Object* object, IPTR* storagePtr)
{
    if (object == nullptr || storagePtr == nullptr)
        return 0;
    // The dispatcher writes the attribute through storagePtr; the return value is the dispatcher's
    // own answer.
    struct opGet message = {OM_GET, attrID, storagePtr};
    return static_cast<ULONG>(CallDispatcher(OCLASS(object), object, &message));
}

// The gadget's own rast port, else its screen's; none without a GadgetInfo.
struct RastPort* IntuitionObtainGIRPort(struct Library*, struct GadgetInfo* gInfo)
{
    if (gInfo == nullptr)
        return nullptr;
    struct RastPort* port = gInfo->gi_RastPort;
    if (port == nullptr && gInfo->gi_Screen != nullptr)
        port = &gInfo->gi_Screen->RastPort;
    // Null results are not counted, matching ReleaseGIRPort, which ignores null. Balanced calls
    // therefore bring the count back to zero.
    if (port != nullptr)
        ++outstandingPorts;
    return port;
}

void IntuitionReleaseGIRPort(struct Library*, struct RastPort* rp)
{
    if (rp != nullptr)
        --outstandingPorts;
}

// Only tags are read (the NewScreen is ignored): SA_Depth (1 to 32, default
// 8), SA_Width, SA_Height, SA_Left, SA_Top. The screen has no pixel memory.
struct Screen* IntuitionOpenScreenTagList(struct Library*, const struct NewScreen*, const struct TagItem* tagList)
{
    IPTR depth = LIBCALL(utilityBase, GetTagData, SA_Depth, 8, tagList);
    IPTR width = LIBCALL(utilityBase, GetTagData, SA_Width, 640, tagList);
    IPTR height = LIBCALL(utilityBase, GetTagData, SA_Height, 480, tagList);
    // Checked at full width before the narrowing casts below. The values are unsigned, so a
    // negative width arrives as a huge number and is refused.
    if (depth < 1 || depth > 32 || width < 1 || width > 16384 || height < 1 || height > 16384)
        return nullptr;
    auto* screen =
        static_cast<struct Screen*>(LIBCALL(Exec(), AllocVec, sizeof(struct Screen), MEMF_PUBLIC | MEMF_CLEAR));
    if (screen == nullptr)
        return nullptr;
    // Positions have no range check; the cast brings a negative edge such as -10 back as -10.
    screen->LeftEdge = static_cast<WORD>(LIBCALL(utilityBase, GetTagData, SA_Left, 0, tagList));
    screen->TopEdge = static_cast<WORD>(LIBCALL(utilityBase, GetTagData, SA_Top, 0, tagList));
    screen->Width = static_cast<WORD>(width);
    screen->Height = static_cast<WORD>(height);
    struct BitMap& bitmap = screen->BitMap;
    bitmap.Depth = static_cast<UBYTE>(depth);
    bitmap.Rows = static_cast<UWORD>(height);
    // Up to 8 bits deep, a row is one bit per pixel rounded up to 16 pixels: width 641 gives 82
    // bytes. Deeper screens use whole bytes per pixel: 640 at depth 24 gives 1920.
    bitmap.BytesPerRow = static_cast<UWORD>(depth <= 8 ? (width + 15) / 16 * 2 : width * ((depth + 7) / 8));
    // Points inside the screen's own allocation, so it is valid until the screen is freed.
    screen->RastPort.BitMap = &bitmap;

    State& state = Intuition();
    std::lock_guard guard(state.lock);
    state.screens.insert(screen);
    return screen;
}

LONG IntuitionCloseScreen(struct Library*, struct Screen* screen)
{
    if (screen == nullptr)
        return TRUE;
    {
        State& state = Intuition();
        std::lock_guard guard(state.lock);
        // Erasing first means an unrecorded pointer is refused without being read, and of two
        // concurrent closes only one goes on to free.
        if (!state.screens.erase(screen))
            return FALSE;
    }
    LIBCALL(Exec(), FreeVec, screen);
    return TRUE;
}

namespace {

void StartIntuition(const BootOptions&)
{
    // Opened first because object calls and screen tags go through it.
    utilityBase = detail::OpenHostLibrary("utility.library", 50);
    using detail::Vector;
#define HOST_INTUITION_VECTOR(name, n, ret, params) {n, Vector(&Intuition##name)},
    intuitionBase = detail::MakeHostLibrary("intuition.library", 50, "intuition 50.0 (stand-in)\r\n",
                                            {INTUITION_VECTORS(HOST_INTUITION_VECTOR)}, sizeof(struct Library));
#undef HOST_INTUITION_VECTOR
    outstandingPorts = 0;
}

void StopIntuition()
{
    State& state = Intuition();
    std::set<struct IClass*> classes;
    std::set<struct Screen*> screens;
    {
        std::lock_guard guard(state.lock);
        // The sets are taken over under the lock and freed outside it, leaving State empty for
        // another start.
        classes.swap(state.classes);
        screens.swap(state.screens);
        // These pointers refer to classes about to be freed.
        state.publicClasses.clear();
    }
    // Whatever the libraries and tests left behind.
    for (struct IClass* cl : classes)
        LIBCALL(Exec(), FreeVec, cl);
    // Screens hold their bitmap and rast port inside the same block, so one FreeVec is enough.
    for (struct Screen* screen : screens)
        LIBCALL(Exec(), FreeVec, screen);
    detail::FreeHostLibrary(intuitionBase);
    intuitionBase = nullptr;
    detail::CloseHostLibrary(utilityBase);
    outstandingPorts = 0;
}

}   // namespace

const detail::LibraryStarter kStarter{"intuition.library", &StartIntuition, &StopIntuition};
}   // namespace host::intuition

namespace host {

struct Screen* OpenTestScreen(ULONG depth)
{
    if (intuition::intuitionBase == nullptr)
        return nullptr;
    const struct TagItem tags[] = {{SA_Depth, depth}, {TAG_DONE, 0}};
    // Goes through the library vector, as an outside caller would. A depth outside 1 to 32 gives
    // null.
    return LIBCALL(intuition::intuitionBase, OpenScreenTagList, nullptr, tags);
}

void CloseTestScreen(struct Screen* screen)
{
    // After a stop there is nothing to close, since StopIntuition has already freed the remaining
    // screens.
    if (intuition::intuitionBase != nullptr)
        LIBCALL(intuition::intuitionBase, CloseScreen, screen);
}

// Zero when each port obtained since the last start has been released.
long OutstandingGIRPorts()
{
    return intuition::outstandingPorts;
}

}   // namespace host
