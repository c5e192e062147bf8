// Every file of both corpora through gdk-pixbuf and the module, against the
// command: the whole-file load and the incremental one in steps of 1, 7 and
// 4096 bytes give the command's pixels, or fail for the command's reason.
#ifdef TOLVANE_PIXBUF_MODULE
#include "pixbuf_support.h"

#include "support/corpus.h"
#include "support/paths.h"

#include <gtest/gtest.h>

#include <cctype>

namespace {

using pixbuf_test::CommandResult;
using pixbuf_test::Outcome;
using testing_support::CorpusExpectation;
using testing_support::RgbPicture;

// The parameter is one corpus row. SetUp settles whether that row can be tested at all before the
// body opens its file.
class CorpusThroughPixbuf : public testing::TestWithParam<CorpusExpectation> {
protected:
    void SetUp() override
    {
        // A row of an absent corpus is skipped with that corpus's own message. A row that carries
        // a problem fails here, and gtest then leaves the test body out.
        const CorpusExpectation& row = GetParam();
        if (row.absent)
            GTEST_SKIP() << row.corpus->missingMessage();
        ASSERT_EQ(row.problem, "");
        pixbuf_test::UseBuiltModule();
    }
};

bool SamePicture(const RgbPicture& got, const RgbPicture& want)
{
    // The sizes count as well as the bytes: a 2 x 3 and a 3 x 2 picture both hold 18 bytes.
    return got.width == want.width && got.height == want.height && got.rgb == want.rgb;
}

bool StartsAsOurs(const std::vector<unsigned char>& bytes)
{
    // The signature is followed by the version as two bytes, high byte first. The length is tested
    // first, so a file shorter than six bytes is never compared past its end.
    static const unsigned char kStart[] = {'8', 'B', 'P', 'S', 0, 1};
    return bytes.size() >= sizeof kStart && std::equal(kStart, kStart + sizeof kStart, bytes.begin());
}

TEST_P(CorpusThroughPixbuf, GivesTheCommandsPixelsOrItsReason)
{
    const CorpusExpectation& row = GetParam();
    const std::vector<unsigned char> bytes = testing_support::ReadWholeFile(row.path());
    const CommandResult command = pixbuf_test::ConvertWithCommand(row.path());
    // The command must agree with the row first, since its pixels or its reason are the measure
    // for both loads below.
    ASSERT_EQ(command.converted, row.accept) << command.reason;
    // False for a refused file and also for an accepted one with missing rows; row.accept tells
    // the two apart further down.
    const bool whole = row.accept && row.rows == row.height;
    const std::string endsEarly =
        "the file ends early: " + std::to_string(row.rows) + " of " + std::to_string(row.height) + " rows";

    Outcome loaded = pixbuf_test::LoadWhole(row.path());
    if (whole) {
        ASSERT_NE(loaded.pixbuf, nullptr) << loaded.message();
        EXPECT_TRUE(SamePicture(pixbuf_test::PixbufRgb(loaded.pixbuf), command.picture));
    } else {
        // The whole-file load returns no partial picture, so a file that ends early is an error
        // here although the command converted it.
        EXPECT_EQ(loaded.pixbuf, nullptr);
        EXPECT_EQ(loaded.domain(), GDK_PIXBUF_ERROR);
        if (row.accept) {
            EXPECT_EQ(loaded.code(), GDK_PIXBUF_ERROR_CORRUPT_IMAGE);
            EXPECT_EQ(pixbuf_test::ModuleWords(loaded.message()), endsEarly);
        } else if (StartsAsOurs(bytes)) {
            EXPECT_EQ(pixbuf_test::WithoutErrorNumber(pixbuf_test::ModuleWords(loaded.message())),
                      pixbuf_test::WithoutErrorNumber(command.reason));
        } else {
            EXPECT_EQ(loaded.code(), GDK_PIXBUF_ERROR_UNKNOWN_TYPE);   // gdk-pixbuf knows no loader for it
        }
    }

    // The loader is told the type is psd, so even a file without the signature is expected to fail
    // with the command's reason, unlike in the whole-file load above.
    for (std::size_t step : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
        SCOPED_TRACE("in steps of " + std::to_string(step) + " bytes");
        Outcome stepped = pixbuf_test::LoadInSteps(bytes, step, true);
        if (row.accept) {
            // A picture that ends early shows the rows that came, the rest black.
            ASSERT_NE(stepped.pixbuf, nullptr) << stepped.message();
            EXPECT_TRUE(SamePicture(pixbuf_test::PixbufRgb(stepped.pixbuf), command.picture));
            // A picture and an error can come together: LoadInSteps keeps the pixbuf even when
            // closing the loader reports the missing rows.
            EXPECT_EQ(stepped.message(), whole ? "" : endsEarly);
        } else {
            EXPECT_EQ(stepped.pixbuf, nullptr);
            EXPECT_EQ(stepped.domain(), GDK_PIXBUF_ERROR);
            EXPECT_EQ(pixbuf_test::WithoutErrorNumber(stepped.message()),
                      pixbuf_test::WithoutErrorNumber(command.reason));
        }
    }
}

std::string RowName(const testing::TestParamInfo<CorpusExpectation>& info)
{
    // gtest takes only letters, digits and underscores, so "a b-1.psd" becomes "a_b_1_psd". Names
    // must also be unique within a suite, after the cut to 40 characters too.
    std::string name;
    for (char c : info.param.name.substr(0, 40))
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(OwnCorpus, CorpusThroughPixbuf,
                         testing::ValuesIn(testing_support::CorpusCases(testing_support::OwnCorpus())), RowName);
INSTANTIATE_TEST_SUITE_P(SharedCorpus, CorpusThroughPixbuf,
                         testing::ValuesIn(testing_support::CorpusCases(testing_support::SharedCorpus())), RowName);

}   // namespace
#endif
