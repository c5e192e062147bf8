// intuition.library: classes under picture.datatype, objects, render ports,
// screens (with graphics' GetBitMapAttr).
#include "stand_in.h"
#include "support/packed.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A subclass whose dispatcher is reached through a TRAP_LIB gate, records
// what reaches it and passes everything to the superclass.
struct SubclassLog {
    // The dispatcher adds to both lists in the same call, so entries with the same index belong to
    // one method.
    std::vector<ULONG> methods;
    std::vector<struct IClass*> classes;
};
// Global because the dispatcher receives no pointer to the test's own data. A test that reads it
// must clear it first, or it sees methods from earlier tests.
SubclassLog subLog;

IPTR SubDispatcher(struct IClass* cl, Object* object, Msg msg)
{
    // Logged before passing the call on, so the order is that of arrival, and a method is recorded
    // even if the superclass then fails.
    subLog.methods.push_back(msg->MethodID);
    subLog.classes.push_back(cl);
    return DoSuperMethodA(cl, object, msg);
}

// The hook entry gets the address of this structure and not of the function, which the third field
// names. It has static storage because classes keep pointing at it after MakeSubclass returns.
const struct EmulLibEntry subGate = {TRAP_LIB, 0, reinterpret_cast<void (*)()>(&SubDispatcher)};

struct IClass* MakeSubclass(ULONG instanceSize)
{
    // The class is made but not public: it can be used through the pointer, and a caller who wants
    // it found by name must still call AddClass.
    struct IClass* cl =
        MakeClass(const_cast<char*>("Sub.datatype"), const_cast<char*>("picture.datatype"), nullptr, instanceSize, 0);
    // Without a dispatcher of its own the class could not take part in any method, so the entry is
    // set before the caller can make objects. A failed MakeClass is passed on as null.
    if (cl != nullptr)
        cl->cl_Dispatcher.h_Entry = reinterpret_cast<HOOKFUNC>(const_cast<struct EmulLibEntry*>(&subGate));
    return cl;
}

TEST(IntuitionClasses, SubclassGetsMethodsThroughGateAndReachesSuperclass)
{
    stand_in::Running running;
    subLog = {};
    struct IClass* super = stand_in::PictureClass();
    ASSERT_NE(super, nullptr);
    EXPECT_STREQ(super->cl_ID, "picture.datatype");
    struct IClass* cl = MakeSubclass(12);
    ASSERT_NE(cl, nullptr);
    EXPECT_EQ(testing_support::Packed(cl->cl_Super), super);
    // Instance data is stacked by class: the subclass's 12 bytes begin where the superclass's data
    // ends.
    EXPECT_EQ(cl->cl_InstOffset, super->cl_InstOffset + super->cl_InstSize);
    // The subclass counts from MakeClass on, before AddClass makes it public.
    EXPECT_EQ(super->cl_SubclassCount, 1u);
    // Needed for the NewObjectA below, which finds the class by its name.
    AddClass(cl);

    const struct TagItem tags[] = {{DTA_NominalHoriz, 33}, {TAG_DONE, 0}};
    auto* object = static_cast<Object*>(NewObjectA(nullptr, const_cast<char*>("Sub.datatype"), tags));
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(testing_support::Packed(OCLASS(object)), cl);
    EXPECT_EQ(cl->cl_ObjectCount, 1u);
    // The subclass's own instance data lies after the superclass's and is cleared.
    const UBYTE* own = static_cast<const UBYTE*>(INST_DATA(cl, object));
    EXPECT_EQ(std::vector<UBYTE>(own, own + 12), std::vector<UBYTE>(12, 0));

    // Through the object's own class: the subclass first, then the superclass.
    const struct TagItem set[] = {{DTA_NominalVert, 44}, {TAG_DONE, 0}};
    EXPECT_NE(SetDTAttrsA(object, nullptr, nullptr, set), 0u);
    IPTR horiz = 0, vert = 0;
    // Each answer goes to the address in ti_Data, so both variables must outlive the call. The two
    // attributes were set in different ways, 33 at creation and 44 by the later set.
    const struct TagItem get[] = {{DTA_NominalHoriz, reinterpret_cast<IPTR>(&horiz)},
                                  {DTA_NominalVert, reinterpret_cast<IPTR>(&vert)},
                                  {TAG_DONE, 0}};
    EXPECT_EQ(GetDTAttrsA(object, get), 2u);
    EXPECT_EQ(horiz, 33u);
    EXPECT_EQ(vert, 44u);

    const host::PictureRecord* record = host::GetPictureRecord(object);
    ASSERT_NE(record, nullptr);
    std::vector<ULONG> superMethods;
    for (const auto& method : record->methods)
        superMethods.push_back(method.methodID);
    // The single get call with two attributes arrives as two OM_GET methods, one for each. Equal
    // lists on both levels show that nothing skipped the subclass or got lost on the way up.
    std::vector<ULONG> expected = {OM_NEW, OM_SET, OM_GET, OM_GET};
    EXPECT_EQ(superMethods, expected);
    EXPECT_EQ(subLog.methods, expected);
    // The dispatcher must be given its own class and not the superclass, because DoSuperMethodA
    // starts from that class to find the next one up.
    for (struct IClass* seen : subLog.classes)
        EXPECT_EQ(seen, cl);

    // The object has to go first, since FreeClass refuses while the object count is above zero.
    DisposeObject(object);
    EXPECT_EQ(cl->cl_ObjectCount, 0u);
    EXPECT_EQ(subLog.methods.back(), static_cast<ULONG>(OM_DISPOSE));
    EXPECT_EQ(host::GetPictureRecord(object), nullptr);
    EXPECT_TRUE(FreeClass(cl));
    EXPECT_EQ(super->cl_SubclassCount, 0u);
}

