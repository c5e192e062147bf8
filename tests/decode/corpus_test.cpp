// The shared corpus of real and malformed PSD files: each loads to its
// expected picture, or is rejected with its listed error.
#include "decode_fixture.h"
#include "support/paths.h"

#include "platform/platform.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace decode_test {
namespace {

struct Expectation {
    std::string name, verdict, format, transparent;
    uint32_t width = 0, height = 0, colors = 0, rows = 0;
    LONG error = 0;
};

std::vector<Expectation> ReadExpectations()
{
    std::ifstream in(testing_support::CorpusPath("expected.tsv"));
    std::vector<Expectation> list;
    std::string line;
    std::getline(in, line);   // the column names
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        std::vector<std::string> f;
        std::stringstream fields(line);
        for (std::string field; std::getline(fields, field, '\t');)
            f.push_back(field);
        if (f.size() != 9)
            throw std::runtime_error("expected.tsv: bad line " + line);
        Expectation e;
        e.name = f[0];
        e.verdict = f[1];
        if (e.verdict == "accept") {
            e.width = std::stoul(f[2]);
            e.height = std::stoul(f[3]);
            e.format = f[4];
            e.colors = std::stoul(f[5]);
            e.transparent = f[6];
            e.rows = std::stoul(f[7]);
        } else {
            e.error = std::stol(f[8]);
        }
        list.push_back(e);
    }
    return list;
}

ULONG FormatNumber(const std::string& name)
{
    if (name == "RGB")
        return PBPAFMT_RGB;
    if (name == "LUT8")
        return PBPAFMT_LUT8;
    if (name == "GREY8")
        return PBPAFMT_GREY8;
    throw std::runtime_error("unknown format " + name);
}

class CorpusTest : public DecodeTest {};

TEST_F(CorpusTest, EveryFileAsExpected)
{
    std::vector<Expectation> list = ReadExpectations();
    ASSERT_FALSE(list.empty());
    for (const Expectation& e : list) {
        SCOPED_TRACE(e.name);
        {
            DirectLoad load = testing_support::DirectLoadFile(testing_support::CorpusPath(e.name));
            ASSERT_NE(load.record(), nullptr);
            const host::PictureRecord& record = *load.record();
            if (e.verdict == "reject") {
                EXPECT_EQ(load.result, e.error);
                EXPECT_TRUE(record.strips.empty());
                EXPECT_FALSE(record.sourceModeSet);
            } else {
                ASSERT_EQ(load.result, 0);
                EXPECT_EQ(record.bmhd.bmh_Width, e.width);
                EXPECT_EQ(record.bmhd.bmh_Height, e.height);
                EXPECT_EQ(load.state.pixelFormat, FormatNumber(e.format));
                EXPECT_EQ(record.numColors, e.colors);
                if (e.transparent == "none") {
                    EXPECT_NE(record.bmhd.bmh_Masking, mskHasTransparentColor);
                } else {
                    EXPECT_EQ(record.bmhd.bmh_Masking, mskHasTransparentColor);
                    EXPECT_EQ(record.bmhd.bmh_Transparent, std::stoul(e.transparent));
                }
                uint32_t delivered = 0;
                for (const host::StripRecord& s : record.strips) {
                    EXPECT_EQ(s.top, delivered);
                    EXPECT_EQ(s.format, FormatNumber(e.format));
                    delivered += s.height;
                }
                EXPECT_EQ(delivered, e.rows);
                testing_support::RgbPicture expected =
                    testing_support::ReadPpm(testing_support::CorpusPath("expected/" + e.name.substr(0, e.name.size() - 4) + ".ppm"));
                ExpectRows(record, expected, e.rows);
            }
        }
        ExpectNothingLeaked();
    }
}

}  // namespace
}  // namespace decode_test
