// The class's dispatcher, method by method. Objects are made of a recording
// subclass of Tolvane.datatype, so that what the dispatcher sends to the
// object's own class (ICM_CHECKLOOP, GM_RENDER) is seen as it was sent.
#include "class/class.h"
#include "decode/decode_state.h"
#include "harness/session.h"
#include "host/host.h"
#include "platform/objects.h"
#include "prefs/prefs.h"
#include "support/paths.h"
#include "support/psd_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <string>
#include <vector>

namespace {

// What reached the recording subclass.
struct Sent {
    ULONG methodID = 0;
    // These three are filled in for GM_RENDER alone; after any other method they keep the defaults
    // given here.
    struct GadgetInfo* gInfo = nullptr;
    struct RastPort* rastPort = nullptr;
    LONG redraw = -1;
};
// The dispatcher below is a plain function and cannot reach the fixture, so the fixture lends it
// its list through this pointer. While it is null, methods pass through unrecorded.
std::vector<Sent>* g_sent = nullptr;

// Notes the method and then hands the untouched message to the superclass, so the subclass changes
// nothing in what the dispatcher under test receives or answers.
IPTR RecordingDispatcher(struct IClass* cl, Object* object, Msg msg)
{
    // The fields are copied out because the message belongs to its sender and may be gone by the
    // time a test looks at the record.
    Sent sent;
    sent.methodID = msg->MethodID;
    if (msg->MethodID == GM_RENDER) {
        const auto* render = reinterpret_cast<const struct gpRender*>(msg);
        sent.gInfo = render->gpr_GInfo;
        sent.rastPort = render->gpr_RPort;
        sent.redraw = render->gpr_Redraw;
    }
    // Recorded before the superclass is called: a method that the dispatcher sends back to the
    // object while it handles this one is then listed after it, in the order sent.
    if (g_sent != nullptr)
        g_sent->push_back(sent);
    return DoSuperMethodA(cl, object, msg);
}

// A class's hook entry is given the address of this record, not of the function; the record names
// the native function behind the trap. It must outlive each class that uses it, hence the static
// storage.
const struct EmulLibEntry recordingGate = {TRAP_LIB, 0, reinterpret_cast<void (*)()>(&RecordingDispatcher)};

std::size_t CountOf(const std::vector<host::MethodRecord>& methods, ULONG methodID)
{
    return std::count_if(methods.begin(), methods.end(),
                         [&](const host::MethodRecord& m) { return m.methodID == methodID; });
}

// Makes a fresh session, recording subclass and small PSD file for each test. The parameter is the
// version the superclass reports, so each test body runs against both and works out its
// expectations from GetParam().
class Dispatcher : public ::testing::TestWithParam<UWORD> {
protected:
    void SetUp() override { Boot(GetParam()); }

    void Boot(UWORD superVersion)
    {
        // The tests that load with these preferences expect "best" to reach the superclass as
        // quality 2. A test that needs other preferences sets the variable again before it creates
        // its object.
        host::SetEnvVar(PREFS_VARIABLE, "DITHER_OVERRIDE=everything DITHER_QUALITY=best");
        harness::SessionOptions options;
        options.boot.superVersion = superVersion;
        // Built here rather than with the fixture, because the options depend on the test's
        // parameter.
        session.emplace(options);
        ASSERT_TRUE(session->started()) << session->startError();
        tolvane = session->tolvane();
        cl = LIBCALL(tolvane, ObtainEngine);
        // A private class without a name and with no instance bytes of its own, placed directly on
        // the engine class by pointer.
        sub = MakeClass(nullptr, nullptr, cl, 0, 0);
        ASSERT_NE(sub, nullptr);
        // From here on, whatever is sent to an object of this class passes the recorder first.
        // Calls coerced to the engine class itself bypass it.
        sub->cl_Dispatcher.h_Entry = reinterpret_cast<HOOKFUNC>(reinterpret_cast<IPTR>(&recordingGate));
        g_sent = &sent;

        // The 8 by 8 picture that the tests load unless they build their own; its width and its
        // strips are checked in the first test.
        psd::PsdPlan plan;
        plan.width = 8;
        plan.height = 8;
        file.emplace(psd::BuildPsd(plan));
    }

    void TearDown() override
    {
        // Recording stops first, so the disposal below leaves no trace. The null checks that
        // follow are for a SetUp that gave up halfway.
        g_sent = nullptr;
        if (object != nullptr)
            DisposeObject(object);
        // FreeClass refuses a class that still has objects, so the object had to go before it.
        if (sub != nullptr)
            FreeClass(sub);
        host::ClearEnvVars();
    }

