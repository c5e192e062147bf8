// datatypes.library: objects for files through the class library
// "Tolvane.datatype" (here a tiny test class), found through the installed
// descriptors, and what happens to the file handle, the class library and
// the memory when that fails.
#include "stand_in.h"

#include "descriptor/descriptor_writer.h"
#include "host/datatypes/descriptor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace {

using stand_in::Running;
using testing_support::TempFile;

// A six-byte start with the signature and a big-endian version 1 is enough for recognition, as the
// case "just the signature and version" below shows. The six zero bytes after it are only filling.
const std::vector<unsigned char> kPsdStart = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0};

TEST(DataTypesNew, FilesItCannotUseFailWithTheirErrorAndLeakNothing)
{
    // Declared before the temporary files, so it is destroyed after them and the platform is up
    // for the whole test.
    Running running;
    stand_in::AddTestClassLibrary(running.platform());
    TempFile gif({'G', 'I', 'F', '8', '9', 'a', 0, 0});
    TempFile shortFile({'8', 'B', 'P'});
    TempFile empty(std::vector<unsigned char>{});
    // The folder that holds the temporary file certainly exists, so opening it must fail for being
    // the wrong kind of thing and not for being absent.
    std::string directory = std::filesystem::path(gif.path()).parent_path().string();
    struct Case {
        std::string path;
        LONG error;
    };
    // The first three are real files whose contents match no descriptor: a wrong signature, one
    // cut after three bytes, and nothing at all. The last two must keep an error from DOS instead
    // of being reported as an unknown type.
    const Case cases[] = {
        {gif.path(), DTERROR_UNKNOWN_DATATYPE},   {shortFile.path(), DTERROR_UNKNOWN_DATATYPE},
        {empty.path(), DTERROR_UNKNOWN_DATATYPE}, {gif.path() + ".missing", ERROR_OBJECT_NOT_FOUND},
        {directory, ERROR_OBJECT_WRONG_TYPE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Counted anew in each round and after the class library is added, so a difference belongs
        // to this one call and the trace names its file.
        auto before = host::GetMemoryStats();
        stand_in::DosWatch watch;
        // Three cases in a row expect the same code. Without this reset, a call that set no error
        // could pass on the value left by the round before.
        SetIoErr(0);
        EXPECT_EQ(NewDTObjectA(const_cast<char*>(c.path.c_str()), nullptr), nullptr);
        EXPECT_EQ(IoErr(), c.error);
        EXPECT_TRUE(watch.eachOpenedClosedOnce());
        // Zero shows that the file was turned down before the class was asked for an object.
        EXPECT_EQ(stand_in::TestClass().newCalls, 0);
        auto after = host::GetMemoryStats();
        EXPECT_EQ(after.liveBlocks, before.liveBlocks);
        EXPECT_EQ(after.badFrees, 0u);
    }
}

TEST(DataTypesNew, ReadErrorOnTheSignatureKeepsDosError)
{
    Running running;
    stand_in::AddTestClassLibrary(running.platform());
    TempFile psd(kPsdStart);
    host::DosFaults faults;
    // The file itself is a recognisable one, so only the failing first read can stop it. The
    // number given here must come back unchanged from IoErr, not replaced by
    // DTERROR_UNKNOWN_DATATYPE.
    faults.failReadPacket = 1;
    faults.readErrorNumber = 218;
    host::SetDosFaults(faults);
    stand_in::DosWatch watch;
    EXPECT_EQ(NewDTObjectA(const_cast<char*>(psd.path().c_str()), nullptr), nullptr);
    EXPECT_EQ(IoErr(), 218);
    EXPECT_TRUE(watch.eachOpenedClosedOnce());
    EXPECT_EQ(stand_in::TestClass().newCalls, 0);
    // The faults are set by a plain call and no scoped object takes them back. The checks above
    // are EXPECTs, which carry on after a failure, so this line is still reached.
    host::ClearDosFaults();
}

TEST(DataTypesNew, WithoutTheClassLibraryCouldNotOpen)
{
    Running running;   // no Tolvane.datatype registered
    // The contents match the built descriptor, so recognition succeeds and the failure comes from
    // opening the class library. That is why the error differs from the one for an unknown file.
    TempFile psd(kPsdStart);
    stand_in::DosWatch watch;
    EXPECT_EQ(NewDTObjectA(const_cast<char*>(psd.path().c_str()), nullptr), nullptr);
    EXPECT_EQ(IoErr(), DTERROR_COULDNT_OPEN);
    EXPECT_TRUE(watch.eachOpenedClosedOnce());
}

TEST(DataTypesNew, ObjectOfTheClassGetsTheFileThenDisposeClosesAll)
{
    Running running;
    struct Library* classLibrary = stand_in::AddTestClassLibrary(running.platform());
    ASSERT_NE(classLibrary, nullptr);
    TempFile psd(kPsdStart);
    auto before = host::GetMemoryStats();
    stand_in::DosWatch watch;
    // The application's own tag list. It has to reach the superclass behind the tags that
    // datatypes puts in front, which the tag checks below rely on.
    const struct TagItem appTags[] = {{PDTA_DitherQuality, 1}, {TAG_DONE, 0}};
    Object* object = NewDTObjectA(const_cast<char*>(psd.path().c_str()), appTags);
    ASSERT_NE(object, nullptr);
    EXPECT_STREQ(OCLASS(object)->cl_ID, "Tolvane.datatype");
    // The object holds the library open for as long as it lives; the count falls back to 0 only
    // after the disposal.
    EXPECT_EQ(classLibrary->lib_OpenCnt, 1);
    // An ASSERT, because the next line indexes the list. Exactly one open also means that
    // recognition and the class share the same handle.
    ASSERT_EQ(watch.opened().size(), 1u);
    BPTR handle = watch.opened()[0];
    EXPECT_EQ(stand_in::TestClass().handleSeen, handle);

    // The handle is at the start of the file.
    UBYTE first[4] = {};
    // Recognition has already read from this handle. Unless it was set back, this read would begin
    // further into the file and the first byte would not be '8'.
    EXPECT_EQ(Read(handle, first, 4), 4);
    EXPECT_EQ(first[0], '8');

    const host::PictureRecord* record = host::GetPictureRecord(object);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->handle, handle);
    EXPECT_EQ(record->name, psd.path());
    EXPECT_TRUE(record->ditherQualitySet);
    // Only the creation has reached the superclass so far, so entry 0 is that call and its tags
    // are the ones the object was made with.
    ASSERT_EQ(record->methods.size(), 1u);
    const auto& tags = record->methods[0].tags;
    // Three tags from datatypes plus one from the application; the closing TAG_DONE is not counted
    // in the record.
    ASSERT_EQ(tags.size(), 4u);
    EXPECT_EQ(tags[0].ti_Tag, DTA_SourceType);
    EXPECT_EQ(tags[0].ti_Data, static_cast<IPTR>(DTST_FILE));
    EXPECT_EQ(tags[1].ti_Tag, DTA_Handle);
    EXPECT_EQ(tags[2].ti_Tag, DTA_Name);
    EXPECT_EQ(tags[3].ti_Tag, PDTA_DitherQuality);

    // Attributes go through the object's own class first.
    stand_in::TestClass().methods.clear();
    IPTR name = 0;
    // For a get, ti_Data is the address where the answer is stored, while for a set it is the
    // value itself. The get returns the number of attributes answered, here 1.
    const struct TagItem get[] = {{DTA_Name, reinterpret_cast<IPTR>(&name)}, {TAG_DONE, 0}};
    const struct TagItem set[] = {{DTA_NominalHoriz, 5}, {TAG_DONE, 0}};
    EXPECT_EQ(GetDTAttrsA(object, get), 1u);
    SetDTAttrsA(object, nullptr, nullptr, set);
    EXPECT_EQ(stand_in::TestClass().methods, (std::vector<ULONG>{OM_GET, OM_SET}));

    DisposeDTObject(object);
    EXPECT_EQ(classLibrary->lib_OpenCnt, 0);
    // Checked only after the disposal, since the handle stays open with the object until then.
    EXPECT_TRUE(watch.eachOpenedClosedOnce());
    auto after = host::GetMemoryStats();
    EXPECT_EQ(after.liveBlocks, before.liveBlocks);   // the object, its class and the colour arrays
    EXPECT_EQ(after.badFrees, 0u);
}

