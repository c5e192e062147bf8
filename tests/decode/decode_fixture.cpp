/*
 * Checks a delivered picture against known pixels, and searches the recorded method calls for a
 * tag. ExpectPictureOf takes its expected pixels from the plan and passes them to ExpectRows with
 * the full height; a load that ends early can pass fewer rows.
 */
#include "decode_fixture.h"

#include "platform/platform.h"

namespace decode_test {

// Presence alone counts; the tag's ti_Data is ignored.
bool ReceivedSetTag(const host::PictureRecord& record, Tag tag)
{
    for (const host::MethodRecord& method : record.methods)
        if (method.methodID == OM_SET)
            for (const struct TagItem& item : method.tags)
                if (item.ti_Tag == tag)
                    return true;
    return false;
}

void ExpectRows(const host::PictureRecord& record, const testing_support::RgbPicture& expected, uint32_t rows)
{
    if (rows == 0)
        return;   // the superclass fixes its picture's size at the first strip
    ASSERT_EQ(record.width, expected.width);
    ASSERT_EQ(record.height, expected.height);
    testing_support::RgbPicture got = testing_support::PictureToRgb(record);
    // Three bytes per pixel, rows packed without padding: 2 rows of width 9 make 54 bytes.
    std::size_t bytes = static_cast<std::size_t>(rows) * expected.width * 3;
    ASSERT_LE(bytes, got.rgb.size());
    for (std::size_t i = 0; i < bytes; i++) {
        if (got.rgb[i] != expected.rgb[i]) {
            // At width 9, byte 32 is pixel 10: x 1, y 1, channel 2.
            std::size_t pixel = i / 3;
            ADD_FAILURE() << "first difference at x " << pixel % expected.width << " y " << pixel / expected.width
                          << " channel " << i % 3 << ": " << int(got.rgb[i]) << " instead of " << int(expected.rgb[i]);
            return;
        }
    }
    // Equal bytes don't prove a row was sent, so the flags are checked too.
    for (uint32_t y = 0; y < rows && y < record.rowWritten.size(); y++)
        EXPECT_TRUE(record.rowWritten[y]) << "row " << y;
}

void ExpectPictureOf(const DirectLoad& load, const psd::PsdPlan& plan)
{
    ASSERT_EQ(load.result, 0);
    const host::PictureRecord* record = load.record();
    ASSERT_NE(record, nullptr);
    testing_support::RgbPicture expected;
    expected.width = plan.width;
    expected.height = plan.height;
    expected.rgb = psd::ExpectedRgb(plan);
    ExpectRows(*record, expected, plan.height);
}

}   // namespace decode_test
