// datatypes.library: objects for files through the class library
// "Tolvane.datatype" (here a tiny test class), and what happens to the file
// handle, the class library and the memory when that fails.
#include "stand_in.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using stand_in::Running;
using testing_support::TempFile;

const std::vector<unsigned char> kPsdStart = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0};

TEST(DataTypesNew, FilesItCannotUseFailWithTheirErrorAndLeakNothing)
{
    Running running;
    stand_in::AddTestClassLibrary(running.platform());
    TempFile gif({'G', 'I', 'F', '8', '9', 'a', 0, 0});
    TempFile shortFile({'8', 'B', 'P'});
    TempFile empty(std::vector<unsigned char>{});
    std::string directory = std::filesystem::path(gif.path()).parent_path().string();
    struct Case {
        std::string path;
        LONG error;
    };
    const Case cases[] = {
        {gif.path(), DTERROR_UNKNOWN_DATATYPE},
        {shortFile.path(), DTERROR_UNKNOWN_DATATYPE},
        {empty.path(), DTERROR_UNKNOWN_DATATYPE},
        {gif.path() + ".missing", ERROR_OBJECT_NOT_FOUND},
        {directory, ERROR_OBJECT_WRONG_TYPE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto before = host::GetMemoryStats();
        stand_in::DosWatch watch;
        SetIoErr(0);
        EXPECT_EQ(NewDTObjectA(const_cast<char*>(c.path.c_str()), nullptr), nullptr);
        EXPECT_EQ(IoErr(), c.error);
        EXPECT_TRUE(watch.eachOpenedClosedOnce());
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
    faults.failReadPacket = 1;
    faults.readErrorNumber = 218;
    host::SetDosFaults(faults);
    stand_in::DosWatch watch;
    EXPECT_EQ(NewDTObjectA(const_cast<char*>(psd.path().c_str()), nullptr), nullptr);
    EXPECT_EQ(IoErr(), 218);
    EXPECT_TRUE(watch.eachOpenedClosedOnce());
    EXPECT_EQ(stand_in::TestClass().newCalls, 0);
    host::ClearDosFaults();
}

TEST(DataTypesNew, WithoutTheClassLibraryCouldNotOpen)
{
    Running running;   // no Tolvane.datatype registered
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
    const struct TagItem appTags[] = {{PDTA_DitherQuality, 1}, {TAG_DONE, 0}};
    Object* object = NewDTObjectA(const_cast<char*>(psd.path().c_str()), appTags);
    ASSERT_NE(object, nullptr);
    EXPECT_STREQ(OCLASS(object)->cl_ID, "Tolvane.datatype");
    EXPECT_EQ(classLibrary->lib_OpenCnt, 1);
    ASSERT_EQ(watch.opened().size(), 1u);
    BPTR handle = watch.opened()[0];
    EXPECT_EQ(stand_in::TestClass().handleSeen, handle);

    // The handle is at the start of the file.
    UBYTE first[4] = {};
    EXPECT_EQ(Read(handle, first, 4), 4);
    EXPECT_EQ(first[0], '8');

    const host::PictureRecord* record = host::GetPictureRecord(object);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->handle, handle);
    EXPECT_EQ(record->name, psd.path());
    EXPECT_TRUE(record->ditherQualitySet);
    ASSERT_EQ(record->methods.size(), 1u);
    const auto& tags = record->methods[0].tags;
    ASSERT_EQ(tags.size(), 4u);
    EXPECT_EQ(tags[0].ti_Tag, DTA_SourceType);
    EXPECT_EQ(tags[0].ti_Data, static_cast<IPTR>(DTST_FILE));
    EXPECT_EQ(tags[1].ti_Tag, DTA_Handle);
    EXPECT_EQ(tags[2].ti_Tag, DTA_Name);
    EXPECT_EQ(tags[3].ti_Tag, PDTA_DitherQuality);

    // Attributes go through the object's own class first.
    stand_in::TestClass().methods.clear();
    IPTR name = 0;
    const struct TagItem get[] = {{DTA_Name, reinterpret_cast<IPTR>(&name)}, {TAG_DONE, 0}};
    const struct TagItem set[] = {{DTA_NominalHoriz, 5}, {TAG_DONE, 0}};
    EXPECT_EQ(GetDTAttrsA(object, get), 1u);
    SetDTAttrsA(object, nullptr, nullptr, set);
    EXPECT_EQ(stand_in::TestClass().methods, (std::vector<ULONG>{OM_GET, OM_SET}));

    DisposeDTObject(object);
    EXPECT_EQ(classLibrary->lib_OpenCnt, 0);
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
    for (const Case& c : {Case{"class fails", false, DTERROR_UNKNOWN_COMPRESSION}, Case{"superclass fails", true, 0}}) {
        SCOPED_TRACE(c.what);
        Running running;
        struct Library* classLibrary = stand_in::AddTestClassLibrary(running.platform());
        TempFile psd(kPsdStart);
        auto before = host::GetMemoryStats();
        stand_in::DosWatch watch;
        stand_in::TestClass().failAfterSuper = !c.superclassFails;
        stand_in::TestClass().errorNumber = c.error;
        host::SetSuperclassAnswers({.failNew = c.superclassFails});

        EXPECT_EQ(NewDTObjectA(const_cast<char*>(psd.path().c_str()), nullptr), nullptr);
        EXPECT_EQ(IoErr(), c.superclassFails ? ERROR_NO_FREE_STORE : c.error);
        EXPECT_EQ(stand_in::TestClass().newCalls, 1);
        EXPECT_EQ(watch.opened().size(), 1u);
        EXPECT_TRUE(watch.eachOpenedClosedOnce());
        EXPECT_EQ(classLibrary->lib_OpenCnt, 0);
        auto after = host::GetMemoryStats();
        EXPECT_EQ(after.liveBlocks, before.liveBlocks);
        EXPECT_EQ(after.badFrees, 0u);
    }
}

}  // namespace
