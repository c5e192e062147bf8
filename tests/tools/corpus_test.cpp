// Every file of both corpora, the own and the shared, through the command:
// accepted files become PNGs with the expected pixels and the expected
// `info`; rejected files fail with their error number.
#include "tool_runner.h"

#include "support/corpus.h"
#include "support/paths.h"
#include "support/ppm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <regex>
#include <fstream>
#include <sstream>

namespace {

using tool_test::RunTool;

using testing_support::Corpus;
using testing_support::CorpusExpectation;

// Runs the command on the rows of the two corpus tables and compares exit code, standard error,
// standard output and the written picture with what the row says. A row arrives as the test
// parameter, and SetUp turns away absent corpora and rows with a problem, so the test bodies can
// rely on its fields. Text, TransparentText and FormatWords put fields into the words of info,
// while JsonReader checks that the JSON parses and hands back members as source text. The
// CorpusJson tests give a whole table to one run.
std::string Text(uint32_t number)
{
    return std::to_string(number);
}

// As `info` prints it.
std::string TransparentText(const CorpusExpectation& row)
{
    // Tests for presence, not for the value: a transparent index of 0 prints as 0, and only a row
    // without one gives none.
    return row.transparent ? Text(*row.transparent) : "none";
}

// The pixel format the table gives by the platform's name, in the words
// `info` shows it by.
std::string FormatWords(const CorpusExpectation& row)
{
    static const std::map<std::string, std::string> words = {
        {"RGB", "RGB"}, {"GREY8", "grey"}, {"LUT8", "colour table"}};
    auto found = words.find(row.format);
    // A format missing from the map does not stop here; its name goes into the text, so the
    // caller's comparison fails and shows it.
    return found == words.end() ? "unknown format " + row.format : found->second;
}

// A strict reader of one JSON value, enough to tell a document that
// parses from one that does not; it collects the top-level object's
// members as their source text.
class JsonReader {
public:
    explicit JsonReader(const std::string& text)
        : text_(text)
    {
    }

