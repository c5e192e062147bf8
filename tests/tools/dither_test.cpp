// The `dither` line of `info` as the preferences, the screen, the
// application's own quality and the superclass version decide it.
#include "tool_runner.h"

#include "support/paths.h"

#include "prefs/prefs.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using tool_test::RunTool;

// Runs info with the options of each row in kCases on one picture that loads, and compares the
// value DitherLine picks from the output. The words poor, good and best show there as 0, 1 and 2,
// and unset means that no quality was decided. The table passes its settings as options, while the
// EnvironmentFolder test puts preferences in a file and settles which source wins. The last test
// leaves dithering aside and compares format and colour count under two superclass versions.
std::string DitherLine(const tool_test::RunResult& run)
{
    for (const auto& [key, value] : tool_test::ParseInfo(run.out))
        if (key == "dither")
            return value;
    // No row expects this text, so output without the key fails visibly and cannot pass as unset.
    return "(missing)";
}

// The options go between info and the file name. The expected value is text and not a number,
// because unset is one of the answers.
struct DitherCase {
    const char* what;
    std::vector<std::string> options;
    const char* dither;
};

// The rows fix two steps. First the screen must be strictly deeper than the threshold, 8 by
// default: 8 gives unset, 9 gives 0. Then the override word decides: everything replaces the
// application's quality, apps replaces it only where there is one, nothing leaves it alone, and
// with no word the preference fills in only where the application set none.
const DitherCase kCases[] = {
    {"nothing asked", {}, "unset"},
    {"no prefs, 16-bit screen: default override with quality 0", {"--screen", "16"}, "0"},
    {"no prefs, 8-bit screen is not deeper than 8", {"--screen", "8"}, "unset"},
    {"no prefs, 9-bit screen", {"--screen", "9"}, "0"},
    {"application quality alone", {"--dither", "1"}, "1"},
    {"defaults leave the application's quality", {"--dither", "1", "--screen", "24"}, "1"},
    {"defaults leave quality 0 of the application", {"--dither", "0", "--screen", "24"}, "0"},
    {"everything replaces the application's quality",
     {"--prefs", "DITHER_OVERRIDE=everything DITHER_QUALITY=best", "--dither", "1", "--screen", "24"},
     "2"},
    {"two lines of preferences",
     {"--prefs", "DITHER_OVERRIDE=everything\nDITHER_QUALITY=best\n", "--dither", "1", "--screen", "24"},
     "2"},
    {"keywords and words ignore case",
     {"--prefs", "dither_override=EVERYTHING dither_quality=Good", "--screen", "16"},
     "1"},
    {"apps without an application quality",
     {"--prefs", "DITHER_OVERRIDE=apps DITHER_QUALITY=best", "--screen", "24"},
     "unset"},
    {"apps with an application quality",
     {"--prefs", "DITHER_OVERRIDE=apps DITHER_QUALITY=best", "--dither", "0", "--screen", "24"},
     "2"},
    {"nothing", {"--prefs", "DITHER_OVERRIDE=nothing DITHER_QUALITY=best", "--screen", "32"}, "unset"},
    {"an unknown override word means nothing", {"--prefs", "DITHER_OVERRIDE=app", "--screen", "32"}, "unset"},
    {"an unknown quality word means poor", {"--prefs", "DITHER_QUALITY=bests", "--screen", "32"}, "0"},
    {"threshold 24, screen 24", {"--prefs", "DITHER_DEPTH=24 DITHER_QUALITY=best", "--screen", "24"}, "unset"},
    {"threshold 24, screen 32", {"--prefs", "DITHER_DEPTH=24 DITHER_QUALITY=best", "--screen", "32"}, "2"},
    {"threshold 0, 1-bit screen", {"--prefs", "DITHER_DEPTH=0 DITHER_QUALITY=good", "--screen", "1"}, "1"},
    {"threshold -1 is above every depth",
     {"--prefs", "DITHER_DEPTH=-1 DITHER_OVERRIDE=everything", "--screen", "32"},
     "unset"},
    {"no screen, no override", {"--prefs", "DITHER_OVERRIDE=everything DITHER_QUALITY=best"}, "unset"},
    {"superclass 43 has no override", {"--super-version", "43", "--screen", "24"}, "unset"},
    {"superclass 43 ignores the preferences",
     {"--super-version", "43", "--prefs", "DITHER_OVERRIDE=everything DITHER_QUALITY=best", "--screen", "24"},
     "unset"},
    {"superclass 43 keeps the application's quality",
     {"--super-version", "43", "--prefs", "DITHER_OVERRIDE=everything DITHER_QUALITY=best", "--dither", "1", "--screen",
      "24"},
     "1"},
    {"superclass 44 named explicitly", {"--super-version", "44", "--screen", "16"}, "0"},
};