// The class refuses after the superclass took the handle (the superclass
// closes it when the object is disposed of again), or the superclass itself
// refuses (datatypes closes it): closed once either way, the class's error
// stays, the class library is closed and nothing leaks.
TEST(DataTypesNew, ClassRefusingLeavesItsErrorAndClosesTheHandleOnce)
{
    struct Case {
        const char* what;
        bool superclassFails;
        LONG error;
    };
    // In the first round the class fails by itself after its superclass succeeded, and its own
    // error must survive the clean-up. In the second the superclass fails, the class supplies no
    // error of its own (0), and ERROR_NO_FREE_STORE is expected.
    for (const Case& c : {Case{"class fails", false, DTERROR_UNKNOWN_COMPRESSION}, Case{"superclass fails", true, 0}}) {
        SCOPED_TRACE(c.what);
        Running running;
        struct Library* classLibrary = stand_in::AddTestClassLibrary(running.platform());
        TempFile psd(kPsdStart);
        auto before = host::GetMemoryStats();
        stand_in::DosWatch watch;
        // Both switches are written in each round, so the failure chosen for the first case does
        // not carry over into the second.
        stand_in::TestClass().failAfterSuper = !c.superclassFails;
        stand_in::TestClass().errorNumber = c.error;
        host::SetSuperclassAnswers({.failNew = c.superclassFails});

        EXPECT_EQ(NewDTObjectA(const_cast<char*>(psd.path().c_str()), nullptr), nullptr);
        EXPECT_EQ(IoErr(), c.superclassFails ? ERROR_NO_FREE_STORE : c.error);
        // One call in both rounds: the class is reached even when its superclass is the one that
        // refuses.
        EXPECT_EQ(stand_in::TestClass().newCalls, 1);
        EXPECT_EQ(watch.opened().size(), 1u);
        EXPECT_TRUE(watch.eachOpenedClosedOnce());
        EXPECT_EQ(classLibrary->lib_OpenCnt, 0);
        auto after = host::GetMemoryStats();
        EXPECT_EQ(after.liveBlocks, before.liveBlocks);
        EXPECT_EQ(after.badFrees, 0u);
    }
}

