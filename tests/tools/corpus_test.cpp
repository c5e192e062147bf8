// Every file of the shared corpus through the command: accepted files become
// PNGs with the expected pixels and the expected `info`; rejected files fail
// with their error number.
#include "tool_runner.h"

#include "support/paths.h"
#include "support/ppm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace {

using tool_test::RunTool;

struct CorpusRow {
    std::string name;
    bool accept = false;
    std::string width, height, format, colors, transparent;
    unsigned rows = 0;
    std::string error;
};

std::vector<CorpusRow> ReadExpectations()
{
    std::vector<CorpusRow> table;
    std::ifstream in(testing_support::CorpusPath("expected.tsv"));
    std::string line;
    std::getline(in, line);   // the column names
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        std::istringstream fields(line);
        CorpusRow row;
        std::string verdict, rows;
        std::getline(fields, row.name, '\t');
        std::getline(fields, verdict, '\t');
        std::getline(fields, row.width, '\t');
        std::getline(fields, row.height, '\t');
        std::getline(fields, row.format, '\t');
        std::getline(fields, row.colors, '\t');
        std::getline(fields, row.transparent, '\t');
        std::getline(fields, rows, '\t');
        std::getline(fields, row.error, '\t');
        row.accept = verdict == "accept";
        row.rows = row.accept ? static_cast<unsigned>(std::stoul(rows)) : 0;
        table.push_back(row);
    }
    return table;
}

class CorpusThroughTool : public testing::TestWithParam<CorpusRow> {};

TEST_P(CorpusThroughTool, ConvertsToExpectedPngOrFails)
{
    const CorpusRow& row = GetParam();
    tool_test::ScratchDir scratch;
    std::string input = testing_support::CorpusPath(row.name);
    std::string output = scratch.file("picture.png");
    tool_test::RunResult run = RunTool({"convert", input, output});

    if (!row.accept) {
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err.find("tolvane: " + input + ": "), 0u) << run.err;
        EXPECT_NE(run.err.find("(error " + row.error + ")\n"), std::string::npos) << run.err;
        EXPECT_FALSE(std::filesystem::exists(output));
        return;
    }
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");

    tool_test::RgbImage got;
    std::string error;
    ASSERT_TRUE(tool_test::ReadPngAsRgb(output, got, &error)) << error;
    testing_support::RgbPicture want = testing_support::ReadPpm(
        testing_support::CorpusPath("expected/" + row.name.substr(0, row.name.size() - 4) + ".ppm"));
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    ASSERT_EQ(std::to_string(got.width), row.width);
    ASSERT_EQ(std::to_string(got.height), row.height);
    std::size_t rowBytes = std::size_t(got.width) * 3;
    for (unsigned y = 0; y < row.rows && y < got.height; ++y) {
        auto first = got.rgb.begin() + y * rowBytes;
        auto expected = want.rgb.begin() + y * rowBytes;
        auto [gotAt, wantAt] = std::mismatch(first, first + rowBytes, expected);
        ASSERT_TRUE(gotAt == first + rowBytes)
            << "row " << y << ", pixel " << (gotAt - first) / 3 << ": got " << int(*gotAt) << ", want " << int(*wantAt);
    }
}

TEST_P(CorpusThroughTool, InfoMatchesTheTable)
{
    const CorpusRow& row = GetParam();
    std::string input = testing_support::CorpusPath(row.name);
    tool_test::RunResult run = RunTool({"info", input});
    if (!row.accept) {
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("(error " + row.error + ")"), std::string::npos) << run.err;
        return;
    }
    ASSERT_EQ(run.exitCode, 0) << run.err;
    auto lines = tool_test::ParseInfo(run.out);
    ASSERT_EQ(lines.size(), 7u) << run.out;
    const char* keys[] = {"width", "height", "depth", "format", "colors", "transparent", "dither"};
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].first, keys[i]);
    EXPECT_EQ(lines[0].second, row.width);
    EXPECT_EQ(lines[1].second, row.height);
    EXPECT_EQ(lines[3].second, row.format);
    EXPECT_EQ(lines[4].second, row.colors);
    EXPECT_EQ(lines[5].second, row.transparent);
    EXPECT_EQ(lines[6].second, "unset");   // no screen, no quality, default preferences
}

std::string RowName(const testing::TestParamInfo<CorpusRow>& info)
{
    return tool_test::TestName(info.param.name.substr(0, 40));
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusThroughTool, testing::ValuesIn(ReadExpectations()), RowName);

// An unreadable table would otherwise run no case at all.
TEST(CorpusTable, IsRead)
{
    EXPECT_GE(ReadExpectations().size(), 20u);
}

}  // namespace