class DitherPolicy : public testing::TestWithParam<DitherCase> { };

TEST_P(DitherPolicy, InfoShowsTheQuality)
{
    const DitherCase& c = GetParam();
    std::vector<std::string> args{"info"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    // The file goes last, so a row whose final option lacks its value would swallow the file name.
    args.push_back(testing_support::OwnCorpusPath("rgb8_packbits_layers.psd"));
    tool_test::RunResult run = RunTool(args);
    ASSERT_EQ(run.exitCode, 0) << c.what << "\n" << run.err;
    EXPECT_EQ(DitherLine(run), c.dither) << c.what;
}

// The description doubles as the test's name, so two rows must not share one.
INSTANTIATE_TEST_SUITE_P(Table, DitherPolicy, testing::ValuesIn(kCases),
                         [](const auto& info) { return tool_test::TestName(info.param.what); });

// The preferences also come from the environment folder, given with --env
// or $TOLVANE_ENV; --prefs comes first.
TEST(DitherPreferencesSource, EnvironmentFolder)
{
    tool_test::ScratchDir env;
    const std::filesystem::path variable = env.path() / PREFS_VARIABLE;   // "A/B" is the file A/B there
    // Opening a stream for writing creates a file but no folders, so the part before the slash has
    // to exist first.
    std::filesystem::create_directories(variable.parent_path());
    // The temporary stream closes at the end of this statement, so the line is in the file before
    // the command starts.
    std::ofstream(variable) << "DITHER_QUALITY=best\n";
    std::string input = testing_support::OwnCorpusPath("rgb8_packbits_layers.psd");
    std::string dir = env.path().string();

    // All four runs name a 16-bit screen, since without a screen the preferences change nothing
    // and each would show unset.
    EXPECT_EQ(DitherLine(RunTool({"info", "--env", dir, "--screen", "16", input})), "2");
    EXPECT_EQ(DitherLine(RunTool({"info", "--screen", "16", input}, {{"TOLVANE_ENV", dir}})), "2");
    // The control run: with neither folder nor --prefs the default quality 0 returns, so the 2
    // above did come from the file.
    EXPECT_EQ(DitherLine(RunTool({"info", "--screen", "16", input})), "0");
    EXPECT_EQ(DitherLine(RunTool({"info", "--env", dir, "--prefs", "DITHER_QUALITY=good", "--screen", "16", input})),
              "1");
}

// Grayscale reaches an older superclass as a grey palette.
TEST(SuperclassVersion, GrayscaleFormat)
{
    std::string input = testing_support::OwnCorpusPath("gray8_raw.psd");
    auto info43 = tool_test::ParseInfo(RunTool({"info", "--super-version", "43", input}).out);
    auto info44 = tool_test::ParseInfo(RunTool({"info", "--super-version", "44", input}).out);
    // Fatal, because a failed run could leave fewer lines than the indexes 3 and 4, format and
    // colors, need.
    ASSERT_GE(info43.size(), 7u);
    ASSERT_GE(info44.size(), 7u);
    EXPECT_EQ(info43[3].second, "colour table");
    // Eight-bit grey has 256 levels, hence a table of 256 entries; the grey format carries no
    // table and reports 0.
    EXPECT_EQ(info43[4].second, "256");
    EXPECT_EQ(info44[3].second, "grey");
    EXPECT_EQ(info44[4].second, "0");
}

}   // namespace