// ---------------------------------------------------------------- recognition

std::vector<unsigned char> Bytes(const std::string& text)
{
    // Copies by the string's length and not up to the first NUL, so a start such as "8BPS\0\1"
    // keeps its version bytes.
    return std::vector<unsigned char>(text.begin(), text.end());
}

struct Outcome {
    bool made = false;
    LONG error = 0;
};

// One NewDTObjectA of a file on a platform whose datatypes reads `folder`,
// with the test class as Tolvane.datatype: whether an object was made (it is
// disposed of again), else the error; nothing may leak or stay open.
Outcome TryFile(const std::string& folder, const std::vector<unsigned char>& bytes, const std::string& suffix = ".psd")
{
    // The folder has to be in the options before Running is constructed from them, since the
    // platform is booted with it.
    host::BootOptions options;
    options.dataTypesDir = folder;
    Running running(options);
    stand_in::AddTestClassLibrary(running.platform());
    TempFile file(bytes, suffix);
    auto before = host::GetMemoryStats();
    Outcome outcome;
    {
        stand_in::DosWatch watch;
        // Callers expect error 0 for an object that was made, so an older error must not be left
        // standing.
        SetIoErr(0);
        Object* object = NewDTObjectA(const_cast<char*>(file.path().c_str()), nullptr);
        outcome.made = object != nullptr;
        // Read before the disposal, because closing the file there could put another value in its
        // place.
        outcome.error = IoErr();
        // This holds for files that are not recognised and for class libraries that do not open. A
        // test in which the class itself refuses cannot use this helper, as the class would then
        // have been called once without an object.
        EXPECT_EQ(stand_in::TestClass().newCalls, outcome.made ? 1 : 0);
        // Also reached with a null object when nothing was made, so the call has to accept null.
        DisposeDTObject(object);
        EXPECT_TRUE(watch.eachOpenedClosedOnce());
    }
    auto after = host::GetMemoryStats();
    EXPECT_EQ(after.liveBlocks, before.liveBlocks);
    EXPECT_EQ(after.badFrees, 0u);
    return outcome;
}

