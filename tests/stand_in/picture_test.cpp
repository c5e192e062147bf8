// picture.datatype: attributes, colour arrays, refusals, the picture that
// PDTM_WRITEPIXELARRAY fills, the answers a test sets, disposal.
#include "stand_in.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

namespace {

using stand_in::Running;

// Returns null when the class refuses creation, which the failing-creation test relies on. A
// Running must be alive first, since every caller takes its class from stand_in::PictureClass()
// while one is. The caller owns the object and ends it with DisposeObject.
Object* NewPicture(const struct TagItem* tags = nullptr)
{
    return static_cast<Object*>(NewObjectA(stand_in::PictureClass(), nullptr, tags));
}

// Hands back the object's own header, not a copy: GetDTAttrsA stores the header's address into
// bmhd through the tag's data, and the tests then set the picture's size by writing through it. If
// the attribute is not obtained, bmhd keeps its null.
struct BitMapHeader* HeaderOf(Object* object)
{
    struct BitMapHeader* bmhd = nullptr;
    const struct TagItem tags[] = {{PDTA_BitMapHeader, reinterpret_cast<IPTR>(&bmhd)}, {TAG_DONE, 0}};
    GetDTAttrsA(object, tags);
    return bmhd;
}

// Returns the method's raw answer: nonzero for a strip that was taken, 0 for one that was refused.
// The modulo counts bytes from one row to the next, while left, top, width and height count
// pixels, so an RGB strip 4 wide needs a modulo of at least 12.
IPTR SendStrip(Object* object, ULONG format, const std::vector<UBYTE>& data, ULONG mod, ULONG left, ULONG top,
               ULONG width, ULONG height)
{
    struct pdtBlitPixelArray message = {
        PDTM_WRITEPIXELARRAY, const_cast<UBYTE*>(data.data()), format, mod, left, top, width, height};
    return DoMethodA(object, reinterpret_cast<Msg>(&message));
}

// A picture of 4 x 6 receives two strips, rows 0..3 and 4..5, with a row
// modulo wider than the row, in each format.
TEST(PictureStrips, StoredAtTheirRowsInEachFormat)
{
    struct Case {
        ULONG format;
        ULONG bytesPerPixel;
    };
    for (const Case& c : {Case{PBPAFMT_RGB, 3}, Case{PBPAFMT_LUT8, 1}, Case{PBPAFMT_GREY8, 1}}) {
        SCOPED_TRACE(c.format);
        Running running;   // version 44
        Object* object = NewPicture();
        ASSERT_NE(object, nullptr);
        struct BitMapHeader* bmhd = HeaderOf(object);
        ASSERT_NE(bmhd, nullptr);
        // The size goes into the header before the first strip, because the record's dimensions
        // and the clipping of strips follow from it.
        bmhd->bmh_Width = 4;
        bmhd->bmh_Height = 6;
        // RGB gives a row of 12 bytes and a modulo of 17; the one-byte formats give 4 and 9. The 5
        // bytes between rows stay 0, a value no pixel byte has, so a copy that ignored the modulo
        // would show up in the comparison below.
        const ULONG row = 4 * c.bytesPerPixel, mod = row + 5;
        std::vector<UBYTE> first(mod * 4), second(mod * 2);
        // Each byte encodes its place. Since x + 1 is at most 12, rows 16 apart never share a
        // value, and the largest, 5 * 16 + 11 + 1 = 92 in the second strip, still fits a UBYTE.
        for (ULONG y = 0; y < 4; ++y)
            for (ULONG x = 0; x < row; ++x)
                first[y * mod + x] = static_cast<UBYTE>(y * 16 + x + 1);
        // Row y of this strip is picture row y + 4, so the values carry on the same formula and
        // one loop can check the whole picture.
        for (ULONG y = 0; y < 2; ++y)
            for (ULONG x = 0; x < row; ++x)
                second[y * mod + x] = static_cast<UBYTE>((y + 4) * 16 + x + 1);
        EXPECT_NE(SendStrip(object, c.format, first, mod, 0, 0, 4, 4), 0u);
        EXPECT_NE(SendStrip(object, c.format, second, mod, 0, 4, 4, 2), 0u);

        const host::PictureRecord* record = host::GetPictureRecord(object);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->pixelFormat, c.format);
        EXPECT_EQ(record->width, 4u);
        EXPECT_EQ(record->height, 6u);
        // The record holds rows packed without the modulo, 72 bytes for RGB and 24 for the others.
        // This must be an ASSERT because the loop below indexes up to that size.
        ASSERT_EQ(record->pixels.size(), 6 * row);
        for (ULONG y = 0; y < 6; ++y)
            for (ULONG x = 0; x < row; ++x)
                EXPECT_EQ(record->pixels[y * row + x], y * 16 + x + 1) << y << "," << x;
        EXPECT_EQ(record->rowWritten, std::vector<bool>(6, true));
        ASSERT_EQ(record->strips.size(), 2u);
        // The strip list keeps the position and modulo as they were sent, apart from the packed
        // pixels.
        EXPECT_EQ(record->strips[1].top, 4u);
        EXPECT_EQ(record->strips[1].height, 2u);
        EXPECT_EQ(record->strips[1].arrayMod, mod);
        DisposeObject(object);
    }
}

