// An application's view: datatypes makes an object for a file through the
// class library; every way the load can fail gives no object and the error
// through IoErr, with everything the load made freed exactly once and the
// file handle closed by the superclass alone. Each test runs with the
// library made from the resident tag of the sources linked in and, on the
// PowerPC target, with the library object file Tolvane.datatype loaded as
// the platform loads it, running in the platform's calling convention.
#include "class/class.h"
#include "decode/decode_state.h"
#include "harness/session.h"
#include "host/dos/dos_internal.h"
#include "host/exec/exec.h"
#include "host/host.h"
#include "lib/library.h"
#include "platform/calls.h"
#include "prefs/prefs.h"
#include "stream/packet_stream.h"
#include "support/corpus.h"
#include "support/packed.h"
#include "support/paths.h"
#include "support/psd_writer.h"
#include "support/ppm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Where the library comes from.
enum class LibraryForm { FromSources, ObjectFile };

std::vector<LibraryForm> Forms()
{
#ifdef TOLVANE_LIBRARY_OBJECT_FILE
    return {LibraryForm::FromSources, LibraryForm::ObjectFile};
#else
    return {LibraryForm::FromSources};
#endif
}

void PrintTo(LibraryForm form, std::ostream* out)
{
    *out << (form == LibraryForm::FromSources ? "the sources linked in" : "the object file loaded");
}

std::string FormName(const ::testing::TestParamInfo<LibraryForm>& info)
{
    return info.param == LibraryForm::FromSources ? "LinkedSources" : "LoadsTheObjectFile";
}

using harness::CloseLib;
using harness::OpenByName;
using testing_support::OwnCorpusPath;

// A picture of the kind most files are: RGB, PackBits, resources and layers.
const char kPicture[] = "rgb8_packbits_layers";

bool HandleIsOpen(BPTR handle)
{
    return handle != 0 && host::dos::FileOf(handle) != nullptr;
}

// What the superclass held when an object went.
struct Disposed {
    APTR userData = nullptr;
    BPTR handle = 0;
    std::size_t strips = 0;
};

class EndToEnd : public ::testing::TestWithParam<LibraryForm> {
protected:
    void SetUp() override
    {
        host::SetEnvVar(PREFS_VARIABLE, "DITHER_OVERRIDE=everything DITHER_QUALITY=best");
        harness::SessionOptions options;
#ifdef TOLVANE_LIBRARY_OBJECT_FILE
        if (GetParam() == LibraryForm::ObjectFile)
            options.objectFile = TOLVANE_LIBRARY_OBJECT_FILE;
#endif
        // The test holds the class open itself: it also closes and expunges it.
        options.holdClassOpen = false;
        session.emplace(options);
        ASSERT_TRUE(session->started()) << session->startError();
        // The code that runs is the file's, not the sources linked in.
        EXPECT_EQ(session->resident() == &ResidentTag, GetParam() == LibraryForm::FromSources);
        // Held open by the test, so that the class outlives each load and the
        // accounting below sees only what a load makes.
        tolvane = OpenByName(LIBRARY_NAME, LIBRARY_VERSION);
        ASSERT_NE(tolvane, nullptr);
        base = reinterpret_cast<struct ClassLibBase*>(tolvane);
        dataTypes = session->dataTypes();
        dos = session->dos();
        intuition = OpenByName("intuition.library", 39);
        utility = OpenByName("utility.library", 39);
        ASSERT_NE(dataTypes, nullptr);
        host::SetPictureDisposeObserver([this](const host::PictureRecord& record) {
            disposed.push_back({record.userData, record.handle, record.strips.size()});
        });
    }

    void TearDown() override
    {
        host::ClearMemoryFaults();
        host::SetPictureDisposeObserver(nullptr);
        CloseLib(utility);
        CloseLib(intuition);
        CloseLib(tolvane);
        host::ClearEnvVars();
    }

    Object* NewDT(const std::string& path, const struct TagItem* tags = nullptr)
    {
        return session->NewObject(path, tags);
    }

    // An object made straight from the class, as datatypes would, with the
    // application's own attributes.
    Object* NewDirect(const struct TagItem* tags)
    {
        LIBCALL(dos, SetIoErr, 0);
        return static_cast<Object*>(LIBCALL(intuition, NewObjectA, base->dtClass, nullptr, tags));
    }

    LONG IoErr()
    {
        return session->IoErr();
    }

