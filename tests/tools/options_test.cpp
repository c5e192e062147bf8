// The command line as GNU tools take it: bundled short options, values
// joined or separate, beginnings of long options, "--", and a suggestion
// for a mistyped command or option.
#include "tool_runner.h"

#include "tools/installed_paths.h"
#include "tools/option_table.h"
#include "tools/options.h"
#include "tools/suggest.h"

#include "support/paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>

namespace {

std::string Sample()
{
    return testing_support::OwnCorpusPath("rgb8_packbits_layers.psd");
}

struct LineCase {
    const char* what;
    std::vector<std::string> args;   // {psd} is a small PSD file; -dash.psd one in the current folder
    int exitCode;
    const char* err;   // a pattern for the whole of standard error
    const char* out;   // a pattern for the whole of standard output
    std::map<std::string, std::string> env = {};
};

// Standard error after a bad line: the reason, then the usage.
#define USAGE "\nusage: tolvane convert [^]*"

const LineCase kLineCases[] = {
    {"bundled short options with a joined value", {"info", "-qj4", "{psd}"}, 0, "", "width: [^]*"},
    {"a value joined to its short option", {"info", "-j4", "{psd}"}, 0, "", "width: [^]*"},
    {"a value after its short option", {"info", "-j", "4", "{psd}"}, 0, "", "width: [^]*"},
    {"a value after =", {"info", "--jobs=4", "{psd}"}, 0, "", "width: [^]*"},
    {"an option after the input", {"info", "{psd}", "-q", "--json"}, 0, "", "\\{\"file\": [^]*"},
    {"options after the input, POSIXLY_CORRECT or not",
     {"info", "{psd}", "--json", "--", "{psd}"},
     0,
     "",
     "\\[\n  \\{\"file\": [^]*\n\\]\n",
     {{"POSIXLY_CORRECT", "1"}}},
    {"beginnings of long options",
     {"info", "--hea", "--js", "{psd}"},
     0,
     "",
     "\\{\"file\": [^]*\"supported\": true[^]*"},
    {"the beginning of --version", {"--vers"}, 0, "", "tolvane, the command of Tolvane [^]*"},
    {"a dash after -- is an input", {"info", "--", "-q"}, 1, "tolvane: -q: [^]*", ""},
    {"a command mistyped",
     {"conver", "{psd}", "x.png"},
     2,
     "tolvane: unknown command 'conver' \\(did you mean 'convert'\\?\\)" USAGE,
     ""},
    {"help for a mistyped command",
     {"help", "inof"},
     2,
     "tolvane: no help for 'inof': the commands are convert and info \\(did you mean 'info'\\?\\)" USAGE,
     ""},
    {"a long option mistyped",
     {"info", "--jsn", "{psd}"},
     2,
     "tolvane: unknown option '--jsn' \\(did you mean '--json'\\?\\)" USAGE,
     ""},
    {"a value given to --version", {"--vers=2"}, 2, "tolvane: option --version takes no value" USAGE, ""},
    {"--version with two letters swapped",
     {"--verison"},
     2,
     "tolvane: unknown option '--verison' \\(did you mean '--version'\\?\\)" USAGE,
     ""},
    {"the start of a long option mistyped",
     {"convert", "--limt", "4", "{psd}", "x.png"},
     2,
     "tolvane: unknown option '--limt' \\(did you mean '--limit-pixels'\\?\\)" USAGE,
     ""},
    {"nothing near", {"info", "--colour", "{psd}"}, 2, "tolvane: unknown option '--colour'" USAGE, ""},
    {"only the command's own options are suggested",
     {"convert", "--jsn", "{psd}", "x.png"},
     2,
     "tolvane: unknown option '--jsn'" USAGE,
     ""},
    {"an ambiguous beginning",
     {"info", "--j", "4", "{psd}"},
     2,
     "tolvane: option '--j' is ambiguous: it starts --json and --jobs" USAGE,
     ""},
    {"another command's option by its beginning",
     {"info", "--form", "png", "{psd}"},
     2,
     "tolvane: option --format is not one of info's" USAGE,
     ""},
    {"another command's short option",
     {"info", "-o", "d", "{psd}"},
     2,
     "tolvane: option -o \\(--output-dir\\) is not one of info's" USAGE,
     ""},
    {"a value given to a flag", {"info", "--quiet=1", "{psd}"}, 2, "tolvane: option --quiet takes no value" USAGE, ""},
    {"a short option missing its value",
     {"info", "{psd}", "-j"},
     2,
     "tolvane: option --jobs needs a value \\(N\\)" USAGE,
     ""},
    {"a file named like an option",
     {"info", "-dash.psd"},
     2,
     "tolvane: unknown option '-d'; to read the file '-dash\\.psd', put -- before it" USAGE,
     ""},
    {"a file named like an option, after --", {"info", "--", "-dash.psd"}, 0, "", "width: [^]*"},
    {"an unknown letter in a bundle", {"info", "-qx", "{psd}"}, 2, "tolvane: unknown option '-x'" USAGE, ""},
    {"an option before the command",
     {"-q", "info", "{psd}"},
     2,
     "tolvane: unknown option '-q' before the command: options follow convert or info" USAGE,
     ""},
};

class CommandLines : public testing::TestWithParam<LineCase> { };

TEST_P(CommandLines, ExitErrorAndOutput)
{
    const LineCase& c = GetParam();
    // Run in a folder that holds a copy of the sample named like a bundle of options.
    tool_test::ScratchDir scratch;
    std::filesystem::copy_file(Sample(), scratch.file("-dash.psd"));
    std::vector<std::string> args;
    for (std::string arg : c.args)
        args.push_back(arg == "{psd}" ? Sample() : arg);
    tool_test::RunOptions options;
    options.env = c.env;
    options.workingDir = scratch.path().string();
    tool_test::RunResult run = tool_test::RunWith(args, options);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_TRUE(std::regex_match(run.err, std::regex(c.err))) << "stderr: " << run.err << "\nwanted: " << c.err;
    EXPECT_TRUE(std::regex_match(run.out, std::regex(c.out))) << "stdout: " << run.out << "\nwanted: " << c.out;
}

INSTANTIATE_TEST_SUITE_P(Table, CommandLines, testing::ValuesIn(kLineCases),
                         [](const auto& info) { return tool_test::TestName(info.param.what); });

// What the forms set, read from the options record: a bundle is each of its
// letters, and the last of a repeated option wins.
TEST(CommandLines, FormsSetTheSameOptions)
{
    struct FormCase {
        std::vector<std::string> args;
        bool quiet;
        unsigned jobs;
        std::uint64_t limit;
    };
    const FormCase cases[] = {
        {{"info", "-qj4", "x.psd"}, true, 4, tool::kDefaultPixelLimit},
        {{"info", "-q", "-j", "4", "x.psd"}, true, 4, tool::kDefaultPixelLimit},
        {{"info", "x.psd", "--qui", "--jobs=7", "--limit=9"}, true, 7, 9},
        {{"info", "-j1", "x.psd", "-j", "3", "--lim", "0"}, false, 3, 0},
    };
    for (const FormCase& c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.args[2]);
        // Parsed twice: getopt_long's state must not carry over.
        for (int time = 0; time < 2; ++time) {
            tool::ParseResult parsed = tool::ParseArguments(c.args, nullptr);
            ASSERT_TRUE(parsed.options) << parsed.error;
            EXPECT_EQ(parsed.options->quiet, c.quiet);
            EXPECT_EQ(parsed.options->parallel, c.jobs);
            EXPECT_EQ(parsed.options->limitPixels, c.limit);
            ASSERT_EQ(parsed.options->jobs.size(), 1u);
            EXPECT_EQ(parsed.options->jobs[0].input, "x.psd");
        }
    }
    // Operands keep their order around the options; after "--" all are operands.
    tool::ParseResult parsed = tool::ParseArguments({"info", "b.psd", "-q", "a.psd", "--", "--json", "-"}, nullptr);
    ASSERT_TRUE(parsed.options) << parsed.error;
    std::vector<std::string> inputs;
    for (const tool::Job& job : parsed.options->jobs)
        inputs.push_back(job.input);
    EXPECT_EQ(inputs, (std::vector<std::string>{"b.psd", "a.psd", "--json", "-"}));
    EXPECT_FALSE(parsed.options->json);
}

