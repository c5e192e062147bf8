// The corpora, the project's own and the shared one of real and malformed
// PSD files: each file loads to its expected picture, or is rejected with
// its listed error.
#include "decode_fixture.h"
#include "support/corpus.h"
#include "support/paths.h"

#include "harness/session.h"
#include "platform/platform.h"

#include <string>
#include <vector>

namespace decode_test {
namespace {

using testing_support::Corpus;

// One parameterised test runs once per corpus and loops over that corpus's expectation list,
// loading each file directly and comparing the load's result, state and host picture record with
// the entry. Rejected entries must leave no strips and no source mode; accepted ones are checked
// from header to pixels.
class CorpusTest : public DecodeTest, public testing::WithParamInterface<Corpus> { };

TEST_P(CorpusTest, EveryFileAsExpected)
{
    const Corpus& corpus = GetParam();
    SKIP_IF_CORPUS_ABSENT(corpus);
    const std::vector<testing_support::CorpusExpectation> list = testing_support::ReadCorpusExpectations(corpus);
    // With an empty list the loop would never run and the test would pass having checked nothing.
    ASSERT_FALSE(list.empty());
    for (const testing_support::CorpusExpectation& e : list) {
        SCOPED_TRACE(e.name);
        {
            // The inner block ends the load's lifetime before the leak check below, so what its
            // destructor releases is not counted as leaked.
            DirectLoad load = testing_support::DirectLoadFile(e.path());
            // A failed ASSERT returns from the whole test, so the files later in the list are not
            // tried.
            ASSERT_NE(load.record(), nullptr);
            const host::PictureRecord& record = *load.record();
            if (!e.accept) {
                EXPECT_EQ(load.result, e.error);
                EXPECT_TRUE(record.strips.empty());
                EXPECT_FALSE(record.sourceModeSet);
            } else {
                ASSERT_EQ(load.result, 0);
                EXPECT_EQ(record.bmhd.bmh_Width, e.width);
                EXPECT_EQ(record.bmhd.bmh_Height, e.height);
                EXPECT_EQ(load.state.pixelFormat, e.pixelFormat);
                EXPECT_EQ(record.numColors, e.colors);
                // Presence is tested, not the value: a listed transparent index of 0 still takes
                // the else branch.
                if (!e.transparent) {
                    EXPECT_NE(record.bmhd.bmh_Masking, mskHasTransparentColor);
                } else {
                    EXPECT_EQ(record.bmhd.bmh_Masking, mskHasTransparentColor);
                    EXPECT_EQ(record.bmhd.bmh_Transparent, *e.transparent);
                }
                const harness::StripCheck strips = harness::CheckStrips(record);
                EXPECT_TRUE(strips.inOrder) << strips.fault;
                EXPECT_EQ(strips.rows, e.rows);
                for (const host::StripRecord& s : record.strips)
                    EXPECT_EQ(s.format, e.pixelFormat);
                testing_support::RgbPicture expected = testing_support::ReadPpm(e.ppmPath());
                ExpectRows(record, expected, e.rows);
            }
        }
        ExpectNothingLeaked();
    }
}

// A constant name is enough while each instantiation has one value, giving
// OwnCorpus/CorpusTest.EveryFileAsExpected/all; a second value in one instantiation would
// duplicate it, which GoogleTest rejects.
std::string AllFiles(const testing::TestParamInfo<Corpus>&)
{
    return "all";
}

INSTANTIATE_TEST_SUITE_P(OwnCorpus, CorpusTest, testing::Values(testing_support::OwnCorpus()), AllFiles);
INSTANTIATE_TEST_SUITE_P(SharedCorpus, CorpusTest, testing::Values(testing_support::SharedCorpus()), AllFiles);

}   // namespace
}   // namespace decode_test