    // A method through the object's class's dispatcher hook, as an
    // application's DoMethod would.
    IPTR Method(Object* object, Msg message)
    {
        return LIBCALL(utility, CallHookPkt, &OCLASS(object)->cl_Dispatcher, object, message);
    }

    void Snapshot()
    {
        mark.emplace();
        disposed.clear();
    }

    // The stream's buffers were allocated since the snapshot (a little less
    // where the rounding to the volume's blocks takes some off).
    bool StreamOpened()
    {
        return host::GetMemoryStats().peakBytes >=
            mark->before().liveBytes + PacketStreamAllocSize(LOAD_STREAM_SIZE) - 0x1000;
    }

    // Everything a load made is gone again, and nothing was freed twice.
    void ExpectAllFreed()
    {
        const harness::Leaks leaks = mark->Leaked();
        EXPECT_TRUE(leaks.clean()) << leaks;
    }

    void ExpectCorpus(const testing_support::Corpus& corpus)
    {
        const std::vector<testing_support::CorpusExpectation> table = testing_support::ReadCorpusExpectations(corpus);
        ASSERT_GT(table.size(), 20u);
        for (const testing_support::CorpusExpectation& row : table) {
            SCOPED_TRACE(row.name);
            Snapshot();
            Object* object = NewDT(row.path());
            if (!row.accept) {
                EXPECT_EQ(object, nullptr);
                EXPECT_EQ(IoErr(), row.error);
                ExpectAllFreed();
                continue;
            }
            ASSERT_NE(object, nullptr) << "IoErr " << IoErr();
            const host::PictureRecord* record = host::GetPictureRecord(object);
            ASSERT_NE(record, nullptr);
            EXPECT_EQ(record->bmhd.bmh_Width, row.width);
            EXPECT_EQ(record->bmhd.bmh_Height, row.height);
            EXPECT_EQ(record->numColors, row.colors);
            std::size_t rowsWritten = std::count(record->rowWritten.begin(), record->rowWritten.end(), true);
            EXPECT_EQ(rowsWritten, row.rows);
            if (row.rows > 0) {
                EXPECT_EQ(record->pixelFormat, row.pixelFormat);
            }
            testing_support::RgbPicture expected = testing_support::ReadPpm(row.ppmPath());
            testing_support::RgbPicture got = testing_support::PictureToRgb(*record);
            std::size_t rowBytes = std::size_t{row.width} * 3;
            std::size_t compared = rowBytes * row.rows;
            ASSERT_GE(expected.rgb.size(), compared);
            if (row.rows > 0) {
                ASSERT_GE(got.rgb.size(), compared);
                EXPECT_TRUE(std::equal(expected.rgb.begin(), expected.rgb.begin() + compared, got.rgb.begin()));
            }
            session->Dispose(object);
            ExpectAllFreed();
        }
    }

    std::optional<harness::Session> session;
    struct Library* tolvane = nullptr;
    struct ClassLibBase* base = nullptr;
    struct Library* dataTypes = nullptr;
    struct Library* dos = nullptr;
    struct Library* intuition = nullptr;
    struct Library* utility = nullptr;
    std::optional<harness::MemoryMark> mark;
    std::vector<Disposed> disposed;
};

TEST_P(EndToEnd, MainRoadLoadsThePictureAndDisposesOfItsState)
{
    Snapshot();
    std::string path = OwnCorpusPath(std::string(kPicture) + ".psd");
    Object* object = NewDT(path);
    ASSERT_NE(object, nullptr);
    const host::PictureRecord* record = host::GetPictureRecord(object);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->bmhd.bmh_Width, 64);
    EXPECT_EQ(record->bmhd.bmh_Height, 48);
    testing_support::RgbPicture expected =
        testing_support::ReadPpm(OwnCorpusPath("expected/" + std::string(kPicture) + ".ppm"));
    EXPECT_TRUE(testing_support::PictureToRgb(*record).rgb == expected.rgb);

    // The state is the object's, filled for it, and the stream is gone.
    auto* state = static_cast<struct DecodeState*>(record->userData);
    ASSERT_NE(state, nullptr);
    EXPECT_TRUE(host::IsLiveBlock(state));
    EXPECT_EQ(state->object, object);
    EXPECT_EQ(state->libBase, base);
    EXPECT_EQ(state->objClass, base->dtClass);
    EXPECT_EQ(state->superVersion, 44u);
    EXPECT_EQ(state->stream, nullptr);
    EXPECT_STREQ(state->name, path.c_str());
    EXPECT_NE(state->prefsArgs, nullptr);
    EXPECT_EQ(state->appSetDither, 0);
    // The handle stays open for the object; the superclass closes it.
    EXPECT_TRUE(HandleIsOpen(record->handle));
    BPTR handle = record->handle;

    session->Dispose(object);
    ASSERT_EQ(disposed.size(), 1u);
    EXPECT_EQ(disposed[0].userData, state);
    EXPECT_FALSE(host::IsLiveBlock(state));
    EXPECT_FALSE(HandleIsOpen(handle));
    ExpectAllFreed();
}

