// Inputs the fuzzers kept (tests/hardening/regressions/): each loads through
// datatypes with memory capped as in the fuzz run, and gives an object whose
// strips follow each other inside the picture, or no object with one of the
// load's error numbers; nothing stays behind. Run under the sanitizers, this
// is the fuzz run's check for each of them.
#include "load_session.h"

#include "platform/datatypes.h"
#include "platform/dos.h"
#include "support/paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace hardening {
namespace {

constexpr std::size_t kMemoryCap = std::size_t{256} << 20;

std::vector<std::filesystem::path> RegressionInputs()
{
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(testing_support::TestsPath("hardening/regressions")))
        if (entry.is_regular_file() && entry.path().filename().string() != "README.md")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

TEST(Regressions, EachKeptInputLoadsOrFailsCleanly)
{
    LoadSession session;
    std::vector<std::filesystem::path> files = RegressionInputs();
    ASSERT_FALSE(files.empty());
    for (const std::filesystem::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        Outcome got = session.Load(file.string(), [] { host::SetMemoryCap(kMemoryCap); });
        EXPECT_TRUE(got.clean()) << got;
        if (got.loaded) {
            EXPECT_TRUE(got.stripsInOrder) << got.stripFault;
        } else {
            EXPECT_TRUE(got.error == ERROR_NO_FREE_STORE || got.error == DTERROR_UNKNOWN_COMPRESSION ||
                        got.error == DTERROR_UNKNOWN_DATATYPE)
                << got;
        }
    }
}

}   // namespace
}   // namespace hardening