TEST(Suggestions, NearestNamesOnly)
{
    EXPECT_EQ(tool::EditDistance("json", "json"), 0u);
    EXPECT_EQ(tool::EditDistance("jsno", "json"), 1u);   // two swapped
    EXPECT_EQ(tool::EditDistance("jsn", "json"), 1u);
    EXPECT_EQ(tool::EditDistance("kitten", "sitting"), 3u);

    const std::vector<std::string> options = {"json", "jobs", "header", "limit-pixels", "quiet", "screen"};
    struct SuggestCase {
        const char* typed;
        std::vector<std::string> meant;
    };
    const SuggestCase cases[] = {
        {"jsn", {"json"}},
        {"josn", {"json"}},
        {"jbos", {"jobs"}},
        {"jon", {"json", "jobs"}},   // as near to both: both named, in the table's order
        {"headr", {"header"}},
        {"limt", {"limit-pixels"}},   // the beginning of a long name
        {"limit-pixles", {"limit-pixels"}},
        {"x", {}},   // one letter is near everything: nothing said
        {"colour", {}},
        {"scene", {"screen"}},
        {"quite", {"quiet"}},
    };
    for (const SuggestCase& c : cases)
        EXPECT_EQ(tool::Closest(c.typed, options), c.meant) << c.typed;
    EXPECT_EQ(tool::DidYouMean({"--json", "--jobs"}), " (did you mean '--json' or '--jobs'?)");
    EXPECT_EQ(tool::DidYouMean({}), "");
}