// The revision is set by code, not read from the tag: the running library
// is asked, so that the object file answers for itself.
TEST_P(EndToEnd, TheLibrarySaysTheProjectsVersion)
{
    const std::string version = std::to_string(TOLVANE_VERSION) + "." + std::to_string(TOLVANE_REVISION);
    EXPECT_EQ(version, TOLVANE_VERSION_TEXT);
    EXPECT_EQ(tolvane->lib_Version, TOLVANE_VERSION);
    EXPECT_EQ(tolvane->lib_Revision, TOLVANE_REVISION);
    EXPECT_EQ(static_cast<const char*>(testing_support::Packed(tolvane->lib_IdString)),
              "Tolvane " + version + " (" + TOLVANE_DATE + ")\r\n");
}

TEST_P(EndToEnd, DitherQualityInTheCreationTagsIsTheApplicationsChoice)
{
    const struct TagItem tags[] = {{PDTA_DitherQuality, 0}, {TAG_DONE, 0}};
    Object* object = NewDT(OwnCorpusPath(std::string(kPicture) + ".psd"), tags);
    ASSERT_NE(object, nullptr);
    auto* state = static_cast<struct DecodeState*>(host::GetPictureRecord(object)->userData);
    EXPECT_EQ(state->appSetDither, 1);
    session->Dispose(object);
}

// One row of the load's failure table.
struct FailureCase {
    const char* name;
    LONG error;
    bool stateAttached;   // a DecodeState was made and attached before the failure
    bool streamOpened;    // the stream was opened on the file
};

TEST_P(EndToEnd, EveryFailureGivesNoObjectAndTheErrorNumber)
{
    std::string picture = OwnCorpusPath(std::string(kPicture) + ".psd");
    const FailureCase cases[] = {
        {"source is not a file", ERROR_OBJECT_WRONG_TYPE, false, false},
        {"no memory for the state", ERROR_NO_FREE_STORE, false, false},
        {"no memory for the stream", ERROR_NO_FREE_STORE, true, false},
        {"no file handle", ERROR_NO_FREE_STORE, true, false},
        {"decoder rejects the file", DTERROR_UNKNOWN_COMPRESSION, true, true},
        {"superclass refuses an attribute", 7001, true, true},
        {"superclass cannot hold the picture", ERROR_NO_FREE_STORE, true, true},
    };
    // Grey of 30000 x 30000, more than the superclass's memory holds.
    psd::PsdPlan huge = psd::MakePlan(psd::kGrayscale, 8, psd::kRaw, 1, 1);
    huge.headerWidth = 30000;
    huge.headerHeight = 30000;
    testing_support::TempFile hugeFile(psd::BuildPsd(huge));
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        Snapshot();
        BPTR ownHandle = 0;
        Object* object = nullptr;
        std::string name(c.name);
        if (name == "source is not a file" || name == "no file handle") {
            ownHandle = name == "no file handle" ? 0 : host::OpenFile(picture);
            const struct TagItem tags[] = {
                {DTA_SourceType, static_cast<IPTR>(name == "no file handle" ? DTST_FILE : DTST_RAM)},
                {DTA_Handle, ownHandle},
                {DTA_Name, reinterpret_cast<IPTR>(picture.c_str())},
                {TAG_DONE, 0},
            };
            object = NewDirect(tags);
        } else if (name == "no memory for the state") {
            host::FailAllocationsAbove(sizeof(struct DecodeState) - 1);
            object = NewDT(picture);
        } else if (name == "no memory for the stream") {
            // Every buffer size the stream tries is larger than the state.
            host::FailAllocationsAbove(sizeof(struct DecodeState));
            object = NewDT(picture);
        } else if (name == "decoder rejects the file") {
            object = NewDT(OwnCorpusPath("cmyk16_raw.psd"));
        } else if (name == "superclass cannot hold the picture") {
            object = NewDT(hugeFile.path());
        } else {
            host::RefuseNextAttributes(7001);
            object = NewDT(picture);
        }
        LONG error = IoErr();
        host::ClearMemoryFaults();
        EXPECT_EQ(object, nullptr);
        EXPECT_EQ(error, c.error);
        ASSERT_EQ(disposed.size(), 1u);   // disposed of inside OM_NEW
        EXPECT_EQ(disposed[0].userData != nullptr, c.stateAttached);
        if (disposed[0].userData != nullptr) {
            EXPECT_FALSE(host::IsLiveBlock(disposed[0].userData));
        }
        EXPECT_EQ(StreamOpened(), c.streamOpened);
        // The superclass took the handle and closed it.
        BPTR handle = ownHandle != 0 ? ownHandle : disposed[0].handle;
        if (handle != 0) {
            EXPECT_FALSE(HandleIsOpen(handle));
        }
        ExpectAllFreed();
    }
}

