// The manual page and the bash completion, both written from the table of
// options: what they say of each option, and what bash offers from them.
#include "tool_runner.h"

#include "tools/manual.h"
#include "tools/option_table.h"

#include "lib/version.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

namespace {

TEST(Manual, ReleaseDateAsTheFooterShowsIt)
{
    struct DateCase {
        const char* release;
        const char* iso;   // "" for no date
    };
    const DateCase cases[] = {
        {"21.3.2001", "2001-03-21"},
        {"1.12.1999", "1999-12-01"},
        {"31.1.2027", "2027-01-31"},
        {"2001-03-21", ""},
        {"32.1.2001", ""},
        {"1.13.2001", ""},
        {"21.3.01", ""},
        {"21.3.2001x", ""},
        {"", ""},
    };
    for (const DateCase& c : cases)
        EXPECT_EQ(tool::IsoDate(c.release), c.iso) << c.release;
    std::string page = tool::ManualPage("44.1", "21.3.2001");
    EXPECT_EQ(page.substr(0, page.find('\n')), ".TH TOLVANE 1 2001-03-21 \"Tolvane 44.1\" \"User Commands\"");
}

TEST(Manual, TextCannotBecomeARequest)
{
    EXPECT_EQ(tool::RoffText("a \\ b"), "a \\e b");
    // Option words get minus signs; a hyphenated word keeps its hyphen.
    EXPECT_EQ(tool::RoffText("--json or (-q) in header-only"), "\\-\\-json or (\\-q) in header-only");

    // Every line that starts with a dot or quote is a request of man(7) the
    // page means, not text that happened to start so.
    const std::set<std::string> requests = {".TH", ".SH", ".SS", ".PP", ".TP", ".B", ".br", ".RS", ".RE", ".nh", ".ad"};
    std::istringstream page(tool::ManualPage(TOLVANE_VERSION_TEXT, TOLVANE_DATE));
    for (std::string line; std::getline(page, line);) {
        if (line.empty() || (line[0] != '.' && line[0] != '\''))
            continue;
        EXPECT_TRUE(requests.count(line.substr(0, line.find(' ')))) << line;
    }
}

// Each option of the table is an entry of the page's OPTIONS, in the table's
// order, its group's options after the group's heading, with the value and
// the commands that take it.
TEST(Manual, EveryOptionFromTheTable)
{
    std::ifstream in(TOLVANE_MAN_PAGE);
    ASSERT_TRUE(in) << TOLVANE_MAN_PAGE;
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    auto at = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) - lines.begin(); };
    long options = at(".SH OPTIONS"), testing = at(".SS Options for testing the class"),
         exits = at(".SH \"EXIT STATUS\"");
    ASSERT_TRUE(options < testing && testing < exits) << options << " " << testing << " " << exits;

    long previous = options;
    for (const tool::OptionRule& rule : tool::OptionRules()) {
        auto minus = [](std::string text) {
            std::string out;
            for (char c : text)
                out += c == '-' ? std::string("\\-") : std::string(1, c);
            return out;
        };
        std::string entry = (rule.shortName ? "\\fB\\-" + std::string(1, rule.shortName) + "\\fR, " : "") + "\\fB" +
            minus(tool::LongForm(rule)) + "\\fR" +
            (rule.takes() == tool::Takes::Value ? " \\fI" + tool::ValuesOf(rule) + "\\fR" : "");
        long line = at(entry);
        SCOPED_TRACE(rule.name);
        ASSERT_LT(line, long(lines.size())) << entry;
        EXPECT_EQ(lines[std::size_t(line - 1)], ".TP");
        EXPECT_GT(line, previous);
        bool testingGroup = rule.group == tool::OptionGroup::TestingTheClass;
        EXPECT_EQ(line > testing, testingGroup);
        EXPECT_LT(line, exits);
        const std::string& help = lines[std::size_t(line + 1)];
        EXPECT_EQ(help.ends_with(" (convert only)"), rule.convert && !rule.info) << help;
        EXPECT_EQ(help.ends_with(" (info only)"), rule.info && !rule.convert) << help;
        previous = line;
    }
}

struct CompletionCase {
    const char* what;
    std::vector<std::string> words;   // the line, the word being completed last
    const char* offered;              // COMPREPLY, space-separated
};

// In a folder with a.psd, b.PSD, notes.txt and the folder pics/.
const CompletionCase kCompletionCases[] = {
    {"the commands", {"tolvane", ""}, "convert info help --help --version"},
    {"a command begun", {"tolvane", "in"}, "info"},
    {"help's command", {"tolvane", "help", "c"}, "convert"},
    {"info's options alone", {"tolvane", "info", "--f"}, ""},
    {"convert's options", {"tolvane", "convert", "--f"}, "--format"},
    {"a beginning of two options", {"tolvane", "info", "--j"}, "--json --jobs"},
    {"the formats", {"tolvane", "convert", "--format", ""}, "png ppm pgm pam"},
    {"the formats after =", {"tolvane", "convert", "--format", "=", "pg"}, "pgm"},
    {"the dither words", {"tolvane", "info", "--dither", "b"}, "best"},
    {"the super versions", {"tolvane", "info", "--super-version", ""}, "43 44"},
    {"folders for -o", {"tolvane", "convert", "a.psd", "-o", ""}, "pics"},
    {"nothing for a count", {"tolvane", "info", "-j", ""}, ""},
    {"PSD files and folders as inputs", {"tolvane", "info", ""}, "a.psd b.PSD pics"},
    {"any file after --", {"tolvane", "info", "--", "n"}, "notes.txt"},
    {"an option's place after --", {"tolvane", "info", "--", "--j"}, ""},
};

class Completion : public testing::TestWithParam<CompletionCase> { };

TEST_P(Completion, OffersWhatTheTableSays)
{
    const CompletionCase& c = GetParam();
    tool_test::ScratchDir scratch;
    for (const char* name : {"a.psd", "b.PSD", "notes.txt"})
        std::ofstream(scratch.file(name)) << "x";
    std::filesystem::create_directory(scratch.file("pics"));

    std::vector<std::string> args = {"-c",
                                     "cd \"$1\" && source \"$2\" && shift 2 && COMP_WORDS=(\"$@\") && "
                                     "COMP_CWORD=$(($# - 1)) && _tolvane; echo \"${COMPREPLY[*]}\"",
                                     "bash", scratch.path().string(), TOLVANE_COMPLETION};
    args.insert(args.end(), c.words.begin(), c.words.end());
    tool_test::RunOptions options;
    options.program = "/bin/bash";
    tool_test::RunResult run = tool_test::RunWith(args, options);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // Files come in the order the folder lists them.
    auto sorted = [](const std::string& words) {
        std::istringstream in(words);
        std::vector<std::string> list{std::istream_iterator<std::string>(in), {}};
        std::sort(list.begin(), list.end());
        return list;
    };
    std::vector<std::string> got = sorted(run.out), want = sorted(c.offered);
    EXPECT_EQ(got, want);
}

INSTANTIATE_TEST_SUITE_P(Table, Completion, testing::ValuesIn(kCompletionCases),
                         [](const auto& info) { return tool_test::TestName(info.param.what); });

}   // namespace
