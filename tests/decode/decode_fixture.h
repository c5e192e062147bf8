// What the decoder's suites share: a running stand-in with the test
// subclass, loads of fixtures, and the checks of a delivered picture.
#ifndef TESTS_DECODE_DECODE_FIXTURE_H
#define TESTS_DECODE_DECODE_FIXTURE_H

#include "support/direct_load.h"
#include "support/ppm.h"
#include "support/psd_writer.h"

#include "harness/row_loops_choice.h"
#include "harness/session.h"
#include "host/host.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace decode_test {

using testing_support::DirectLoad;
using testing_support::DirectLoadOptions;

class DecodeTest : public ::testing::Test {
protected:
    void SetUp() override { Start(44); }
    void TearDown() override { Stop(); }

    // (Re)starts the stand-in with picture.datatype at this version.
    void Start(UWORD superVersion)
    {
        Stop();
        const std::string refused = harness::UseRowLoopsFromEnvironment();
        ASSERT_TRUE(refused.empty()) << refused;
        host::BootOptions options;
        options.superVersion = superVersion;
        platform_.emplace(options);
        session_ = std::make_unique<testing_support::DirectLoadSession>();
        mark_.emplace();
    }

    void Stop()
    {
        session_.reset();
        platform_.reset();
    }

    DirectLoad Load(const psd::PsdPlan& plan, const DirectLoadOptions& options = {})
    {
        return testing_support::DirectLoadBytes(psd::BuildPsd(plan), options);
    }

    DirectLoad Load(const psd::Bytes& bytes, const DirectLoadOptions& options = {})
    {
        return testing_support::DirectLoadBytes(bytes, options);
    }

    // Nothing of the loads made since Start is alive, nothing was freed twice.
    void ExpectNothingLeaked()
    {
        const harness::Leaks leaks = mark_->Leaked();
        EXPECT_TRUE(leaks.clean()) << leaks;
    }

    std::optional<host::Platform> platform_;
    std::unique_ptr<testing_support::DirectLoadSession> session_;
    std::optional<harness::MemoryMark> mark_;
};

// Whether the superclass ever received a tag in an OM_SET.
bool ReceivedSetTag(const host::PictureRecord& record, Tag tag);

// The delivered picture equals the plan's, all rows sent.
void ExpectPictureOf(const DirectLoad& load, const psd::PsdPlan& plan);

// Rows [0, rows) of the delivered picture equal those of `expected` (RGB).
void ExpectRows(const host::PictureRecord& record, const testing_support::RgbPicture& expected, uint32_t rows);

}   // namespace decode_test

#endif