    // Creates an object of the recording subclass on a newly opened handle, or returns null when
    // creation fails. The result is not kept in the fixture: a caller other than Load() has to
    // dispose of it.
    Object* NewLoaded(const std::vector<struct TagItem>& extra = {})
    {
        std::vector<struct TagItem> tags = {
            {DTA_SourceType, DTST_FILE},
            {DTA_Handle, host::OpenFile(file->path())},
            {DTA_Name, reinterpret_cast<IPTR>(file->path().c_str())},
        };
        tags.insert(tags.end(), extra.begin(), extra.end());
        // The terminator goes in after the extra tags, since a tag list is read only as far as
        // TAG_DONE.
        tags.push_back({TAG_DONE, 0});
        return static_cast<Object*>(NewObjectA(sub, nullptr, tags.data()));
    }

    // A loaded object, with what it received so far forgotten.
    void Load()
    {
        // Kept in the fixture, so TearDown disposes of it even when an assertion ends the test
        // early.
        object = NewLoaded();
        ASSERT_NE(object, nullptr);
        // The superclass's record carries the decoder's state as the object's user data; the tests
        // read its flags directly from there.
        state = static_cast<struct DecodeState*>(Record().userData);
        ASSERT_NE(state, nullptr);
        sent.clear();
        // The record of the superclass keeps growing over the object's life, so only its length is
        // noted; SuperReceived() starts from this index.
        superBefore = Record().methods.size();
    }

    // Needs a live object: the record is dereferenced without a check, and the reference must not
    // be used after disposal.
    const host::PictureRecord& Record() { return *host::GetPictureRecord(object); }

    // Methods the superclass received since Load().
    std::vector<host::MethodRecord> SuperReceived()
    {
        // Returns a copy of the tail, which stays as it is when later calls add to the record.
        const auto& methods = Record().methods;
        return {methods.begin() + static_cast<long>(superBefore), methods.end()};
    }

    // Counts what went through the object's own class. The method a test sends is among it, as are
    // those the dispatcher sends back to the object.
    std::size_t SentCount(ULONG methodID)
    {
        return std::count_if(sent.begin(), sent.end(), [&](const Sent& s) { return s.methodID == methodID; });
    }

    // Sends one attribute message and returns the dispatcher's answer. The tags are taken by value
    // so that the terminator can be added here.
    IPTR Set(ULONG methodID, std::vector<struct TagItem> tags, struct GadgetInfo* gInfo = nullptr)
    {
        tags.push_back({TAG_DONE, 0});
        // One structure serves both methods: opUpdate begins with the fields of opSet, and OM_SET
        // has no use for the flags after them.
        struct opUpdate message = {methodID, tags.data(), gInfo, 0};
        // Cleared for each call, so that SentCount() afterwards speaks of this message alone.
        sent.clear();
        return DoMethodA(object, reinterpret_cast<Msg>(&message));
    }