TEST(PictureStrips, ClippedToThePicture)
{
    Running running;
    Object* object = NewPicture();
    struct BitMapHeader* bmhd = HeaderOf(object);
    bmhd->bmh_Width = 5;
    bmhd->bmh_Height = 6;
    // Four rows of 8 bytes numbered 1 to 32, so row 0 starts with 1 and row 1 with 9. Those starts
    // identify which source bytes landed.
    std::vector<UBYTE> strip(8 * 4);
    std::iota(strip.begin(), strip.end(), 1);
    // From column 3, 8 wide and from row 4, 4 high: only 2 columns of rows 4 and 5 land.
    SendStrip(object, PBPAFMT_LUT8, strip, 8, 3, 4, 8, 4);
    // Wholly outside.
    SendStrip(object, PBPAFMT_LUT8, strip, 8, 5, 0, 8, 4);
    // Row 6 is the first one below a picture of 6 rows, just as column 5 above is the first one to
    // its right.
    SendStrip(object, PBPAFMT_LUT8, strip, 8, 0, 6, 8, 4);
    // In 32-bit arithmetic this top plus a height of 4 wraps round to 2, so a clip that compared
    // only the sum with the picture's height would let the strip in at the wrong place. Read as
    // signed it is -2, which would reach rows 0 and 1. The expected result is that nothing lands.
    SendStrip(object, PBPAFMT_LUT8, strip, 8, 0, 0xFFFFFFFE, 8, 4);

    const host::PictureRecord* record = host::GetPictureRecord(object);
    ASSERT_EQ(record->pixels.size(), 30u);
    std::vector<UBYTE> expected(30, 0);
    expected[4 * 5 + 3] = 1;
    expected[4 * 5 + 4] = 2;
    expected[5 * 5 + 3] = 9;
    expected[5 * 5 + 4] = 10;
    EXPECT_EQ(std::vector<UBYTE>(record->pixels.begin(), record->pixels.end()), expected);
    // A row counts as written even when only part of it was covered: rows 4 and 5 received 2 of
    // their 5 columns.
    EXPECT_EQ(record->rowWritten, (std::vector<bool>{false, false, false, false, true, true}));
    // Strips that were clipped away entirely are still listed.
    EXPECT_EQ(record->strips.size(), 4u);
    DisposeObject(object);
}

TEST(PictureStrips, FormatsTheSuperclassDoesNotKnowAreRefused)
{
    Running running{stand_in::WithSuperclass(43)};
    Object* object = NewPicture();
    struct BitMapHeader* bmhd = HeaderOf(object);
    bmhd->bmh_Width = 2;
    bmhd->bmh_Height = 2;
    // Six bytes hold one RGB row of 2 pixels. They would not hold even one ARGB row, which takes
    // 8, so that refusal has to come before any pixel is read.
    std::vector<UBYTE> strip(6, 7);
    EXPECT_EQ(SendStrip(object, PBPAFMT_GREY8, strip, 2, 0, 0, 2, 2), 0u);   // only from 44
    EXPECT_EQ(SendStrip(object, PBPAFMT_ARGB, strip, 2, 0, 0, 2, 2), 0u);
    // A refused strip neither creates the pixel store nor fixes the format, which is why the RGB
    // strip that follows can still be the first.
    EXPECT_TRUE(host::GetPictureRecord(object)->pixels.empty());
    // The first strip fixes the format; another one later is refused.
    EXPECT_NE(SendStrip(object, PBPAFMT_RGB, strip, 6, 0, 0, 2, 1), 0u);
    EXPECT_EQ(SendStrip(object, PBPAFMT_LUT8, strip, 2, 0, 1, 2, 1), 0u);
    // The refused strip was aimed at row 1, so that row's flag must stay false.
    EXPECT_EQ(host::GetPictureRecord(object)->rowWritten, (std::vector<bool>{true, false}));
    DisposeObject(object);
}

