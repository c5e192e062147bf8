// What the command does with bad command lines, files it cannot load and
// outputs it cannot write.
#include "tool_runner.h"

#include "support/paths.h"

#include "platform/datatypes.h"
#include "platform/dos.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

namespace {

using tool_test::RunTool;

// Gives the command input, options or outputs it has to refuse and checks the exit code, the text
// on standard error and what is left on disk. A bad command line exits 2 with the usage, while a
// file that cannot be loaded or written exits 1 with one line naming it. Hopper is a picture that
// loads, so a failure in the output tests comes from the output; DamagedPsd cuts a copy of it. The
// last test builds its own files and compares two forms of info with each other.
std::string Hopper()
{
    return testing_support::OwnCorpusPath("rgb8_packbits_layers.psd");
}

struct UsageCase {
    const char* what;
    std::vector<std::string> args;
};

// The named files are never created, so exit 2 instead of 1 shows that the command line is judged
// before the input. Several values lie just outside the accepted range: 42 and 45 around the
// versions 43 and 44, 3 above the dither qualities 0 to 2.
const UsageCase kUsageCases[] = {
    {"no command", {}},
    {"unknown command", {"show", "x.psd"}},
    {"convert without output", {"convert", "x.psd"}},
    {"convert with three files", {"convert", "x.psd", "y.png", "z.png"}},
    {"info without input", {"info"}},
    {"unknown option", {"info", "--colour", "x.psd"}},
    {"option without value", {"info", "x.psd", "--screen"}},
    {"super version 45", {"info", "--super-version", "45", "x.psd"}},
    {"super version 42", {"info", "--super-version=42", "x.psd"}},
    {"screen depth 0", {"info", "--screen", "0", "x.psd"}},
    {"screen depth not a number", {"info", "--screen", "deep", "x.psd"}},
    {"screen depth with trailing junk", {"info", "--screen", "16x", "x.psd"}},
    {"dither quality 3", {"info", "--dither", "3", "x.psd"}},
    {"negative retry", {"info", "--retry", "-1", "x.psd"}},
    {"unknown output extension", {"convert", "x.psd", "y.gif"}},
    {"output without extension", {"convert", "x.psd", "picture"}},
};

class UsageErrors : public testing::TestWithParam<UsageCase> { };

TEST_P(UsageErrors, ExitTwoWithUsage)
{
    const UsageCase& c = GetParam();
    tool_test::RunResult run = RunTool(c.args);
    EXPECT_EQ(run.exitCode, 2) << c.what;
    EXPECT_EQ(run.err.rfind("tolvane: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find("usage: tolvane convert"), std::string::npos) << run.err;
    // Usage printed as a complaint must not mix with results on standard output; only --help puts
    // it there.
    EXPECT_EQ(run.out, "");
}

INSTANTIATE_TEST_SUITE_P(Table, UsageErrors, testing::ValuesIn(kUsageCases),
                         [](const auto& info) { return tool_test::TestName(info.param.what); });

TEST(Usage, HelpGoesToStandardOutput)
{
    tool_test::RunResult run = RunTool({"--help"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.out.find("usage: tolvane convert"), std::string::npos);
}

TEST(Usage, OptionsMayComeAnywhereAndAfterDoubleDash)
{
    tool_test::ScratchDir scratch;
    // A file whose name starts with a dash, after "--".
    std::filesystem::copy_file(Hopper(), scratch.file("-odd.psd"));
    tool_test::RunResult run = RunTool({"info", "--screen=16", "--", scratch.file("-odd.psd")});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    run = RunTool({"info", Hopper(), "--screen", "16"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // A 16-bit screen turns unset into 0, so this shows that the option after the file name took
    // effect and was not merely accepted.
    EXPECT_NE(run.out.find("dither: 0\n"), std::string::npos);
}

// Files that are no picture fail the same way for both commands: one line
// `tolvane: INPUT: MESSAGE (error N)` and exit 1, and convert writes nothing.
struct LoadFailureCase {
    const char* what;
    const char* message;
    // Compared as decimal text inside the parentheses, so the command has to print the value the
    // platform headers give the symbol.
    long error;
};

class LoadFailures : public testing::Test {
protected:
    // Runs info and then convert on the same input. Standard error is compared whole, so an extra
    // warning or a second line fails too. The output must be absent after both runs, which is why
    // callers must not use out.png themselves.
    void Expect(const std::string& input, const LoadFailureCase& c)
    {
        std::string output = scratch.file("out.png");
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"info", input}, std::vector<std::string>{"convert", input, output}}) {
            tool_test::RunResult run = RunTool(args);
            EXPECT_EQ(run.exitCode, 1) << c.what << " " << args[0];
            EXPECT_EQ(run.err, "tolvane: " + input + ": " + c.message + " (error " + std::to_string(c.error) + ")\n")
                << c.what << " " << args[0];
            EXPECT_EQ(run.out, "");
            EXPECT_FALSE(std::filesystem::exists(output));
        }
    }
    // gtest builds a new fixture object for each test, so files made in one test do not pass to
    // another through this member.
    tool_test::ScratchDir scratch;
};

TEST_F(LoadFailures, NotPsdMissingAndDirectory)
{
    std::string text = scratch.file("notes.psd");
    std::ofstream(text) << "these are notes, not a picture\n";
    Expect(text, {"a text file", "not a PSD file", DTERROR_UNKNOWN_DATATYPE});
    Expect(scratch.file("missing.psd"), {"a missing file", "file not found", ERROR_OBJECT_NOT_FOUND});
    Expect(scratch.path().string(), {"a directory", "not a file", ERROR_OBJECT_WRONG_TYPE});
}

TEST_F(LoadFailures, DamagedPsd)
{
    std::vector<unsigned char> bytes = testing_support::ReadWholeFile(Hopper());
    // The signature at the start survives the cut, so the file still counts as PSD and gets the
    // message about damage, not the one the text file gets.
    bytes.resize(20);   // the header ends halfway
    std::string cut = scratch.file("cut.psd");
    // The temporary stream is closed when the statement ends, so all 20 bytes are in the file
    // before Expect runs the command.
    std::ofstream(cut, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    Expect(cut,
           {"a cut header", "the file is damaged: the header ends after 20 of 26 bytes", DTERROR_UNKNOWN_COMPRESSION});
}

// A failed write is reported, exits 1 and leaves no half-written file.
TEST(WriteFailures, ReportedCleanly)
{
    tool_test::ScratchDir scratch;
    struct Case {
        const char* what;
        std::string output;
    };
    std::filesystem::create_directories(scratch.path() / "dir.png");
    // On Linux, writes to /dev/full fail for lack of space, so this case gets past opening the
    // file and fails while writing. The link gives the device a name ending in .ppm, since an
    // unknown extension would already be a usage error.
    std::filesystem::create_symlink("/dev/full", scratch.path() / "full.ppm");
    const Case cases[] = {
        {"no such folder", scratch.file("nowhere/out.png")},
        {"a directory", scratch.file("dir.png")},
        {"a full device", scratch.file("full.ppm")},
    };
    for (const Case& c : cases) {
        tool_test::RunResult run = RunTool({"convert", Hopper(), c.output});
        EXPECT_EQ(run.exitCode, 1) << c.what;
        // The message names the output here, where a load failure names the input.
        EXPECT_EQ(run.err.rfind("tolvane: " + c.output + ": ", 0), 0u) << c.what << ": " << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
    // The command must neither create missing folders nor replace a folder that has the output's
    // name.
    EXPECT_FALSE(std::filesystem::exists(scratch.path() / "nowhere"));
    EXPECT_TRUE(std::filesystem::is_directory(scratch.path() / "dir.png"));
}

// The output name is a file name and nothing else: no shell sees it.
TEST(OutputPath, UsedLiterally)
{
    tool_test::ScratchDir scratch;
    // In a shell these characters would split, expand or quote the name. It holds no slash, so the
    // file stays directly in the scratch folder, and it ends in .png so that the format is known.
    const std::string name = "a b;touch $(echo pwned)`id`'\"|&.png";
    tool_test::RunResult run = RunTool({"convert", Hopper(), scratch.file(name)});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(scratch.path()))
        entries.push_back(entry.path().filename().string());
    // Comparing the whole listing catches a changed name as well as an additional file.
    EXPECT_EQ(entries, std::vector<std::string>{name});
    // A touch run by a shell would leave its file in the working directory, which the listing
    // above does not cover.
    EXPECT_FALSE(std::filesystem::exists("pwned"));
}

}   // namespace

#include "support/psd_writer.h"

#include "decode/psd_format.h"

#include <functional>

namespace {

// The header form decides as a load does: for each damaged or unsupported
// header, info --header says supported exactly when the class loads the
// file, and gives the load's own reason when it does not.
TEST(HeaderVerdict, SameAsTheLoad)
{
    struct HeaderCase {
        const char* what;
        // Edits a valid plan in place, so a case differs from the whole file only in the fields it
        // sets.
        std::function<void(psd::PsdPlan&)> change;
    };
    // No case states its expected outcome, because the load decides it. The unchanged plan is
    // there so that the supported answer is tried too.
    const HeaderCase cases[] = {
        {"whole", [](psd::PsdPlan&) {}},
        {"version 3", [](psd::PsdPlan& p) { p.version = 3; }},
        {"version 2", [](psd::PsdPlan& p) { p.version = 2; }},
        {"no channels", [](psd::PsdPlan& p) { p.headerChannels = 0; }},
        {"two channels for RGB", [](psd::PsdPlan& p) { p.headerChannels = 2; }},
        {"sixty channels", [](psd::PsdPlan& p) { p.headerChannels = 60; }},
        {"16-bit Indexed", [](psd::PsdPlan& p) {
             p.headerMode = PSD_MODE_INDEXED;
             p.headerDepth = 16;
         }},
        {"Lab", [](psd::PsdPlan& p) { p.headerMode = PSD_MODE_LAB; }},
        {"mode 5", [](psd::PsdPlan& p) { p.headerMode = 5; }},
        {"7 bits", [](psd::PsdPlan& p) { p.headerDepth = 7; }},
        {"no width", [](psd::PsdPlan& p) { p.headerWidth = 0; }},
        {"70000 wide", [](psd::PsdPlan& p) { p.headerWidth = 70000; }},
        {"CMYK with three channels", [](psd::PsdPlan& p) {
             // CMYK has four colour channels, so the three that suffice for RGB are one too few
             // here.
             p.headerMode = PSD_MODE_CMYK;
             p.headerChannels = 3;
         }},
    };
    tool_test::ScratchDir scratch;
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew for each case, so that no change carries over to the next.
        psd::PsdPlan plan = psd::MakePlan(psd::kRgb, 8, psd::kRaw, 6, 4);
        c.change(plan);
        std::string file = scratch.file("case.psd");
        std::vector<uint8_t> bytes = psd::BuildPsd(plan);
        // Opening the stream empties the file, so nothing of a longer earlier case remains behind
        // the new bytes.
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
        tool_test::RunResult load = RunTool({"info", "-q", file});
        tool_test::RunResult header = RunTool({"info", "--header", file});
        // Success is expected even for an unsupported header: the verdict is in the output and not
        // in the exit code.
        ASSERT_EQ(header.exitCode, 0) << header.err;
        // Takes everything from the last verdict to the end, so the comparisons below also require
        // it to be the final line. Without a verdict substr throws, and gtest reports that as a
        // failure.
        std::string supported = header.out.substr(header.out.rfind("supported: "));
        if (load.exitCode == 0) {
            EXPECT_EQ(supported, "supported: yes (declared: the rows are not decoded)\n");
        } else {
            std::smatch reason;
            // Cuts the reason out between the file name and the error number: from "tolvane: FILE:
            // REASON (error 5)" it takes REASON. The path must hold no colon, and the match covers
            // all of standard error, so a second line fails.
            ASSERT_TRUE(std::regex_match(load.err, reason, std::regex("tolvane: [^:]*: (.*) \\(error [0-9]+\\)\n")))
                << load.err;
            EXPECT_EQ(supported, "supported: no: " + reason[1].str() + "\n");
        }
    }
}

}   // namespace