    // Declared first and so destroyed last, after TearDown has freed the object and the class that
    // live in it.
    std::optional<harness::Session> session;
    std::optional<testing_support::TempFile> file;
    struct Library* tolvane = nullptr;
    struct IClass* cl = nullptr;
    struct IClass* sub = nullptr;
    Object* object = nullptr;
    // Belongs to the object and goes with it; valid from Load() until the disposal.
    struct DecodeState* state = nullptr;
    std::vector<Sent> sent;
    std::size_t superBefore = 0;
};

// 43 stands for a superclass without dither handling and 44 for one with it; the tests draw the
// line with GetParam() >= 44.
INSTANTIATE_TEST_SUITE_P(SuperclassVersion, Dispatcher, ::testing::Values(UWORD{43}, UWORD{44}));

TEST_P(Dispatcher, NewLoadsThroughTheSuperclassAndReturnsTheObject)
{
    Object* made = NewLoaded();
    ASSERT_NE(made, nullptr);
    // The object is of the class NewObjectA was called for, although the dispatcher under test ran
    // one level below it.
    EXPECT_EQ(OCLASS(made), sub);
    const host::PictureRecord* record = host::GetPictureRecord(made);
    EXPECT_EQ(record->bmhd.bmh_Width, 8);
    EXPECT_EQ(record->strips.size(), 2u);
    auto* loaded = static_cast<struct DecodeState*>(record->userData);
    EXPECT_EQ(loaded->superVersion, GetParam());
    // Preferences only with a superclass that has dither handling.
    EXPECT_EQ(loaded->prefsArgs != nullptr, GetParam() >= 44);
    DisposeObject(made);
}

// The dither attributes sent to the superclass as OM_SET before its first
// strip, and in all.
std::pair<std::size_t, std::size_t> DitherSets(const host::PictureRecord& record)
{
    // Two counts over one pass of the record, which holds the methods in the order they arrived.
    // Equal results mean that no quality was set once pixels had begun to arrive.
    std::size_t beforeStrips = 0, all = 0;
    bool strips = false;
    for (const host::MethodRecord& m : record.methods) {
        if (m.methodID == PDTM_WRITEPIXELARRAY)
            strips = true;
        if (m.methodID != OM_SET)
            continue;
        // Tags are counted, not messages: an OM_SET that names the quality twice counts twice, and
        // one without it not at all.
        for (const struct TagItem& tag : m.tags) {
            if (tag.ti_Tag == PDTA_DitherQuality) {
                ++all;
                // The negated flag adds 1 before the first strip and 0 from then on.
                beforeStrips += !strips;
            }
        }
    }
    return {beforeStrips, all};
}

TEST_P(Dispatcher, CreationTagsDecideTheDitherHandlingAtCreation)
{
    const bool aware = GetParam() >= 44;
    struct Screen* deep = host::OpenTestScreen(24);
    const IPTR screen = reinterpret_cast<IPTR>(deep);
    struct Case {
        const char* name;
        std::vector<struct TagItem> tags;
        // Whether the policy is expected to send a quality of its own, as opposed to the
        // application having named one.
        bool policy;
        WORD appSetDither;
    };
    // The second case separates the two columns: a quality in the creation tags raises the flag
    // with version 44, but without a screen the policy sends nothing. That tag travels in OM_NEW,
    // so DitherSets() counts 0 for it. With a screen and remapping on or unsaid, the policy sends
    // one OM_SET and the flag becomes 1.
    const Case cases[] = {
        {"no screen", {}, false, 0},
        {"quality chosen, even 0", {{PDTA_DitherQuality, 0}}, false, aware ? WORD{1} : WORD{0}},
        {"screen, remap unsaid", {{PDTA_Screen, screen}}, aware, aware ? WORD{1} : WORD{0}},
        {"screen, remap on", {{PDTA_Screen, screen}, {PDTA_Remap, TRUE}}, aware, aware ? WORD{1} : WORD{0}},
        {"screen, remap off", {{PDTA_Screen, screen}, {PDTA_Remap, FALSE}}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Object* made = NewLoaded(c.tags);
        ASSERT_NE(made, nullptr);
        const host::PictureRecord* record = host::GetPictureRecord(made);
        auto [beforeStrips, all] = DitherSets(*record);
        // The policy runs before the file is read, and only then.
        EXPECT_EQ(beforeStrips, c.policy ? 1u : 0u);
        EXPECT_EQ(all, beforeStrips);
        if (c.policy) {
            EXPECT_EQ(record->ditherQuality, 2u);
        }
        // The policy's own OM_SET counts as a chosen quality, as any OM_SET does.
        EXPECT_EQ(static_cast<struct DecodeState*>(record->userData)->appSetDither, c.appSetDither);
        DisposeObject(made);
    }
    host::CloseTestScreen(deep);
}

TEST_P(Dispatcher, NewFailingInTheSuperclassLoadsNothing)
{
    BPTR handle = host::OpenFile(file->path());
    const struct TagItem tags[] = {{DTA_Handle, handle}, {TAG_DONE, 0}};
    host::SuperclassAnswers answers;
    answers.failNew = true;
    host::SetSuperclassAnswers(answers);
    // Reset after the file is open and the answers are in place, so the count covers only the
    // creation that follows.
    host::ResetMemoryStats();
    EXPECT_EQ(NewObjectA(sub, nullptr, tags), nullptr);
    EXPECT_EQ(host::AllocationCallCount(), 0u);   // no state was allocated
    host::CloseFile(handle);                      // no object took it
}

TEST_P(Dispatcher, NewFailingToLoadDisposesOfTheObjectThroughTheClass)
{
    // Taken before anything else, so whatever the failed creation leaves behind shows up in the
    // comparison at the end.
    const harness::MemoryMark mark;
    std::vector<host::PictureRecord> gone;
    // The observer copies each record, because the original goes away with its object and the
    // failed creation returns no pointer to ask about.
    host::SetPictureDisposeObserver([&](const host::PictureRecord& r) { gone.push_back(r); });
    psd::PsdPlan plan;
    plan.signature = 0x38425058;   // not "8BPS"
    testing_support::TempFile bad(psd::BuildPsd(plan));
    const struct TagItem tags[] = {
        {DTA_Handle, host::OpenFile(bad.path())},
        {TAG_DONE, 0},
    };
    sent.clear();
    EXPECT_EQ(NewObjectA(sub, nullptr, tags), nullptr);
    // Removed while the list it refers to still exists; a later disposal would otherwise write
    // into a dead local.
    host::SetPictureDisposeObserver(nullptr);
    ASSERT_EQ(gone.size(), 1u);
    // Both halves matter: the load got far enough to attach a state, and the disposal then
    // released that block. The stale address is only looked up, not followed.
    EXPECT_NE(gone[0].userData, nullptr);
    EXPECT_FALSE(host::IsLiveBlock(gone[0].userData));
    EXPECT_EQ(gone[0].methods.back().methodID, static_cast<ULONG>(OM_DISPOSE));
    // The disposal was coerced to our class, not sent to the subclass.
    EXPECT_EQ(SentCount(OM_DISPOSE), 0u);
    const harness::Leaks leaks = mark.Leaked();
    EXPECT_TRUE(leaks.clean()) << leaks;
}

TEST_P(Dispatcher, SetNotesTheDitherQualityOnlyWithADitherAwareSuperclass)
{
    Load();
    EXPECT_EQ(state->appSetDither, 0);
    EXPECT_EQ(Set(OM_SET, {{DTA_NominalHoriz, 3}}), 1u);
    EXPECT_EQ(state->appSetDither, 0);
    // Quality 0 is a choice as well: the presence of the tag raises the flag, not its value.
    EXPECT_EQ(Set(OM_SET, {{PDTA_DitherQuality, 0}}), 1u);
    EXPECT_EQ(state->appSetDither, GetParam() >= 44 ? 1 : 0);
    EXPECT_TRUE(Record().ditherQualitySet);   // the superclass took it either way
}

TEST_P(Dispatcher, UpdateNeverNotesTheDitherQuality)
{
    Load();
    EXPECT_EQ(Set(OM_UPDATE, {{PDTA_DitherQuality, 2}}), 1u);
    // Expected with both versions, unlike OM_SET with the same tag, which raises the flag from
    // version 44 on.
    EXPECT_EQ(state->appSetDither, 0);
    // The loop question goes to the object's own class, which is why the recording subclass gets
    // to see it.
    EXPECT_EQ(SentCount(ICM_CHECKLOOP), 1u);
    EXPECT_EQ(CountOf(SuperReceived(), OM_UPDATE), 1u);
}

TEST_P(Dispatcher, UpdateInsideANotificationLoopGoesNoFurther)
{
    Load();
    host::SuperclassAnswers answers;
    // A nonzero answer to ICM_CHECKLOOP says that the object is already in the middle of a
    // notification.
    answers.checkLoop = 1;
    host::SetSuperclassAnswers(answers);
    struct Screen* screen = host::OpenTestScreen(24);
    struct GadgetInfo gInfo = {};
    // With a screen at hand a redraw is not ruled out for lack of a GadgetInfo, so the missing
    // GM_RENDER below is due to the loop check.
    gInfo.gi_Screen = screen;
    // The answer 0 tells the caller that there is nothing to redraw.
    EXPECT_EQ(Set(OM_UPDATE, {{PDTA_DitherQuality, 2}}, &gInfo), 0u);
    EXPECT_EQ(SentCount(ICM_CHECKLOOP), 1u);
    EXPECT_EQ(CountOf(SuperReceived(), OM_UPDATE), 0u);
    EXPECT_EQ(SentCount(GM_RENDER), 0u);
    // Each port obtained must have been given back, on this early way out too.
    EXPECT_EQ(host::OutstandingGIRPorts(), 0);
    host::CloseTestScreen(screen);
}

// OM_SET and OM_UPDATE alike: redrawn here when a port can be had, else the
// superclass's answer goes back for the caller to redraw.
TEST_P(Dispatcher, SetAndUpdateRenderWhenAPortCanBeHad)
{
    Load();
    struct RastPort rastPort = {};
    struct GadgetInfo withPort = {};
    // The render message has to carry this very port; its address is compared further down.
    withPort.gi_RastPort = &rastPort;
    struct Case {
        ULONG method;
        IPTR superAnswer;
        struct GadgetInfo* gInfo;
        IPTR result;
        bool rendered;
    };
    // For each method: an answer of 0 needs no redraw even with a port; 7 without a GadgetInfo
    // goes back as 7 for the caller to act on; 7 with a port is redrawn at once and becomes 0, so
    // that the caller does not draw a second time.
    const Case cases[] = {
        {OM_SET, 0, &withPort, 0, false},    {OM_SET, 7, nullptr, 7, false},    {OM_SET, 7, &withPort, 0, true},
        {OM_UPDATE, 0, &withPort, 0, false}, {OM_UPDATE, 7, nullptr, 7, false}, {OM_UPDATE, 7, &withPort, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.method << " " << c.superAnswer << " " << (c.gInfo != nullptr));
        host::SuperclassAnswers answers;
        answers.setResult = c.superAnswer;
        host::SetSuperclassAnswers(answers);
        // The object is shared by the cases and the superclass's record is not cleared between
        // them, so renders are counted as a difference.
        std::size_t rendersBefore = CountOf(Record().methods, GM_RENDER);
        EXPECT_EQ(Set(c.method, {{DTA_NominalVert, 1}}, c.gInfo), c.result);
        EXPECT_EQ(host::OutstandingGIRPorts(), 0);
        // An assertion rather than an expectation: the search below dereferences its result and
        // needs a GM_RENDER to be there.
        ASSERT_EQ(SentCount(GM_RENDER), c.rendered ? 1u : 0u);
        EXPECT_EQ(CountOf(Record().methods, GM_RENDER) - rendersBefore, c.rendered ? 1u : 0u);
        if (c.rendered) {
            const Sent& render =
                *std::find_if(sent.begin(), sent.end(), [](const Sent& s) { return s.methodID == GM_RENDER; });
            EXPECT_EQ(render.gInfo, c.gInfo);
            EXPECT_EQ(render.rastPort, &rastPort);
            EXPECT_EQ(render.redraw, GREDRAW_UPDATE);
            // The superclass had taken the attributes before the redraw.
            const auto& methods = Record().methods;
            EXPECT_EQ(methods.back().methodID, static_cast<ULONG>(GM_RENDER));
            EXPECT_EQ(methods[methods.size() - 2].methodID, c.method);
        }
    }
}

TEST_P(Dispatcher, InitialLayoutAppliesTheDitherPolicyForItsScreen)
{
    Load();
    struct Screen* deep = host::OpenTestScreen(24);
    struct Screen* noScreen = nullptr;
    struct GadgetInfo onScreen = {};
    onScreen.gi_Screen = deep;
    struct GadgetInfo withoutScreen = {};
    // A GadgetInfo that exists but names no screen is a case of its own, apart from a null
    // GadgetInfo: the policy must cope with both.
    withoutScreen.gi_Screen = noScreen;
    struct Case {
        const char* name;
        struct GadgetInfo* gInfo;
        ULONG initial;
        bool applied;
    };
    const bool aware = GetParam() >= 44;
    const Case cases[] = {
        {"initial layout on a screen", &onScreen, 1, aware},
        {"not the initial layout", &onScreen, 0, false},
        {"no GadgetInfo", nullptr, 1, false},
        {"GadgetInfo without a screen", &withoutScreen, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One object goes through all the cases, so both numbers are taken before the message and
        // compared as differences.
        long sets = Record().ditherQualitySets;
        std::size_t layouts = CountOf(Record().methods, GM_LAYOUT);
        struct gpLayout message = {GM_LAYOUT, c.gInfo, c.initial};
        // The superclass's answer comes back whether or not the policy stepped in first.
        EXPECT_EQ(DoMethodA(object, reinterpret_cast<Msg>(&message)), static_cast<IPTR>(TRUE));
        EXPECT_EQ(Record().ditherQualitySets - sets, c.applied ? 1 : 0);
        if (c.applied) {
            EXPECT_EQ(Record().ditherQuality, 2u);   // "best" from the preferences
        }
        // The layout is passed on exactly once in each case, also where the policy has nothing to
        // do.
        EXPECT_EQ(CountOf(Record().methods, GM_LAYOUT) - layouts, 1u);
        // The policy's attribute came before the superclass's layout.
        EXPECT_EQ(Record().methods.back().methodID, static_cast<ULONG>(GM_LAYOUT));
    }
    host::CloseTestScreen(deep);
}

// The values of PDTA_DitherQuality that reached the superclass in OM_SETs,
// from its method `from` on.
std::vector<ULONG> DitherSetsFrom(const host::PictureRecord& record, std::size_t from)
{
    // Values stay in order of arrival with duplicates kept, so a comparison checks how often as
    // well as what. A start at the current end of the record gives an empty list.
    std::vector<ULONG> values;
    for (std::size_t i = from; i < record.methods.size(); ++i) {
        if (record.methods[i].methodID != OM_SET)
            continue;
        for (const struct TagItem& tag : record.methods[i].tags)
            if (tag.ti_Tag == PDTA_DitherQuality)
                values.push_back(static_cast<ULONG>(tag.ti_Data));
    }
    return values;
}

// The dither policy over an object's life, all through the dispatcher: the
// creation tags, the policy's own setting arriving back as an OM_SET (which
// marks the quality as chosen), an application's OM_SET, and initial layouts
// on a deep screen. What reaches the superclass at each step, and how often.
TEST_P(Dispatcher, DitherPolicyOverAnObjectsLife)
{
    const bool aware = GetParam() >= 44;
    struct Screen* deep = host::OpenTestScreen(24);
    struct GadgetInfo onDeep = {};
    onDeep.gi_Screen = deep;
    // kApplicationSets0 is an OM_SET of quality 0 as an application would send it.
    enum Event { kLayout, kApplicationSets0 };
    struct Step {
        Event event;
        std::vector<ULONG> sets;   // with a dither-aware superclass
    };
    struct Case {
        const char* name;
        const char* prefs;
        std::vector<struct TagItem> creation;
        // The qualities the policy sends during OM_NEW; a quality in the creation tags themselves
        // is not an OM_SET and does not belong here.
        std::vector<ULONG> setAtCreation;
        std::vector<Step> steps;
    };
    const IPTR screen = reinterpret_cast<IPTR>(deep);
    const char* defaults = "DITHER_OVERRIDE=defaults DITHER_QUALITY=good";
    const char* apps = "DITHER_OVERRIDE=apps DITHER_QUALITY=good";
    // "good" arrives as 1. In the first case the policy's 1 at creation marks the quality as
    // chosen, so "defaults" keeps quiet at both layouts. In the last, "apps" waits for a choice:
    // the first layout sends nothing, the application's own 0 passes through and is seen, and the
    // next layout replaces it with 1.
    const Case cases[] = {
        {"defaults, created for a deep screen: set once, at creation",
         defaults,
         {{PDTA_Screen, screen}},
         {1},
         {{kLayout, {}}, {kLayout, {}}}},
        {"defaults, no screen at creation: set once, at the first layout",
         defaults,
         {},
         {},
         {{kLayout, {1}}, {kLayout, {}}}},
        {"defaults, the application chose a quality: never set",
         defaults,
         {{PDTA_Screen, screen}, {PDTA_DitherQuality, 0}},
         {},
         {{kLayout, {}}, {kLayout, {}}}},
        {"apps, the application chose a quality: set at creation and at every layout",
         apps,
         {{PDTA_Screen, screen}, {PDTA_DitherQuality, 0}},
         {1},
         {{kLayout, {1}}, {kLayout, {1}}}},
        {"apps, no quality chosen: nothing until the application sets one",
         apps,
         {{PDTA_Screen, screen}},
         {},
         {{kLayout, {}}, {kApplicationSets0, {0}}, {kLayout, {1}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Changed before the object is created, so that creation and the later layouts both work
        // under this case's preferences.
        host::SetEnvVar(PREFS_VARIABLE, c.prefs);
        Object* made = NewLoaded(c.creation);
        ASSERT_NE(made, nullptr);
        const host::PictureRecord& record = *host::GetPictureRecord(made);
        auto* madeState = static_cast<struct DecodeState*>(record.userData);
        EXPECT_EQ(DitherSetsFrom(record, 0), aware ? c.setAtCreation : std::vector<ULONG>{});
        // The policy's own setting came back through the dispatcher as an OM_SET.
        const bool chosen = std::any_of(c.creation.begin(), c.creation.end(),
                                        [](const struct TagItem& t) { return t.ti_Tag == PDTA_DitherQuality; });
        // Either cause raises the flag, and only with version 44. The last case has neither, so it
        // starts at 0 and the first layout must stay silent.
        EXPECT_EQ(madeState->appSetDither, aware && (chosen || !c.setAtCreation.empty()) ? 1 : 0);
        int number = 0;
        for (const Step& step : c.steps) {
            SCOPED_TRACE(testing::Message() << "step " << ++number);
            // An index, not an iterator: the message below lengthens the list and may move it.
            const std::size_t from = record.methods.size();
            if (step.event == kLayout) {
                // Marked as an initial layout each time, since the policy does nothing at other
                // layouts.
                struct gpLayout message = {GM_LAYOUT, &onDeep, 1};
                DoMethodA(made, reinterpret_cast<Msg>(&message));
            } else {
                struct TagItem tags[] = {{PDTA_DitherQuality, 0}, {TAG_DONE, 0}};
                struct opSet message = {OM_SET, tags, nullptr};
                DoMethodA(made, reinterpret_cast<Msg>(&message));
            }
            std::vector<ULONG> expected = step.sets;
            // A superclass without dither handling gets no quality from the policy, but an
            // application's OM_SET still passes through, so the expected 0 of that step stays.
            if (!aware && step.event == kLayout)
                expected.clear();
            EXPECT_EQ(DitherSetsFrom(record, from), expected);
        }
        DisposeObject(made);
    }
    host::CloseTestScreen(deep);
}

// A class put between the dispatcher and picture.datatype sees what the
// dispatcher passes on: the very message sent, and for OM_SET the state's
// flag already set when the superclass gets it.
struct Probe {
    // Kept only to compare addresses; the message is not read through it later.
    Msg message = nullptr;
    ULONG methodID = 0;
    // Null when the case does not look at the flag; appSetDither then keeps its -1, which neither
    // flag value can be mistaken for.
    const struct DecodeState* state = nullptr;
    WORD appSetDither = -1;   // as the superclass saw it
};
// Null outside the one call under observation, so that creation and disposal pass the probe
// unnoticed.
Probe* g_probe = nullptr;

IPTR ProbeDispatcher(struct IClass* cl, Object* object, Msg msg)
{
    // Only the awaited method is noted: others that the dispatcher sends on the way would
    // overwrite the pointer.
    if (g_probe != nullptr && msg->MethodID == g_probe->methodID) {
        g_probe->message = msg;
        // Read before the message goes further down, so it shows the flag as it stands when the
        // superclass receives the message, not after the call.
        if (g_probe->state != nullptr)
            g_probe->appSetDither = g_probe->state->appSetDither;
    }
    return DoSuperMethodA(cl, object, msg);
}

const struct EmulLibEntry probeGate = {TRAP_LIB, 0, reinterpret_cast<void (*)()>(&ProbeDispatcher)};

TEST_P(Dispatcher, TheSuperclassGetsTheMessageAsSentWithTheFlagAlreadySet)
{
    // probe: a private subclass of picture.datatype; over: a class with
    // Tolvane.datatype's dispatcher and library base on top of the probe.
    struct IClass* probe = MakeClass(nullptr, const_cast<ClassID>("picture.datatype"), nullptr, 0, 0);
    ASSERT_NE(probe, nullptr);
    probe->cl_Dispatcher.h_Entry = reinterpret_cast<HOOKFUNC>(reinterpret_cast<IPTR>(&probeGate));
    struct IClass* over = MakeClass(nullptr, nullptr, probe, 0, 0);
    ASSERT_NE(over, nullptr);
    // The engine's own entry now runs with the probe as its superclass, so each message it passes
    // on goes through the probe.
    over->cl_Dispatcher.h_Entry = cl->cl_Dispatcher.h_Entry;
    over->cl_UserData = cl->cl_UserData;

    const struct TagItem creation[] = {
        {DTA_SourceType, DTST_FILE},
        {DTA_Handle, host::OpenFile(file->path())},
        {TAG_DONE, 0},
    };
    Object* made = static_cast<Object*>(NewObjectA(over, nullptr, const_cast<struct TagItem*>(creation)));
    ASSERT_NE(made, nullptr);
    auto* madeState = static_cast<struct DecodeState*>(host::GetPictureRecord(made)->userData);
    ASSERT_NE(madeState, nullptr);
    // The flag has to start at 0, or the 1 expected with OM_SET would prove nothing.
    ASSERT_EQ(madeState->appSetDither, 0);

    struct TagItem tags[] = {{PDTA_DitherQuality, 2}, {TAG_DONE, 0}};
    struct opSet set = {OM_SET, tags, nullptr};
    struct opUpdate update = {OM_UPDATE, tags, nullptr, 0};
    struct GadgetInfo gInfo = {};
    // The GadgetInfo has no screen, so the dither policy stays out and the layout message is all
    // that the probe has to deal with.
    struct gpLayout layout = {GM_LAYOUT, &gInfo, 1};
    struct _Msg other = {0x7777};
    struct Case {
        const char* name;
        Msg message;
        WORD flagSeen;   // -1: not looked at
    };
    // OM_SET comes first, while the flag is still 0. It stays raised afterwards, which is no
    // matter for the later cases, as they do not look at it.
    const Case cases[] = {
        {"OM_SET", reinterpret_cast<Msg>(&set), static_cast<WORD>(GetParam() >= 44 ? 1 : 0)},
        {"OM_UPDATE", reinterpret_cast<Msg>(&update), -1},
        {"GM_LAYOUT", reinterpret_cast<Msg>(&layout), -1},
        {"another method", &other, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Probe seen;
        seen.methodID = c.message->MethodID;
        seen.state = c.flagSeen >= 0 ? madeState : nullptr;
        g_probe = &seen;
        DoMethodA(made, c.message);
        // The probe record is a local of this loop pass, so the pointer must not outlast the call.
        g_probe = nullptr;
        // Addresses are compared: a copy with equal contents would fail here.
        EXPECT_EQ(seen.message, c.message);
        EXPECT_EQ(seen.appSetDither, c.flagSeen);
    }
    // Taken down from the top: the object first, then its class, then the class below. FreeClass
    // fails for a class that still has objects or subclasses.
    DisposeObject(made);
    EXPECT_TRUE(FreeClass(over));
    EXPECT_TRUE(FreeClass(probe));
}

// The application reads why OM_NEW failed from the secondary error; a load
// that succeeds, or fails with a number below 0, leaves it as it was.
TEST_P(Dispatcher, NewSetsTheSecondaryErrorOnlyForAPositiveNumber)
{
    struct Case {
        const char* name;
        std::optional<LONG> refusal;   // the superclass refuses the picture's attributes with this
        bool badSignature;
        bool made;
        LONG ioErr;
    };
    // A marker put into the secondary error beforehand; finding it again means that creation left
    // the error alone.
    const LONG kUntouched = 4711;
    // A refusal with 7777 is reported as it is, one with -5 leaves 4711 standing, and one with 0
    // becomes ERROR_NO_FREE_STORE, so the application still finds a reason.
    const Case cases[] = {
        {"loaded", std::nullopt, false, true, kUntouched},
        {"the superclass's number below 0", -5, false, false, kUntouched},
        {"the superclass's number", 7777, false, false, 7777},
        {"no number from the superclass", 0, false, false, ERROR_NO_FREE_STORE},
        {"not a PSD", std::nullopt, true, false, DTERROR_UNKNOWN_COMPRESSION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        psd::PsdPlan plan;
        if (c.badSignature)
            plan.signature = 0x38425058;
        testing_support::TempFile input(psd::BuildPsd(plan));
        // Tests whether a refusal was given, not its value: 0 is a refusal too and must be armed.
        if (c.refusal)
            host::RefuseNextAttributes(*c.refusal);
        const struct TagItem tags[] = {{DTA_Handle, host::OpenFile(input.path())}, {TAG_DONE, 0}};
        // Set last before the creation, since opening the file may itself touch the error.
        SetIoErr(kUntouched);
        Object* made = static_cast<Object*>(NewObjectA(sub, nullptr, const_cast<struct TagItem*>(tags)));
        // Read before anything else is called that could replace it.
        EXPECT_EQ(IoErr(), c.ioErr);
        EXPECT_EQ(made != nullptr, c.made);
        if (made != nullptr)
            DisposeObject(made);
    }
}

TEST_P(Dispatcher, OtherMethodsReachTheSuperclassUnchanged)
{
    Load();
    struct RastPort rastPort = {};
    struct gpRender render = {GM_RENDER, nullptr, &rastPort, GREDRAW_REDRAW};
    // Sent through the object, this goes by way of the recording subclass; the next call enters
    // the engine's dispatcher directly. Both must reach the superclass, which makes the 2 counted
    // at the end.
    EXPECT_EQ(DoMethodA(object, reinterpret_cast<Msg>(&render)), static_cast<IPTR>(TRUE));
    EXPECT_EQ(ClassDispatcher(cl, object, reinterpret_cast<Msg>(&render)), static_cast<IPTR>(TRUE));
    host::SuperclassAnswers answers;
    // An answer of 9 can only be the superclass's own, so getting it back shows that the
    // dispatcher does not interpret an ICM_CHECKLOOP it receives.
    answers.checkLoop = 9;
    host::SetSuperclassAnswers(answers);
    struct _Msg checkLoop = {ICM_CHECKLOOP};
    EXPECT_EQ(ClassDispatcher(cl, object, &checkLoop), 9u);
    struct _Msg unknown = {0x7777};
    EXPECT_EQ(ClassDispatcher(cl, object, &unknown), 0u);
    IPTR width = 0;
    struct opGet get = {OM_GET, PDTA_BitMapHeader, &width};
    // Compared with the superclass's direct answer instead of a fixed number, so the check holds
    // whatever the superclass returns for this attribute.
    EXPECT_EQ(ClassDispatcher(cl, object, reinterpret_cast<Msg>(&get)),
              DoSuperMethodA(cl, object, reinterpret_cast<Msg>(&get)));
    const auto received = SuperReceived();
    EXPECT_EQ(CountOf(received, GM_RENDER), 2u);
    EXPECT_EQ(CountOf(received, ICM_CHECKLOOP), 1u);
    EXPECT_EQ(CountOf(received, 0x7777), 1u);
}

}   // namespace
