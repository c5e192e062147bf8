// What the command makes of two things the class reads from a file's
// header: an Indexed file's transparent index, none at or beyond the colour
// count, and the alpha channels after the colours, which are dropped.
#include "tool_runner.h"

#include "support/own_corpus.h"
#include "support/paths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace {

using tool_test::RunTool;

// The own corpus's file of that name.
testing_support::OwnCorpusFile OwnFile(const std::string& name)
{
    for (const testing_support::OwnCorpusFile& file : testing_support::OwnCorpusFiles())
        if (file.name == name)
            return file;
    ADD_FAILURE() << name << " is not in the own corpus";
    return {};
}

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string InfoValue(const std::string& input, const std::string& key)
{
    tool_test::RunResult run = RunTool({"info", "--quiet", input});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    for (const auto& [name, value] : tool_test::ParseInfo(run.out))
        if (name == key)
            return value;
    ADD_FAILURE() << "no " << key << " in\n" << run.out;
    return "";
}

// No transparent colour: "none", a PNG without tRNS, a PAM of RGB. The last
// colour as the transparent one: alpha 0 in both for exactly its pixels.
TEST(TransparentIndex, NoneAtOrBeyondTheColourCount)
{
    struct Case {
        const char* file;
        std::optional<unsigned> transparent;
    };
    const Case cases[] = {
        {"indexed8_transparent_65535.psd", std::nullopt},
        {"indexed8_transparent_256.psd", std::nullopt},
        {"indexed8_transparent_count.psd", std::nullopt},
        {"indexed8_transparent_last.psd", 199},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string input = testing_support::OwnCorpusPath(c.file);
        EXPECT_EQ(InfoValue(input, "transparent"), c.transparent ? std::to_string(*c.transparent) : "none");

        const psd::PsdPlan plan = OwnFile(c.file).plan;
        std::size_t transparentPixels = 0;
        for (uint32_t y = 0; y < plan.height; y++)
            for (uint32_t x = 0; x < plan.width; x++)
                transparentPixels += c.transparent && plan.sample(0, x, y) == *c.transparent;
        ASSERT_EQ(transparentPixels > 0, c.transparent.has_value());

        tool_test::ScratchDir scratch;
        const std::string png = scratch.file("picture.png");
        ASSERT_EQ(RunTool({"convert", input, png}).exitCode, 0);
        tool_test::PngHeader header;
        ASSERT_TRUE(tool_test::ReadPngHeader(png, header));
        if (c.transparent) {
            ASSERT_EQ(header.paletteAlphas.size(), *c.transparent + 1);
            EXPECT_EQ(header.paletteAlphas.back(), 0);
        } else {
            EXPECT_TRUE(header.paletteAlphas.empty());
        }

        const std::string pam = scratch.file("picture.pam");
        ASSERT_EQ(RunTool({"convert", input, pam}).exitCode, 0);
        const std::string text = ReadText(pam);
        const std::string end = "ENDHDR\n";
        const std::size_t body = text.find(end) + end.size();
        const unsigned depth = c.transparent ? 4 : 3;
        EXPECT_NE(text.find(c.transparent ? "TUPLTYPE RGB_ALPHA\n" : "TUPLTYPE RGB\n"), std::string::npos) << text;
        ASSERT_EQ(text.size() - body, std::size_t{plan.width} * plan.height * depth);
        if (c.transparent) {
            std::size_t clear = 0;
            for (std::size_t at = body + 3; at < text.size(); at += 4)
                clear += text[at] == 0;
            EXPECT_EQ(clear, transparentPixels);
        }
    }
}

// A picture of 3 colour and 54 alpha channels converts to its colours, and
// its warning says how many channels were dropped.
TEST(AlphaChannels, FiftyFourDroppedWithAWarning)
{
    for (const char* file : {"rgb8_raw_57_channels.psd", "rgb8_packbits_57_channels.psd"}) {
        SCOPED_TRACE(file);
        const std::string input = testing_support::OwnCorpusPath(file);
        EXPECT_EQ(InfoValue(input, "channels"), "57");
        EXPECT_EQ(InfoValue(input, "extra channels"), "54");
        tool_test::ScratchDir scratch;
        const std::string png = scratch.file("picture.png");
        tool_test::RunResult run = RunTool({"convert", input, png});
        EXPECT_EQ(run.exitCode, 0);
        // One warning, whatever its words, and the count of dropped channels in it.
        const std::string warning = "tolvane: " + input + ": warning: ";
        EXPECT_EQ(run.err.rfind(warning, 0), 0u) << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
        EXPECT_NE(run.err.find("54 alpha"), std::string::npos) << run.err;
        tool_test::RgbImage image;
        ASSERT_TRUE(tool_test::ReadPngAsRgb(png, image));
        EXPECT_EQ(image.rgb, psd::ExpectedRgb(OwnFile(file).plan));
    }
}

}   // namespace