TEST(PictureLibrary, VersionIsTheOneBootedWith)
{
    for (UWORD version : {42, 43, 44}) {
        Running running{stand_in::WithSuperclass(version)};
        struct Library* picture = OpenLibrary("datatypes/picture.datatype", 0);
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(picture->lib_Version, version);
        EXPECT_NE(stand_in::PictureClass(), nullptr);
        // From version 43 on this succeeds and opens the library a second time, which the
        // conditional CloseLibrary below balances. At 42 the minimum is not met and there is
        // nothing more to close.
        EXPECT_EQ(OpenLibrary("datatypes/picture.datatype", 43) != nullptr, version >= 43);
        CloseLibrary(picture);
        if (version >= 43)
            CloseLibrary(picture);
    }
    // Booting with version 0 means the superclass is absent, so even a request for any version
    // fails, and so does making a class on top of it by name.
    Running absent{stand_in::WithSuperclass(0)};
    EXPECT_EQ(OpenLibrary("datatypes/picture.datatype", 0), nullptr);
    EXPECT_EQ(MakeClass(const_cast<char*>("x"), const_cast<char*>("picture.datatype"), nullptr, 0, 0), nullptr);
}

TEST(PictureAttributes, SetAtCreationAndLaterAndReadBackWhole)
{
    Running running;
    // The object is given this screen's pointer, so the screen is closed only after the object is
    // disposed of.
    struct Screen* screen = host::OpenTestScreen(24);
    int userData = 0;
    const struct TagItem create[] = {{DTA_SourceType, DTST_FILE},
                                     {DTA_Name, reinterpret_cast<IPTR>("pic.psd")},
                                     {PDTA_Screen, reinterpret_cast<IPTR>(screen)},
                                     {PDTA_Remap, FALSE},
                                     {PDTA_DitherQuality, 0},
                                     {TAG_DONE, 0}};
    Object* object = NewPicture(create);
    ASSERT_NE(object, nullptr);
    // A nominal width of 70000 does not fit in 16 bits, where it would come back as 4464. The
    // second dither quality replaces the 0 given at creation, and the record counts both settings.
    const struct TagItem set[] = {{PDTA_SourceMode, PMODE_V43},
                                  {PDTA_ModeID, 0},
                                  {DTA_NominalHoriz, 70000},
                                  {DTA_NominalVert, 3},
                                  {DTA_ObjName, reinterpret_cast<IPTR>("pic.psd")},
                                  {DTA_UserData, reinterpret_cast<IPTR>(&userData)},
                                  {PDTA_DitherQuality, 2},
                                  {PDTA_NumColors, 3},
                                  {TAG_DONE, 0}};
    SetDTAttrsA(object, nullptr, nullptr, set);

    // Each value fills the whole IPTR it is stored in.
    std::vector<IPTR> values(9, ~IPTR{0});
    // The position in this list is also the index into values, so the checks below depend on its
    // order: values[5] is the colour registers and values[6] the cregs. Starting from all one bits
    // makes a store narrower than an IPTR visible, because the untouched bits stay set.
    const Tag ids[] = {DTA_Name,           DTA_UserData,     PDTA_NumColors,
                       PDTA_DitherQuality, DTA_NominalHoriz, PDTA_ColorRegisters,
                       PDTA_CRegs,         PDTA_Screen,      PDTA_Remap};
    std::vector<struct TagItem> get;
    for (std::size_t i = 0; i < values.size(); ++i)
        get.push_back({ids[i], reinterpret_cast<IPTR>(&values[i])});
    get.push_back({TAG_DONE, 0});
    // The answer is the number of attributes obtained, here all nine asked for.
    EXPECT_EQ(GetDTAttrsA(object, get.data()), 9u);
    EXPECT_STREQ(reinterpret_cast<const char*>(values[0]), "pic.psd");
    EXPECT_EQ(values[1], reinterpret_cast<IPTR>(&userData));
    EXPECT_EQ(values[2], 3u);
    EXPECT_EQ(values[3], 2u);
    EXPECT_EQ(values[4], 70000u);
    EXPECT_EQ(values[7], reinterpret_cast<IPTR>(screen));
    EXPECT_EQ(values[8], 0u);

    // The classes fill the colour arrays in place; the record shows them.
    auto* colors = reinterpret_cast<struct ColorRegister*>(values[5]);
    auto* cregs = reinterpret_cast<ULONG*>(values[6]);
    ASSERT_NE(colors, nullptr);
    ASSERT_NE(cregs, nullptr);
    EXPECT_TRUE(host::IsLiveBlock(colors));
    EXPECT_TRUE(host::IsLiveBlock(cregs));
    // Both writes go to the last element. Three colours need 3 registers but 9 cregs, one ULONG
    // for each component, so the last component of colour 2 is at 2 * 3 + 2 = 8.
    colors[2] = {1, 2, 3};
    cregs[8] = 0x03030303;

    const host::PictureRecord* record = host::GetPictureRecord(object);
    EXPECT_EQ(record->numColors, 3u);
    ASSERT_EQ(record->colorRegisters.size(), 3u);
    EXPECT_EQ(record->colorRegisters[2].blue, 3);
    ASSERT_EQ(record->cregs.size(), 9u);
    EXPECT_EQ(record->cregs[8], 0x03030303u);
    EXPECT_TRUE(record->sourceModeSet);
    EXPECT_EQ(record->sourceMode, static_cast<ULONG>(PMODE_V43));
    EXPECT_EQ(record->nominalVert, 3u);
    EXPECT_EQ(record->objName, "pic.psd");
    EXPECT_TRUE(record->ditherQualitySet);
    EXPECT_EQ(record->ditherQualitySets, 2);
    EXPECT_EQ(record->ditherQuality, 2u);
    EXPECT_FALSE(record->remap);

    // A new count replaces both arrays; unknown attributes are not obtained.
    const struct TagItem recount[] = {{PDTA_NumColors, 256}, {TAG_DONE, 0}};
    // From here on colors and cregs point to arrays that have been replaced. The old address may
    // be passed to IsLiveBlock but must not be read or written through.
    SetDTAttrsA(object, nullptr, nullptr, recount);
    EXPECT_FALSE(host::IsLiveBlock(colors));
    EXPECT_EQ(host::GetPictureRecord(object)->colorRegisters.size(), 256u);
    // The 5 is a marker: an attribute that is not obtained must leave the caller's storage as it
    // was and add nothing to the count.
    IPTR unknown = 5;
    const struct TagItem odd[] = {{TAG_USER + 7, reinterpret_cast<IPTR>(&unknown)}, {TAG_DONE, 0}};
    EXPECT_EQ(GetDTAttrsA(object, odd), 0u);
    EXPECT_EQ(unknown, 5u);

    DisposeObject(object);
    host::CloseTestScreen(screen);
}