std::vector<unsigned char> BuiltDescriptor()
{
    return testing_support::ReadWholeFile(host::DefaultDataTypesDir() + "/PSD");
}

TEST(DataTypesRecognition, APsdIsRecognisedOnlyWhileTheDescriptorIsInstalled)
{
    descriptor_test::ScratchFolder copy;
    copy.Add("PSD", BuiltDescriptor());
    descriptor_test::ScratchFolder empty;
    descriptor_test::ScratchFolder damaged;
    std::vector<unsigned char> cut = BuiltDescriptor();
    // Ten bytes are missing from the end while the start stays intact, so the descriptor has to be
    // refused for its incomplete contents. The built file must be longer than ten bytes, or the
    // unsigned size would wrap.
    cut.resize(cut.size() - 10);
    damaged.Add("PSD", cut);
    struct Case {
        const char* what;
        std::string folder;
        bool made;
    };
    // The last four leave datatypes without a usable descriptor. All of them must look like an
    // unknown file to the caller; a missing folder or a damaged descriptor gets no error of its
    // own here.
    const Case cases[] = {
        {"the build's Devs/DataTypes", host::DefaultDataTypesDir(), true},
        {"a copy of the built descriptor", copy.path(), true},
        {"an empty folder", empty.path(), false},
        {"no folder", "", false},
        {"a folder that is not there", empty.path() + "/none", false},
        {"only a damaged descriptor", damaged.path(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome got = TryFile(c.folder, kPsdStart);
        EXPECT_EQ(got.made, c.made);
        EXPECT_EQ(got.error, c.made ? 0 : DTERROR_UNKNOWN_DATATYPE);
    }
}

TEST(DataTypesRecognition, WhatTheRunningDatatypesReadFromItsFolder)
{
    descriptor_test::ScratchFolder folder;
    descriptor_test::Fields high;
    high.baseName = "High";
    high.priority = 5;
    descriptor_test::Fields low;
    low.baseName = "Low";
    low.priority = -1;
    // The file names run against the priorities: listing by name would give Low, Tolvane, High.
    // The expected order therefore proves sorting by priority, with the default one between 5 and
    // -1.
    folder.Add("A-low", descriptor_test::Write(low));
    folder.Add("B-default", descriptor_test::Write({}));
    folder.Add("C-high", descriptor_test::Write(high));
    // Four bytes hold the FORM identifier but no length after it. The file must be reported as
    // refused without keeping the other three from being installed.
    folder.Add("D-broken", Bytes("FORM"));
    host::BootOptions options;
    options.dataTypesDir = folder.path();
    Running running(options);
    std::vector<std::string> order;
    for (const auto& type : host::datatypes::InstalledDataTypes())
        order.push_back(type.descriptor.baseName);
    EXPECT_EQ(order, (std::vector<std::string>{"High", "Tolvane", "Low"}));
    auto refused = host::datatypes::RefusedDescriptors();
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].file, folder.path() + "/D-broken");
    EXPECT_NE(refused[0].error.find("too short for an IFF FORM"), std::string::npos) << refused[0].error;
}