TEST(IntuitionClasses, FreeClassRefusesWhileObjectsOrSubclassesExist)
{
    stand_in::Running running;
    struct IClass* super = stand_in::PictureClass();
    ASSERT_NE(super, nullptr);
    // Taken after the superclass was fetched, so whatever that call set up is not counted as a
    // leak of the subclass.
    auto before = host::GetMemoryStats();
    struct IClass* cl = MakeSubclass(0);
    ASSERT_NE(cl, nullptr);
    AddClass(cl);
    APTR object = NewObjectA(cl, nullptr, nullptr);
    ASSERT_NE(object, nullptr);

    // Refused because of the object made above; a class freed now would leave that object without
    // its dispatcher.
    EXPECT_EQ(FreeClass(cl), 0);
    EXPECT_EQ(FreeClass(super), 0);   // it has a subclass
    // Refused: still public, still usable.
    APTR second = NewObjectA(nullptr, const_cast<char*>("Sub.datatype"), nullptr);
    EXPECT_NE(second, nullptr);
    EXPECT_EQ(cl->cl_ObjectCount, 2u);
    DisposeObject(second);
    DisposeObject(object);

    EXPECT_TRUE(FreeClass(cl));
    // Freeing also withdraws the public name, so the creation by name that worked above now fails.
    EXPECT_EQ(NewObjectA(nullptr, const_cast<char*>("Sub.datatype"), nullptr), nullptr);
    EXPECT_EQ(super->cl_SubclassCount, 0u);
    auto after = host::GetMemoryStats();
    EXPECT_EQ(after.liveBlocks, before.liveBlocks);
    EXPECT_EQ(after.badFrees, 0u);
}

TEST(IntuitionClasses, MakeClassNeedsAPublicSuperclass)
{
    stand_in::Running running;
    EXPECT_EQ(MakeClass(const_cast<char*>("Orphan"), const_cast<char*>("no.such.class"), nullptr, 0, 0), nullptr);

    struct IClass* super = stand_in::PictureClass();
    struct IClass* hidden = MakeSubclass(8);   // made but never added: not public
    ASSERT_NE(hidden, nullptr);
    EXPECT_EQ(MakeClass(const_cast<char*>("Sub2"), const_cast<char*>("Sub.datatype"), nullptr, 0, 0), nullptr);
    // Named by pointer instead, it can be a superclass.
    struct IClass* below = MakeClass(nullptr, nullptr, hidden, 4, 0);
    ASSERT_NE(below, nullptr);
    // The offset grows by the 8 bytes that the hidden class asked for, even though that class is
    // not public.
    EXPECT_EQ(below->cl_InstOffset, hidden->cl_InstOffset + 8);
    // A subclass blocks freeing just as an object does, so the classes must go from the lowest
    // upwards.
    EXPECT_EQ(FreeClass(hidden), 0);
    EXPECT_TRUE(FreeClass(below));
    EXPECT_TRUE(FreeClass(hidden));
    EXPECT_EQ(super->cl_SubclassCount, 0u);
}