TEST(PictureAttributes, RefusalReachesTheCallersPointers)
{
    Running running;
    Object* object = NewPicture();
    LONG level = 0, number = 0;
    // The nominal width comes after the error pointers in the list so that the test can tell a
    // list refused as a whole from one applied in part.
    const struct TagItem withErrors[] = {{PDTA_SourceMode, PMODE_V43},
                                         {DTA_ErrorLevel, reinterpret_cast<IPTR>(&level)},
                                         {DTA_ErrorNumber, reinterpret_cast<IPTR>(&number)},
                                         {DTA_NominalHoriz, 9},
                                         {TAG_DONE, 0}};
    const struct TagItem plain[] = {{DTA_NominalVert, 4}, {TAG_DONE, 0}};

    // The refusal waits for the next list that carries error pointers. A list without them has no
    // way to report it, so it is applied and does not use the refusal up.
    host::RefuseNextAttributes(2005);
    SetDTAttrsA(object, nullptr, nullptr, plain);   // no error pointers: taken, refusal still pending
    EXPECT_EQ(host::GetPictureRecord(object)->nominalVert, 4u);
    SetDTAttrsA(object, nullptr, nullptr, withErrors);
    EXPECT_EQ(level, 1);
    EXPECT_EQ(number, 2005);
    const host::PictureRecord* record = host::GetPictureRecord(object);
    EXPECT_FALSE(record->sourceModeSet);
    EXPECT_EQ(record->nominalHoriz, 0u);

    // Only the next one; a refusal without a number leaves 0 there.
    level = number = 0;
    SetDTAttrsA(object, nullptr, nullptr, withErrors);
    EXPECT_EQ(level, 0);
    EXPECT_TRUE(host::GetPictureRecord(object)->sourceModeSet);
    host::RefuseNextAttributes(0);
    // The 77 shows that the 0 found afterwards was stored by the refusal and is not just left from
    // before.
    number = 77;
    SetDTAttrsA(object, nullptr, nullptr, withErrors);
    EXPECT_EQ(level, 1);
    EXPECT_EQ(number, 0);
    DisposeObject(object);
}