    // The text must end after one value and optional white space, so two objects in a row fail.
    // members may be null; it is filled while reading, so after a false result it can hold what
    // came before the error. at_ is not set back, so a reader is good for one call.
    bool Document(std::map<std::string, std::string>* members)
    {
        members_ = members;
        Space();
        if (!Value(0))
            return false;
        Space();
        return at_ == text_.size();
    }

private:
    void Space()
    {
        while (at_ < text_.size() && std::strchr(" \t\r\n", text_[at_]))
            ++at_;
    }
    // White space is skipped even when the character then does not match, so at_ can move although
    // the result is false.
    bool Take(char c)
    {
        Space();
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    // Checks a string from quote to quote; out may be null. Escapes are checked but add nothing to
    // out, which serves for keys only. String values reach the tests as source text through Value
    // instead.
    bool String(std::string* out)
    {
        if (!Take('"'))
            return false;
        for (; at_ < text_.size(); ++at_) {
            // Unsigned, so that UTF-8 bytes from 0x80 up do not turn negative and fall under the
            // test for control characters below.
            unsigned char c = static_cast<unsigned char>(text_[at_]);
            if (c == '"') {
                ++at_;
                return true;
            }
            if (c < 0x20)
                return false;
            if (c == '\\') {
                if (++at_ >= text_.size() || !std::strchr("\"\\/bfnrtu", text_[at_]))
                    return false;
                if (text_[at_] == 'u') {
                    // Leaves at_ on the fourth hex digit; the outer loop's step moves past it.
                    for (int i = 0; i < 4; ++i)
                        if (++at_ >= text_.size() || !std::isxdigit(static_cast<unsigned char>(text_[at_])))
                            return false;
                }
                continue;
            }
            if (out)
                *out += char(c);
        }
        return false;
    }
    bool Number()
    {
        // JSON's form of a number: 0, -1.5 and 2e10 match, while 01, .5 and +1 do not.
        static const std::regex number("-?(0|[1-9][0-9]*)(\\.[0-9]+)?([eE][-+]?[0-9]+)?");
        std::size_t end = at_;
        // Takes the whole run of characters a number may contain before matching, so 1.2.3 is
        // refused as one piece and not read as 1.2 with something left over.
        while (end < text_.size() && std::strchr("-+.eE0123456789", text_[end]))
            ++end;
        if (end == at_ || !std::regex_match(text_.substr(at_, end - at_), number))
            return false;
        at_ = end;
        return true;
    }
    // Chooses by the first character, with Number as the last resort, so an unknown character
    // fails there as an empty run. depth is the number of containers around the value, 0 for the
    // document itself.
    bool Value(int depth)
    {
        Space();
        // Bounds the recursion: a value inside 64 containers is still read, one inside 65 is
        // refused.
        if (at_ >= text_.size() || depth > 64)
            return false;
        char c = text_[at_];
        if (c == '{') {
            ++at_;
            // The empty object is settled before the loop, because the loop wants a member after
            // each comma and so refuses a trailing one.
            if (Take('}'))
                return true;
            do {
                std::string key;
                if (!String(&key) || !Take(':'))
                    return false;
                // Value would skip this space too, but from has to stand on the value's first
                // character, or the member's text would begin with a blank.
                Space();
                std::size_t from = at_;
                if (!Value(depth + 1))
                    return false;
                // Only the outermost object counts: with an array outside, its objects are at
                // depth 1 and nothing is collected. Strings keep their quotes and escapes, and a
                // repeated key keeps its last value.
                if (depth == 0 && members_)
                    (*members_)[key] = text_.substr(from, at_ - from);
            } while (Take(','));
            return Take('}');
        }
        if (c == '[') {
            ++at_;
            if (Take(']'))
                return true;
            do {
                if (!Value(depth + 1))
                    return false;
            } while (Take(','));
            return Take(']');
        }
        if (c == '"')
            return String(nullptr);
        for (const char* word : {"true", "false", "null"}) {
            if (text_.compare(at_, std::strlen(word), word) == 0) {
                at_ += std::strlen(word);
                return true;
            }
        }
        return Number();
    }

    // A reference, so the text must outlive the reader, as run.out does in the tests.
    const std::string& text_;
    std::size_t at_ = 0;
    std::map<std::string, std::string>* members_ = nullptr;
};

class CorpusThroughTool : public testing::TestWithParam<CorpusExpectation> {
protected:
    // A skip or a fatal failure here keeps the test body from running, so a row that could not be
    // read properly fails with its own problem text and not with a confusing run of the command.
    void SetUp() override
    {
        const CorpusExpectation& row = GetParam();
        if (row.absent)
            GTEST_SKIP() << row.corpus->missingMessage();
        ASSERT_EQ(row.problem, "");
    }
};

// Standard error holds nothing but warnings about this input.
void ExpectOnlyWarnings(const std::string& err, const std::string& input)
{
    std::istringstream lines(err);
    // rfind from position 0 can match only at the start, which makes this a prefix test. Empty
    // standard error gives no lines and passes.
    for (std::string line; std::getline(lines, line);)
        EXPECT_EQ(line.rfind("tolvane: " + input + ": warning: ", 0), 0u) << line;
}

TEST_P(CorpusThroughTool, ConvertsToExpectedPngOrFails)
{
    const CorpusExpectation& row = GetParam();
    tool_test::ScratchDir scratch;
    std::string input = row.path();
    std::string output = scratch.file("picture.png");
    tool_test::RunResult run = RunTool({"convert", input, output});

    if (!row.accept) {
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err.find("tolvane: " + input + ": "), 0u) << run.err;
        EXPECT_NE(run.err.find("(error " + std::to_string(row.error) + ")\n"), std::string::npos) << run.err;
        EXPECT_FALSE(std::filesystem::exists(output));
        return;
    }
    if (row.rows != row.height) {
        // A file that ends early is an error unless asked for.
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err,
                  "tolvane: " + input + ": the file ends early: " + std::to_string(row.rows) + " of " +
                      Text(row.height) + " rows; --allow-truncated writes what arrived\n");
        EXPECT_FALSE(std::filesystem::exists(output));
        // Replaces the first result, so that the checks below judge the run that was allowed to
        // write.
        run = RunTool({"convert", "--allow-truncated", input, output});
    }
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ExpectOnlyWarnings(run.err, input);

    tool_test::RgbImage got;
    std::string error;
    ASSERT_TRUE(tool_test::ReadPngAsRgb(output, got, &error)) << error;
    EXPECT_EQ(tool_test::PngcheckComplaint(output), "");
    testing_support::RgbPicture want = testing_support::ReadPpm(row.ppmPath());
    // Fatal, because the loop below steps through both pictures with one row length and would read
    // past the end of a smaller one.
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    ASSERT_EQ(got.width, row.width);
    ASSERT_EQ(got.height, row.height);
    std::size_t rowBytes = std::size_t(got.width) * 3;
    // Rows that never arrived are not compared. With three bytes a pixel, a difference at byte 7
    // of a row is reported as pixel 2.
    for (unsigned y = 0; y < row.rows && y < got.height; ++y) {
        auto first = got.rgb.begin() + y * rowBytes;
        auto expected = want.rgb.begin() + y * rowBytes;
        auto [gotAt, wantAt] = std::mismatch(first, first + rowBytes, expected);
        // The message reads through both iterators. gtest evaluates it only on failure, when gotAt
        // still lies inside the row.
        ASSERT_TRUE(gotAt == first + rowBytes)
            << "row " << y << ", pixel " << (gotAt - first) / 3 << ": got " << int(*gotAt) << ", want " << int(*wantAt);
    }
}