TEST(IntuitionPorts, RenderPortOnlyWithAGadgetInfo)
{
    stand_in::Running running;
    struct Screen* screen = host::OpenTestScreen(16);
    ASSERT_NE(screen, nullptr);
    struct RastPort own = {};
    struct GadgetInfo withPort = {};
    withPort.gi_RastPort = &own;
    struct GadgetInfo withScreen = {};
    withScreen.gi_Screen = screen;
    struct GadgetInfo empty = {};

    EXPECT_EQ(ObtainGIRPort(nullptr), nullptr);
    EXPECT_EQ(ObtainGIRPort(&empty), nullptr);
    // Attempts that gave no port are not counted, so callers have nothing to release after a null
    // result.
    EXPECT_EQ(host::OutstandingGIRPorts(), 0);
    struct RastPort* a = ObtainGIRPort(&withPort);
    struct RastPort* b = ObtainGIRPort(&withScreen);
    // A port named in the GadgetInfo is handed out itself; with only a screen given, the screen's
    // own port is used.
    EXPECT_EQ(a, &own);
    EXPECT_EQ(b, &screen->RastPort);
    EXPECT_EQ(host::OutstandingGIRPorts(), 2);
    ReleaseGIRPort(a);
    // Releasing null changes nothing: of the two ports counted, only the one released just before
    // is gone.
    ReleaseGIRPort(nullptr);
    EXPECT_EQ(host::OutstandingGIRPorts(), 1);
    ReleaseGIRPort(b);
    EXPECT_EQ(host::OutstandingGIRPorts(), 0);
    host::CloseTestScreen(screen);
}

TEST(IntuitionScreens, BitMapOfTheScreenAnswersItsDepth)
{
    stand_in::Running running;
    auto before = host::GetMemoryStats();
    for (ULONG depth : {1u, 8u, 15u, 16u, 24u, 32u}) {
        struct Screen* screen = host::OpenTestScreen(depth);
        ASSERT_NE(screen, nullptr) << depth;
        // An ASSERT, because the calls below read through this pointer. The port must lead to the
        // bitmap inside the screen itself.
        ASSERT_EQ(testing_support::Packed(screen->RastPort.BitMap), &screen->BitMap);
        EXPECT_EQ(GetBitMapAttr(screen->RastPort.BitMap, BMA_DEPTH), depth);
        EXPECT_EQ(GetBitMapAttr(screen->RastPort.BitMap, BMA_WIDTH), 640u) << depth;
        EXPECT_EQ(GetBitMapAttr(screen->RastPort.BitMap, BMA_HEIGHT), 480u);
        host::CloseTestScreen(screen);
    }
    // Depth and size all come from the tags here; 100 by 50 differs from the 640 by 480 above, so
    // defaults could not pass.
    const struct TagItem tags[] = {{SA_Depth, 24}, {SA_Width, 100}, {SA_Height, 50}, {TAG_DONE, 0}};
    struct Screen* screen = OpenScreenTagList(nullptr, tags);
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(GetBitMapAttr(screen->RastPort.BitMap, BMA_DEPTH), 24u);
    EXPECT_EQ(GetBitMapAttr(screen->RastPort.BitMap, BMA_WIDTH), 100u);
    EXPECT_EQ(GetBitMapAttr(screen->RastPort.BitMap, BMA_HEIGHT), 50u);
    EXPECT_TRUE(CloseScreen(screen));
    // 0 and 33 lie just outside the range from 1 to 32 whose ends were opened above. Both must
    // give null, and the memory check after them shows that a refusal leaves no blocks behind.
    EXPECT_EQ(host::OpenTestScreen(0), nullptr);
    EXPECT_EQ(host::OpenTestScreen(33), nullptr);
    EXPECT_EQ(host::GetMemoryStats().liveBlocks, before.liveBlocks);
}

}   // namespace
