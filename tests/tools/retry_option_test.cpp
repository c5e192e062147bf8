// --retry: the tool answers Retry to the first N read errors and Cancel to
// the rest. Read errors cannot be caused from the command line, so this
// drives the tool's own loading code in process, with the stand-in's faults.
#include "tools/load.h"
#include "tools/options.h"

#include "host/host.h"
#include "support/paths.h"
#include "support/psd_writer.h"

#include <gtest/gtest.h>

namespace {

struct RetryCase {
    const char* retry;
    long failures;   // read packets in a row that fail
    bool loads;
};

TEST(RetryOption, AnswersRetryThenCancel)
{
    psd::PsdPlan plan;
    plan.width = 40;
    plan.height = 30;
    testing_support::TempFile input(psd::BuildPsd(plan));
    std::vector<uint8_t> expected = psd::ExpectedRgb(plan);

    const RetryCase cases[] = {
        {"0", 1, false},
        {"1", 1, true},
        {"1", 2, false},
        {"3", 2, true},
    };
    for (const RetryCase& c : cases) {
        SCOPED_TRACE(std::string("--retry ") + c.retry + ", failures " + std::to_string(c.failures));
        tool::ParseResult parsed = tool::ParseArguments({"info", "--retry", c.retry, input.path()}, nullptr);
        ASSERT_TRUE(parsed.options) << parsed.error;
        tool::DatatypesSession session(*parsed.options);
        ASSERT_EQ(session.startError(), "");

        // Packet 1 is datatypes' own look at the signature; the class's reads follow.
        host::DosFaults faults;
        faults.failReadPacket = 2;
        faults.readFailures = c.failures;
        faults.readErrorNumber = 218;   // not mounted
        host::SetDosFaults(faults);
        long reportsBefore = host::ErrorReportCount();

        tool::LoadOutcome outcome = session.Load(input.path());
        EXPECT_EQ(host::ErrorReportCount() - reportsBefore, c.failures);
        if (c.loads) {
            ASSERT_TRUE(outcome.loaded);
            const tool::Picture& picture = outcome.loaded->picture();
            ASSERT_EQ(picture.storedRows, picture.height);
            std::vector<uint8_t> got(picture.pixels, picture.pixels + picture.stride * picture.height);
            EXPECT_EQ(got, expected);
        } else {
            EXPECT_FALSE(outcome.loaded);
            EXPECT_NE(outcome.errorNumber, 0);
        }
    }
}

}   // namespace