// With the built descriptor: only "8BPS" and version 1, compared
// case-sensitively.
TEST(DataTypesRecognition, FilesThatMatchNoMaskAreUnknown)
{
    struct Case {
        const char* what;
        std::string start;
        bool made;
    };
    // Starts containing NULs need the explicit length, since a plain literal would end at the
    // first one: "8BPS\0\2" would become just "8BPS". The fifth case wants exactly those four
    // bytes and so is written plainly.
    const Case cases[] = {
        {"signature and version 1", std::string("8BPS\0\1\0\0", 8), true},
        {"just the signature and version", std::string("8BPS\0\1", 6), true},
        {"version 2", std::string("8BPS\0\2\0\0", 8), false},
        {"the signature in lower case", std::string("8bps\0\1\0\0", 8), false},
        {"the signature without the version", "8BPS", false},
        {"a PNG", "\x89PNG\r\n\x1a\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome got = TryFile(host::DefaultDataTypesDir(), Bytes(c.start));
        EXPECT_EQ(got.made, c.made);
        EXPECT_EQ(got.error, c.made ? 0 : DTERROR_UNKNOWN_DATATYPE);
    }
}

// Descriptors of the test's own: the case flag, the pattern, the priority and
// the base name each decide which class datatypes opens, if any.
TEST(DataTypesRecognition, FlagsPatternPriorityAndBaseNameDecide)
{
    using descriptor_test::Fields;
    using descriptor_test::Write;
    Fields anyCase;
    anyCase.flags = host::datatypes::DTF_BINARY;
    Fields named;
    named.pattern = "#?.psd";
    Fields missing;   // a class library that is not there
    missing.baseName = "Missing";
    // Each copy changes one thing more: missing has only another base name, missingFirst adds
    // priority 1, and missingElsewhere adds a pattern that a .psd name does not match.
    Fields missingFirst = missing;
    missingFirst.priority = 1;
    Fields missingElsewhere = missingFirst;   // better, but for other names
    missingElsewhere.pattern = "#?.iff";
    Fields tolvaneFirst;
    tolvaneFirst.priority = 1;
    const std::string lower("8bps\0\1\0\0", 8);
    const std::string psd("8BPS\0\1\0\0", 8);
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, Fields>> installed;
        std::string start;
        std::string suffix;
        Outcome want;
    };
    // The result tells which descriptor was chosen: an object means Tolvane, DTERROR_COULDNT_OPEN
    // means Missing, and DTERROR_UNKNOWN_DATATYPE means that none matched. Once Missing is chosen,
    // its failure is final, even when a matching Tolvane descriptor lies beside it. The two
    // equal-priority cases swap A and B, so the outcome follows the file's place.
    const Case cases[] = {
        {"any case: lower case recognised", {{"PSD", anyCase}}, lower, ".psd", {true, 0}},
        {"case-sensitive: lower case unknown", {{"PSD", Fields{}}}, lower, ".psd", {false, DTERROR_UNKNOWN_DATATYPE}},
        {"pattern: a .psd name", {{"PSD", named}}, psd, ".psd", {true, 0}},
        {"pattern: another name", {{"PSD", named}}, psd, ".dat", {false, DTERROR_UNKNOWN_DATATYPE}},
        {"base name of a class that is not there", {{"PSD", missing}}, psd, ".psd", {false, DTERROR_COULDNT_OPEN}},
        {"higher priority wins: Missing",
         {{"A", Fields{}}, {"B", missingFirst}},
         psd,
         ".psd",
         {false, DTERROR_COULDNT_OPEN}},
        {"higher priority wins: Tolvane", {{"A", missing}, {"B", tolvaneFirst}}, psd, ".psd", {true, 0}},
        {"equal priority: the first file, Missing",
         {{"A", missing}, {"B", Fields{}}},
         psd,
         ".psd",
         {false, DTERROR_COULDNT_OPEN}},
        {"equal priority: the first file, Tolvane", {{"A", Fields{}}, {"B", missing}}, psd, ".psd", {true, 0}},
        {"a better one that does not match is passed over",
         {{"A", Fields{}}, {"B", missingElsewhere}},
         psd,
         ".psd",
         {true, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each case, so descriptors from earlier cases cannot take part in the
        // choice.
        descriptor_test::ScratchFolder folder;
        for (const auto& [file, fields] : c.installed)
            folder.Add(file, Write(fields));
        Outcome got = TryFile(folder.path(), Bytes(c.start), c.suffix);
        EXPECT_EQ(got.made, c.want.made);
        EXPECT_EQ(got.error, c.want.error);
    }
}

}   // namespace