// The picture's memory is taken when the subclass declares its source mode;
// a picture that cannot be held is refused there, through the error
// pointers, with the platform's number for no memory, and every strip sent
// anyway is refused rather than taken for nothing.
TEST(PictureDeclaration, APictureThatCannotBeHeldIsRefusedWhenDeclared)
{
    struct Case {
        UWORD width, height;
        UBYTE depth;
        bool held;
    };
    // At 30000 x 30000 the picture needs 2,700,000,000 bytes as RGB and 900,000,000 at one byte a
    // pixel, and both must be refused. The held ones need 18 and 1,210,000 bytes.
    for (const Case& c : {Case{30000, 30000, 24, false}, Case{30000, 30000, 8, false}, Case{3, 2, 24, true},
                          Case{1100, 1100, 8, true}}) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " x " + std::to_string(c.depth));
        Running running;
        Object* object = NewPicture();
        struct BitMapHeader* bmhd = HeaderOf(object);
        // Width, height and depth must all be in the header before the source mode is set, because
        // that is the moment the memory is taken.
        bmhd->bmh_Width = c.width;
        bmhd->bmh_Height = c.height;
        bmhd->bmh_Depth = c.depth;
        LONG level = 0, number = 0;
        const struct TagItem declare[] = {{PDTA_SourceMode, PMODE_V43},
                                          {DTA_ErrorLevel, reinterpret_cast<IPTR>(&level)},
                                          {DTA_ErrorNumber, reinterpret_cast<IPTR>(&number)},
                                          {TAG_DONE, 0}};
        SetDTAttrsA(object, nullptr, nullptr, declare);
        EXPECT_EQ(level, c.held ? 0 : 1);
        EXPECT_EQ(number, c.held ? 0 : ERROR_NO_FREE_STORE);
        // The strip's format follows the declared depth: three bytes a pixel above 8 bits, one
        // otherwise.
        const ULONG format = c.depth > 8 ? PBPAFMT_RGB : PBPAFMT_GREY8;
        const ULONG row = c.width * (c.depth > 8 ? 3u : 1u);
        std::vector<UBYTE> strip(row, 0x5A);
        // Each strip is a single row, so a refusal here comes from the picture that was not held
        // and not from the size of the strip.
        EXPECT_EQ(SendStrip(object, format, strip, row, 0, 0, c.width, 1) != 0, c.held);
        EXPECT_EQ(SendStrip(object, format, strip, row, 0, 1, c.width, 1) != 0, c.held);
        const host::PictureRecord* record = host::GetPictureRecord(object);
        // The store covers the full height although only two rows were sent.
        EXPECT_EQ(record->pixels.size(), c.held ? std::size_t{row} * c.height : 0u);
        if (c.held) {
            // This is the last byte of row 1. For the 3 x 2 RGB picture it is index 17, the final
            // byte of the store.
            EXPECT_EQ(record->pixels[row + row - 1], 0x5A);
            EXPECT_EQ(record->rowWritten[1], true);
        }
        DisposeObject(object);
    }
}