// Each allocation of a whole load failing in turn: wherever it falls (state,
// preferences, stream, the decoder's pool), the result is an object or no
// object with 103 (2006 where the header parser takes a failed pool
// allocation for a rejection), and nothing stays behind.
TEST_P(EndToEnd, AnyAllocationFailingLeavesNothingBehind)
{
    std::string path = OwnCorpusPath(std::string(kPicture) + ".psd");
    bool decoderFailed = false;
    for (std::size_t n = 1; n < 200; ++n) {
        SCOPED_TRACE(n);
        Snapshot();
        host::FailAllocationNumber(n);
        Object* object = NewDT(path);
        LONG error = IoErr();
        bool faultHit = host::AllocationCallCount() >= n;
        host::ClearMemoryFaults();
        if (object != nullptr) {
            session->Dispose(object);
        } else {
            EXPECT_TRUE(error == ERROR_NO_FREE_STORE || error == DTERROR_UNKNOWN_COMPRESSION) << error;
            // No disposal: the superclass made no object.
            if (error == ERROR_NO_FREE_STORE && !disposed.empty() && disposed[0].userData != nullptr && StreamOpened())
                decoderFailed = true;
        }
        ExpectAllFreed();
        if (!faultHit)
            break;
    }
    EXPECT_TRUE(decoderFailed);
}

TEST_P(EndToEnd, FileEndingInsideTheImageDataStillLoads)
{
    psd::PsdPlan plan;
    plan.mode = psd::kGrayscale;
    plan.width = 64;
    plan.height = 64;
    psd::Bytes bytes = psd::BuildPsd(plan);
    bytes.resize(bytes.size() - 64 * 64 / 2);   // half the rows are missing
    testing_support::TempFile file(std::vector<unsigned char>(bytes.begin(), bytes.end()));
    Snapshot();
    Object* object = NewDT(file.path());
    ASSERT_NE(object, nullptr) << IoErr();
    const host::PictureRecord* record = host::GetPictureRecord(object);
    std::size_t rows = 0;
    for (bool written : record->rowWritten)
        rows += written;
    EXPECT_GT(rows, 0u);
    EXPECT_LT(rows, 64u);
    session->Dispose(object);
    ExpectAllFreed();
}

TEST_P(EndToEnd, OwnCorpusLoadsAsExpected)
{
    ExpectCorpus(testing_support::OwnCorpus());
}

TEST_P(EndToEnd, SharedCorpusLoadsAsExpected)
{
    SKIP_IF_CORPUS_ABSENT(testing_support::SharedCorpus());
    ExpectCorpus(testing_support::SharedCorpus());
}

// GM_LAYOUT through the dispatcher: with "everything" and "best" in the
// preferences, the quality is set only on screens deeper than 8 bits, which
// the policy reads from the screen's RastPort.
TEST_P(EndToEnd, DitherPolicyFollowsTheScreenDepthThroughTheDispatcher)
{
    struct DepthCase {
        ULONG depth;
        bool qualitySet;
    };
    const DepthCase cases[] = {{4, false}, {8, false}, {15, true}, {24, true}};
    for (const DepthCase& c : cases) {
        SCOPED_TRACE(c.depth);
        Object* object = NewDT(OwnCorpusPath(std::string(kPicture) + ".psd"));
        ASSERT_NE(object, nullptr);
        long setsBefore = host::GetPictureRecord(object)->ditherQualitySets;
        struct Screen* screen = host::OpenTestScreen(c.depth);
        ASSERT_NE(screen, nullptr);
        struct GadgetInfo gInfo = {};
        gInfo.gi_Screen = screen;
        struct gpLayout layout = {GM_LAYOUT, &gInfo, 1};
        Method(object, reinterpret_cast<Msg>(&layout));
        const host::PictureRecord* record = host::GetPictureRecord(object);
        EXPECT_EQ(record->ditherQualitySets - setsBefore, c.qualitySet ? 1 : 0);
        if (c.qualitySet) {
            EXPECT_EQ(record->ditherQuality, 2u);
        }
        host::CloseTestScreen(screen);
        session->Dispose(object);
    }
}

