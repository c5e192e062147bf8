// A load after another one gets the memory that the first let go of, as on
// the platform, where nothing clears it: what the second picture does not
// deliver must not show the first.
#include "decode_fixture.h"

#include <algorithm>

namespace decode_test {
namespace {

// Reuse is the lean form's; tests otherwise run strict.
class ReusedMemory : public DecodeTest {
protected:
    void SetUp() override
    {
        host::SetMemoryForm(host::MemoryForm::Lean);
        DecodeTest::SetUp();
    }
    void TearDown() override
    {
        DecodeTest::TearDown();
        host::SetMemoryForm(host::MemoryForm::Strict);
    }
};

TEST_F(ReusedMemory, RowsACutFileNeverSendsAreZeroNotTheEarlierPicture)
{
    struct Case {
        const char* name;
        uint16_t mode;
        uint32_t width, height;
    };
    // Pictures of at least 1 MiB, which the stand-in keeps for reuse; from
    // 2 MiB on they are mappings of their own.
    const Case cases[] = {
        {"gray", psd::kGrayscale, 1024, 1024}, {"rgb", psd::kRgb, 640, 640}, {"rgb mapped", psd::kRgb, 1024, 1024}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        psd::PsdPlan plan;
        plan.mode = c.mode;
        plan.width = c.width;
        plan.height = c.height;
        plan.sample = [](uint32_t channel, uint32_t x, uint32_t y) { return 1 + (x + 3 * y + channel) % 250; };
        {
            DirectLoad whole = Load(plan);
            ASSERT_EQ(whole.result, 0);
            ExpectPictureOf(whole, plan);
        }
        const psd::Bytes file = psd::BuildPsd(plan);
        plan.truncateAt = file.size() - file.size() / 8;
        DirectLoad cut = Load(plan);
        ASSERT_EQ(cut.result, 0);
        const host::PictureRecord* record = cut.record();
        ASSERT_NE(record, nullptr);
        ASSERT_EQ(record->rowWritten.size(), c.height);
        const std::size_t row = record->pixels.size() / c.height;
        std::size_t unwritten = 0;
        for (uint32_t y = 0; y < c.height; y++) {
            if (record->rowWritten[y])
                continue;
            ++unwritten;
            const auto begin = record->pixels.begin() + std::ptrdiff_t(y * row);
            ASSERT_TRUE(std::all_of(begin, begin + std::ptrdiff_t(row), [](UBYTE v) { return v == 0; })) << "row " << y;
        }
        EXPECT_GT(unwritten, 0u);
    }
}

}   // namespace
}   // namespace decode_test