// Booted to hold grey as RGB, the superclass makes each grey strip's pixels
// RGB triples where they land (clipped as any strip); colour-table strips
// stay one byte a pixel, and a strip of another format than the first is
// still refused.
TEST(PictureStrips, GreyHeldAsRgbWhenBootedSo)
{
    host::BootOptions options;
    options.greyHeldAsRgb = true;
    struct Case {
        ULONG format;
        ULONG held;       // the record's format
        ULONG heldBytes;  // a pixel's bytes in the record
    };
    for (const Case& c : {Case{PBPAFMT_GREY8, PBPAFMT_RGB, 3}, Case{PBPAFMT_LUT8, PBPAFMT_LUT8, 1}}) {
        SCOPED_TRACE(c.format);
        Running running(options);
        Object* object = NewPicture();
        struct BitMapHeader* bmhd = HeaderOf(object);
        bmhd->bmh_Width = 3;
        bmhd->bmh_Height = 2;
        bmhd->bmh_Depth = 8;
        // Row modulo 5 for rows of 3; the second strip starts at column 1 and
        // reaches past the picture.
        const std::vector<UBYTE> first = {10, 11, 12, 99, 99, 20, 21, 22, 99, 99};
        // Placed at column 1 of row 1, only 31 and 32 fit in a picture 3 wide. They replace 21 and
        // 22, and 20 stays, which gives 10, 11, 12, 20, 31, 32.
        const std::vector<UBYTE> second = {31, 32, 33, 34};
        EXPECT_NE(SendStrip(object, c.format, first, 5, 0, 0, 3, 2), 0u);
        EXPECT_NE(SendStrip(object, c.format, second, 4, 1, 1, 4, 1), 0u);
        // Refused in the grey case too, although the record then holds RGB: a later strip is
        // compared with the format first sent, not with the format held.
        EXPECT_EQ(SendStrip(object, PBPAFMT_RGB, std::vector<UBYTE>(9, 1), 9, 0, 0, 3, 1), 0u);
        const host::PictureRecord* record = host::GetPictureRecord(object);
        EXPECT_EQ(record->pixelFormat, c.held);
        EXPECT_EQ(record->strips[0].format, c.format);
        std::vector<UBYTE> expected;
        // Grey becomes RGB by repeating its byte three times, so 10 is expected as 10, 10, 10.
        // Colour-table bytes appear once.
        for (UBYTE value : {10, 11, 12, 20, 31, 32})
            expected.insert(expected.end(), c.heldBytes, value);
        EXPECT_EQ(std::vector<UBYTE>(record->pixels.begin(), record->pixels.end()), expected);
        DisposeObject(object);
    }
}

TEST(PictureAnswers, SetResultCheckLoopAndFailedNew)
{
    Running running;
    Object* object = NewPicture();
    const struct TagItem tags[] = {{DTA_NominalVert, 4}, {TAG_DONE, 0}};
    struct opUpdate update = {OM_UPDATE, const_cast<struct TagItem*>(tags), nullptr, 0};
    struct _Msg checkLoop = {ICM_CHECKLOOP};
    EXPECT_EQ(SetDTAttrsA(object, nullptr, nullptr, tags), 1u);
    EXPECT_EQ(DoMethodA(object, &checkLoop), 0u);

    // The set result answers OM_UPDATE as well as OM_SET, while GM_RENDER below still returns
    // TRUE.
    host::SetSuperclassAnswers({.setResult = 0, .checkLoop = 1});
    EXPECT_EQ(SetDTAttrsA(object, nullptr, nullptr, tags), 0u);
    EXPECT_EQ(DoMethodA(object, reinterpret_cast<Msg>(&update)), 0u);
    EXPECT_EQ(DoMethodA(object, &checkLoop), 1u);
    EXPECT_EQ(DoMethod(object, GM_RENDER, nullptr, nullptr, GREDRAW_UPDATE), static_cast<IPTR>(TRUE));

    const host::PictureRecord* record = host::GetPictureRecord(object);
    std::vector<ULONG> methods;
    for (const auto& method : record->methods)
        methods.push_back(method.methodID);
    // The log is in call order and starts with the creation itself, so index 4 is the OM_UPDATE
    // sent directly. Its recorded tags leave out the closing TAG_DONE, hence a size of 1.
    EXPECT_EQ(methods,
              (std::vector<ULONG>{OM_NEW, OM_SET, ICM_CHECKLOOP, OM_SET, OM_UPDATE, ICM_CHECKLOOP, GM_RENDER}));
    ASSERT_EQ(record->methods[4].tags.size(), 1u);
    EXPECT_EQ(record->methods[4].tags[0].ti_Data, 4u);
    DisposeObject(object);

    // Counted once the first object is gone, so the final comparison covers just the failed
    // creation and the object made after it.
    auto before = host::GetMemoryStats();
    host::SetSuperclassAnswers({.failNew = true});
    // Clearing the error first ensures that the code read below was set by the failed creation.
    SetIoErr(0);
    EXPECT_EQ(NewPicture(), nullptr);
    EXPECT_EQ(IoErr(), ERROR_NO_FREE_STORE);
    Object* next = NewPicture();   // only the next one fails
    EXPECT_NE(next, nullptr);
    DisposeObject(next);
    EXPECT_EQ(host::GetMemoryStats().liveBlocks, before.liveBlocks);
}