// A second task that opens the library and loads a picture makes its calls
// with its own emulation handle in r2, not the first task's.
TEST_P(EndToEnd, ASecondTaskCallsWithItsOwnHandle)
{
    host::ResetEmulCallStats();
    std::string path = OwnCorpusPath(std::string(kPicture) + ".psd");
    bool loaded = false;
    std::thread second([&] {
        struct Library* opened = OpenByName(LIBRARY_NAME, LIBRARY_VERSION);
        Object* object = NewDT(path);
        loaded = object != nullptr && host::GetPictureRecord(object)->strips.size() > 0;
        session->Dispose(object);
        CloseLib(opened);
    });
    second.join();
    Object* object = NewDT(path);
    ASSERT_NE(object, nullptr);
    session->Dispose(object);
    EXPECT_TRUE(loaded);
    host::EmulCallStats stats = host::GetEmulCallStats();
    if (GetParam() == LibraryForm::FromSources) {
        EXPECT_EQ(stats.calls, 0);   // the sources call directly
        return;
    }
    EXPECT_GT(stats.calls, 0);
    EXPECT_EQ(stats.foreignHandles, 0);
    EXPECT_EQ(stats.tasks.size(), 2u);
    for (const char* library : {"exec.library", "dos.library", "utility.library", "datatypes.library"})
        EXPECT_EQ(stats.libraries.count(library), 1u) << library;
}

// The exec vector Remove, slowed down for the library's own node, so that a
// second task tries to open the library while a closing expunge is under
// way.
struct SlowRemove {
    struct Node* watched = nullptr;
    APTR original = nullptr;
    std::atomic<bool> entered{false};
};
SlowRemove* g_slowRemove = nullptr;

void SlowlyRemove(struct Library* exec, struct Node* node)
{
    if (node == g_slowRemove->watched) {
        g_slowRemove->entered = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    reinterpret_cast<FN_Remove*>(g_slowRemove->original)(exec, node);
}

TEST_P(EndToEnd, OpeningWhileADelayedExpungeCompletesFindsNoLibrary)
{
    // The expunge is asked for while the test holds the library, so the
    // last close brings it.
    EXPECT_EQ(LIBCALL(host::Exec(), RemLibrary, tolvane), 0u);
    ASSERT_NE(tolvane->lib_Flags & LIBF_DELEXP, 0);
    Snapshot();
    SlowRemove slow;
    slow.watched = &tolvane->lib_Node;
    auto* vector =
        reinterpret_cast<struct LibVector*>(reinterpret_cast<UBYTE*>(host::Exec()) - LVO_Remove * LIB_VECTSIZE);
    slow.original = vector->lv_Function;
    g_slowRemove = &slow;
    vector->lv_Function = reinterpret_cast<APTR>(&SlowlyRemove);

    std::atomic<struct Library*> opened{nullptr};
    std::thread opener([&] {
        while (!slow.entered)
            std::this_thread::yield();
        opened = OpenByName(LIBRARY_NAME);
    });
    CloseLib(tolvane);
    tolvane = nullptr;
    opener.join();
    vector->lv_Function = slow.original;
    g_slowRemove = nullptr;

    EXPECT_EQ(opened.load(), nullptr);
    EXPECT_EQ(OpenByName(LIBRARY_NAME), nullptr);
    EXPECT_EQ(host::UnloadedSegments().size(), 1u);
    EXPECT_EQ(host::GetMemoryStats().badFrees, 0u);
    EXPECT_LT(host::GetMemoryStats().liveBytes, mark->before().liveBytes);   // the base went
}

INSTANTIATE_TEST_SUITE_P(Library, EndToEnd, ::testing::ValuesIn(Forms()), FormName);

}   // namespace