TEST_P(CorpusThroughTool, InfoMatchesTheTable)
{
    const CorpusExpectation& row = GetParam();
    std::string input = row.path();
    tool_test::RunResult run = RunTool({"info", "--quiet", input});
    if (!row.accept) {
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("(error " + std::to_string(row.error) + ")"), std::string::npos) << run.err;
        return;
    }
    ASSERT_EQ(run.exitCode, 0) << run.err;
    auto lines = tool_test::ParseInfo(run.out);
    ASSERT_GT(lines.size(), 7u) << run.out;
    // The delivered picture's seven keys first, in their order.
    const char* keys[] = {"width", "height", "depth", "format", "colors", "transparent", "dither"};
    for (std::size_t i = 0; i < 7; ++i)
        EXPECT_EQ(lines[i].first, keys[i]);
    EXPECT_EQ(lines[0].second, Text(row.width));
    EXPECT_EQ(lines[1].second, Text(row.height));
    EXPECT_EQ(lines[3].second, FormatWords(row));
    EXPECT_EQ(lines[4].second, Text(row.colors));
    EXPECT_EQ(lines[5].second, TransparentText(row));
    EXPECT_EQ(lines[6].second, "unset");   // no screen, no quality, default preferences
    EXPECT_EQ(lines.back(), (std::pair<std::string, std::string>{"rows", std::to_string(row.rows)}));
}

TEST_P(CorpusThroughTool, InfoJsonParses)
{
    const CorpusExpectation& row = GetParam();
    std::string input = row.path();
    tool_test::RunResult run = RunTool({"info", "--json", input});
    EXPECT_EQ(run.exitCode, row.accept ? 0 : 1) << run.err;
    std::map<std::string, std::string> members;
    // Checked for refused files as well: the command exits 1 for them but still has to print a
    // complete document. A missing member reads as an empty string below and fails its comparison.
    ASSERT_TRUE(JsonReader(run.out).Document(&members)) << run.out;
    EXPECT_EQ(members["file"], tool_test::JsonQuoted(input));
    if (row.accept) {
        EXPECT_EQ(members["width"], Text(row.width));
        EXPECT_EQ(members["rows"], std::to_string(row.rows));
        EXPECT_EQ(members["format"], "\"" + FormatWords(row) + "\"");
    } else {
        EXPECT_EQ(members["error_number"], std::to_string(row.error));
    }
}

// Every file at once: an array of one object a file, in input order.
void ExpectAllFilesInOneArray(const Corpus& corpus)
{
    std::vector<std::string> args{"info", "--json"};
    const std::vector<CorpusExpectation> table = testing_support::ReadCorpusExpectations(corpus);
    for (const CorpusExpectation& row : table)
        args.push_back(row.path());
    tool_test::RunResult run = RunTool(args);
    EXPECT_EQ(run.exitCode, 1);   // the table holds refused files
    ASSERT_TRUE(JsonReader(run.out).Document(nullptr)) << run.out;
    ASSERT_EQ(run.out.front(), '[');
    std::size_t at = 0;
    for (const CorpusExpectation& row : table) {
        // Each search starts at the previous hit, so a file listed before its predecessor is not
        // found; that is the check of the order.
        at = run.out.find(tool_test::JsonQuoted(row.path()), at);
        ASSERT_NE(at, std::string::npos) << row.name;
    }
}

TEST(CorpusJson, OwnCorpusInOneArray)
{
    ExpectAllFilesInOneArray(testing_support::OwnCorpus());
}

TEST(CorpusJson, SharedCorpusInOneArray)
{
    SKIP_IF_CORPUS_ABSENT(testing_support::SharedCorpus());
    ExpectAllFilesInOneArray(testing_support::SharedCorpus());
}

std::string RowName(const testing::TestParamInfo<CorpusExpectation>& info)
{
    // gtest demands distinct names within a suite, and only the first 40 characters of the file's
    // name get this far.
    return tool_test::TestName(info.param.name.substr(0, 40));
}

INSTANTIATE_TEST_SUITE_P(OwnCorpus, CorpusThroughTool,
                         testing::ValuesIn(testing_support::CorpusCases(testing_support::OwnCorpus())), RowName);
INSTANTIATE_TEST_SUITE_P(SharedCorpus, CorpusThroughTool,
                         testing::ValuesIn(testing_support::CorpusCases(testing_support::SharedCorpus())), RowName);

// An unreadable table would otherwise run no case at all.
TEST(CorpusTable, OwnCorpusIsRead)
{
    // A floor and not the exact count, so new files need no change here.
    EXPECT_GE(testing_support::ReadCorpusExpectations(testing_support::OwnCorpus()).size(), 20u);
}

TEST(CorpusTable, SharedCorpusIsRead)
{
    SKIP_IF_CORPUS_ABSENT(testing_support::SharedCorpus());
    EXPECT_GE(testing_support::ReadCorpusExpectations(testing_support::SharedCorpus()).size(), 20u);
}

}   // namespace