TEST(PictureDispose, ObserverFirstThenHandleClosedOnceAndEverythingFreed)
{
    Running running;
    testing_support::TempFile file({'8', 'B', 'P', 'S'});
    // Taken before the handle is opened and the object made, so everything they allocate must be
    // gone again by the end.
    auto before = host::GetMemoryStats();
    // The watch has to exist before Open, or it would miss the opening that the single close is
    // matched against.
    stand_in::DosWatch watch;
    BPTR handle = Open(file.path().c_str(), MODE_OLDFILE);
    ASSERT_NE(handle, 0u);
    // Passing the handle in DTA_Handle gives it to the object. The test never closes it itself,
    // since a second Close would break the check that each handle is closed once.
    const struct TagItem tags[] = {{DTA_Handle, handle}, {PDTA_NumColors, 2}, {TAG_DONE, 0}};
    Object* object = NewPicture(tags);
    ASSERT_NE(object, nullptr);
    struct BitMapHeader* bmhd = HeaderOf(object);
    bmhd->bmh_Width = 1;
    bmhd->bmh_Height = 1;
    SendStrip(object, PBPAFMT_RGB, {9, 8, 7}, 3, 0, 0, 1, 1);

    int observed = 0;
    // The observer runs inside DisposeObject while the handle is still open and the pixels and
    // colours are still readable. It captures locals by reference, so the disposal must happen
    // before this scope ends.
    host::SetPictureDisposeObserver([&](const host::PictureRecord& record) {
        ++observed;
        EXPECT_EQ(record.handle, handle);
        EXPECT_EQ(watch.closes().count(handle), 0u);   // not closed yet
        EXPECT_EQ(std::vector<UBYTE>(record.pixels.begin(), record.pixels.end()), (std::vector<UBYTE>{9, 8, 7}));
        EXPECT_EQ(record.colorRegisters.size(), 2u);
    });
    SetIoErr(1234);
    DisposeObject(object);
    // Without this count the expectations inside the observer would pass unnoticed if it were
    // never called.
    EXPECT_EQ(observed, 1);
    EXPECT_EQ(IoErr(), 1234);   // an error left for the application stays
    EXPECT_TRUE(watch.eachOpenedClosedOnce());
    auto after = host::GetMemoryStats();
    EXPECT_EQ(after.liveBlocks, before.liveBlocks);
    EXPECT_EQ(after.badFrees, 0u);
}

TEST(PictureRecord, OnlyForPictureObjects)
{
    Running running;
    EXPECT_EQ(host::GetPictureRecord(nullptr), nullptr);
    // An object pointer has its header in front of it. Pointing at the fifth element keeps zeroed
    // memory of the array's own on both sides, for a lookup that inspects what lies before the
    // pointer.
    ULONG notAnObject[8] = {};
    EXPECT_EQ(host::GetPictureRecord(reinterpret_cast<Object*>(&notAnObject[4])), nullptr);
}

}   // namespace