// Every option the parser takes is in the help of each command that takes
// it, and no two options share a name or a letter.
TEST(OptionTable, EachOptionOnceAndInTheHelp)
{
    std::set<std::string> names;
    std::set<char> letters;
    for (const tool::OptionRule& rule : tool::OptionRules()) {
        EXPECT_TRUE(names.insert(rule.name).second) << rule.name;
        if (rule.shortName) {
            EXPECT_TRUE(letters.insert(rule.shortName).second) << rule.shortName;
        }
        for (const tool::CommandEntry& command : tool::Commands()) {
            std::string help = tool_test::RunTool({"help", command.name}).out;
            bool listed = help.find("\n  " + tool::Forms(rule)) != std::string::npos;
            EXPECT_EQ(listed, tool::AllowedWith(rule, command.command)) << command.name << " " << rule.name;
        }
    }
}

// The command reads the descriptor beside itself, wherever it was put, and
// no other: a copy without one says where it looked, though the build's is
// in place.
TEST(Descriptor, FoundBesideTheCommandOnly)
{
    tool_test::ScratchDir scratch;
    std::filesystem::path bin = scratch.path() / "bin", datatypes = scratch.path() / "share/tolvane/Devs/DataTypes";
    std::filesystem::create_directories(bin);
    std::filesystem::copy_file(TOLVANE_TOOL_PATH, bin / "tolvane");
    tool_test::RunOptions options;
    options.program = (bin / "tolvane").string();

    tool_test::RunResult run = tool_test::RunWith({"info", Sample()}, options);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err.substr(0, run.err.find(": it is")),
              "tolvane: no datatypes descriptor at " + (datatypes / "PSD").string())
        << run.err;
    EXPECT_EQ(run.out, "");

    std::filesystem::path built = std::filesystem::path(TOLVANE_TOOL_PATH).parent_path() / tool::kDataTypesFromBin;
    std::filesystem::create_directories(datatypes);
    std::filesystem::copy_file(built / tool::kDescriptorName, datatypes / "PSD");
    run = tool_test::RunWith({"info", Sample()}, options);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(run.out.starts_with("width: ")) << run.out;
}

}   // namespace
