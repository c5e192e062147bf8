// What `convert` writes for each output format and colour mode, on small
// fixtures whose pictures are known.
#include "tool_runner.h"

#include "support/paths.h"
#include "support/psd_writer.h"

#include <gtest/gtest.h>

#include <png.h>

namespace {

using tool_test::RunTool;

std::string ReadText(const std::string& path)
{
    std::vector<unsigned char> bytes = testing_support::ReadWholeFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// Both strings are filled from iterator ranges, so zero samples do not cut them short and a whole
// file can be compared with one ==.
std::string Netpbm(const std::string& header, const std::vector<uint8_t>& samples)
{
    return header + std::string(samples.begin(), samples.end());
}

// 5 x 3, odd so that nothing lines up by accident.
psd::PsdPlan Fixture(uint16_t mode, uint16_t depth = 8)
{
    psd::PsdPlan plan;
    plan.mode = mode;
    plan.depth = depth;
    plan.width = 5;
    plan.height = 3;
    // 16-bit samples are stored raw, others with PackBits. The Info test puts "PackBits" into each
    // wanted report, which holds because its fixtures are 8 or 1 bit deep.
    plan.compression = depth == 16 ? psd::kRaw : psd::kPackBits;
    return plan;
}

// Indexed with 6 colours, colour 3 transparent, every index used.
psd::PsdPlan TransparentIndexed()
{
    psd::PsdPlan plan = Fixture(psd::kIndexed);
    plan.resources = {psd::ColorCountResource(6), psd::TransparentResource(3)};
    // The index is the pixel's row-major number modulo 6, so colour 3 falls on pixels 3 (x 3, y 0)
    // and 9 (x 4, y 1). ConvertPam repeats this formula to find the clear pixels, so the two must
    // change together.
    plan.sample = [](uint32_t, uint32_t x, uint32_t y) { return (x + y * 5) % 6; };
    return plan;
}

// Takes the first byte of each RGB triple, which stands for the pixel only while red, green and
// blue are equal, so it suits grey and black-and-white plans. The fixture's 45 RGB bytes become
// 15.
std::vector<uint8_t> Greys(const psd::PsdPlan& plan)
{
    std::vector<uint8_t> rgb = psd::ExpectedRgb(plan), grey;
    for (std::size_t i = 0; i < rgb.size(); i += 3)
        grey.push_back(rgb[i]);
    return grey;
}

struct PngCase {
    const char* what;
    psd::PsdPlan plan;
    std::vector<std::string> options;
    int colorType;
    int bitDepth = 8;
};

TEST(ConvertPng, ColourTypeAndPixelsPerMode)
{
    // Both 16-bit cases leave bitDepth at 8, so the PNG is expected to be reduced to 8 bits per
    // sample. Grayscale becomes a palette picture when --super-version is 43, while its pixels
    // must stay the same.
    const PngCase cases[] = {
        {"RGB", Fixture(psd::kRgb), {}, PNG_COLOR_TYPE_RGB},
        {"RGB 16", Fixture(psd::kRgb, 16), {}, PNG_COLOR_TYPE_RGB},
        {"CMYK", Fixture(psd::kCmyk), {}, PNG_COLOR_TYPE_RGB},
        {"Grayscale", Fixture(psd::kGrayscale), {}, PNG_COLOR_TYPE_GRAY},
        {"Grayscale 16", Fixture(psd::kGrayscale, 16), {}, PNG_COLOR_TYPE_GRAY},
        {"Grayscale on superclass 43", Fixture(psd::kGrayscale), {"--super-version", "43"}, PNG_COLOR_TYPE_PALETTE},
        {"Indexed", Fixture(psd::kIndexed), {}, PNG_COLOR_TYPE_PALETTE},
        {"Bitmap, at 1 bit", Fixture(psd::kBitmap, 1), {}, PNG_COLOR_TYPE_PALETTE, 1},
        {"Indexed, transparent colour", TransparentIndexed(), {}, PNG_COLOR_TYPE_PALETTE},
    };
    for (const PngCase& c : cases) {
        testing_support::TempFile input(psd::BuildPsd(c.plan));
        // A new folder for each case, so a PNG left by the previous case cannot pass for this
        // one's.
        tool_test::ScratchDir scratch;
        std::string output = scratch.file("out.PNG");   // extensions ignore case
        std::vector<std::string> args{"convert"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {input.path(), output});
        tool_test::RunResult run = RunTool(args);
        ASSERT_EQ(run.exitCode, 0) << c.what << ": " << run.err;

        tool_test::PngHeader header;
        ASSERT_TRUE(tool_test::ReadPngHeader(output, header)) << c.what;
        EXPECT_EQ(header.colorType, c.colorType) << c.what;
        EXPECT_EQ(header.bitDepth, c.bitDepth) << c.what;
        tool_test::RgbImage image;
        ASSERT_TRUE(tool_test::ReadPngAsRgb(output, image)) << c.what;
        EXPECT_EQ(image.width, 5u);
        EXPECT_EQ(image.height, 3u);
        // ReadPngAsRgb drops alpha, so the transparent case is compared by its palette colours,
        // clear pixels included.
        EXPECT_EQ(image.rgb, psd::ExpectedRgb(c.plan)) << c.what;
    }
}

TEST(ConvertPng, TransparentColourBecomesTrns)
{
    testing_support::TempFile input(psd::BuildPsd(TransparentIndexed()));
    tool_test::ScratchDir scratch;
    std::string output = scratch.file("out.png");
    ASSERT_EQ(RunTool({"convert", input.path(), output}).exitCode, 0);
    tool_test::PngHeader header;
    ASSERT_TRUE(tool_test::ReadPngHeader(output, header));
    EXPECT_EQ(header.paletteSize, 6);
    // tRNS lists alphas from index 0 and may stop early, which leaves the later colours opaque.
    // Colour 3 needs four entries, 0 to 3; colours 4 and 5 get none.
    EXPECT_EQ(header.paletteAlphas, (std::vector<uint8_t>{255, 255, 255, 0}));

    auto info = tool_test::ParseInfo(RunTool({"info", input.path()}).out);
    // The report is read by position: width, height, depth, format, colors, transparent, dither.
    // Seven lines make the indices 3 to 5 below valid.
    ASSERT_GE(info.size(), 7u);
    EXPECT_EQ(info[3].second, "colour table");
    EXPECT_EQ(info[4].second, "6");
    EXPECT_EQ(info[5].second, "3");

    // Without a transparent colour there is no tRNS.
    testing_support::TempFile opaque(psd::BuildPsd(Fixture(psd::kIndexed)));
    ASSERT_EQ(RunTool({"convert", opaque.path(), output}).exitCode, 0);
    // ReadPngHeader leaves paletteAlphas alone when the file has no tRNS, so without this reset
    // the four alphas of the first picture would still be there.
    header = {};
    ASSERT_TRUE(tool_test::ReadPngHeader(output, header));
    EXPECT_TRUE(header.paletteAlphas.empty());
}

TEST(ConvertPpm, AlwaysRgb)
{
    for (const psd::PsdPlan& plan : {Fixture(psd::kRgb), Fixture(psd::kGrayscale), Fixture(psd::kIndexed),
                                     Fixture(psd::kBitmap, 1), TransparentIndexed()}) {
        testing_support::TempFile input(psd::BuildPsd(plan));
        tool_test::ScratchDir scratch;
        std::string output = scratch.file("out.ppm");
        ASSERT_EQ(RunTool({"convert", input.path(), output}).exitCode, 0) << "mode " << plan.mode;
        // The comparison covers the whole file: the exact header, then 5 x 3 x 3 = 45 sample bytes
        // and nothing after them. The transparent fixture keeps its colours and loses its
        // transparency.
        EXPECT_EQ(ReadText(output), Netpbm("P6\n5 3\n255\n", psd::ExpectedRgb(plan))) << "mode " << plan.mode;
    }
}

TEST(ConvertPgm, GreyPicturesOnly)
{
    tool_test::ScratchDir scratch;
    std::string output = scratch.file("out.pgm");
    struct Case {
        psd::PsdPlan plan;
        std::vector<std::string> options;
    };
    // The second case is the one that ConvertPng gets back as a palette PNG; its colours are still
    // grey, so it is accepted here.
    for (const Case& c : {Case{Fixture(psd::kGrayscale), {}}, Case{Fixture(psd::kGrayscale), {"--super-version", "43"}},
                          Case{Fixture(psd::kBitmap, 1), {}}}) {
        testing_support::TempFile input(psd::BuildPsd(c.plan));
        std::vector<std::string> args{"convert"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {input.path(), output});
        tool_test::RunResult run = RunTool(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(ReadText(output), Netpbm("P5\n5 3\n255\n", Greys(c.plan))) << "mode " << c.plan.mode;
    }

    // The accepted cases left a file at this path. It has to go, or the check that a refused
    // conversion leaves no output would find it.
    std::filesystem::remove(output);
    for (const psd::PsdPlan& plan : {Fixture(psd::kRgb), Fixture(psd::kIndexed)}) {
        testing_support::TempFile input(psd::BuildPsd(plan));
        tool_test::RunResult run = RunTool({"convert", input.path(), output});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err.rfind("tolvane: " + output + ": a PGM file holds grey pictures only", 0), 0u) << run.err;
        EXPECT_FALSE(std::filesystem::exists(output));
    }
}

TEST(ConvertPam, NaturalTupleType)
{
    struct Case {
        psd::PsdPlan plan;
        std::string header;
    };
    std::vector<uint8_t> rgba;
    {
        psd::PsdPlan plan = TransparentIndexed();
        std::vector<uint8_t> rgb = psd::ExpectedRgb(plan);
        // 15 is 5 x 3, and i is the row-major number that TransparentIndexed takes modulo 6, so
        // pixels 3 and 9 get alpha 0. Their colour bytes must stay those of the palette, not be
        // cleared.
        for (uint32_t i = 0; i < 15; ++i) {
            rgba.insert(rgba.end(), rgb.begin() + i * 3, rgb.begin() + i * 3 + 3);
            rgba.push_back(i % 6 == 3 ? 0 : 255);
        }
    }
    const std::string head = "P7\nWIDTH 5\nHEIGHT 3\n";
    tool_test::ScratchDir scratch;
    std::string output = scratch.file("out.pam");
    // gtest's ASSERT macros need a function that returns void, so the exit code is checked with
    // EXPECT and the file is read either way. Each call writes over the previous output.
    auto convert = [&](const psd::PsdPlan& plan) {
        testing_support::TempFile input(psd::BuildPsd(plan));
        tool_test::RunResult run = RunTool({"convert", input.path(), output});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return ReadText(output);
    };
    EXPECT_EQ(convert(Fixture(psd::kRgb)),
              Netpbm(head + "DEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n", psd::ExpectedRgb(Fixture(psd::kRgb))));
    EXPECT_EQ(convert(Fixture(psd::kIndexed)),
              Netpbm(head + "DEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n", psd::ExpectedRgb(Fixture(psd::kIndexed))));
    EXPECT_EQ(convert(Fixture(psd::kGrayscale)),
              Netpbm(head + "DEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n", Greys(Fixture(psd::kGrayscale))));
    EXPECT_EQ(convert(TransparentIndexed()), Netpbm(head + "DEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", rgba));
}

}   // namespace

namespace {

// Every line of `info`, in order, for each colour mode.
TEST(Info, LinesPerMode)
{
    struct Case {
        const char* what;
        psd::PsdPlan plan;
        std::vector<std::string> options;
        std::string report;
    };
    const std::string size = "width: 5\nheight: 3\n";
    // The second half of a report describes the file as stored, the lines before it the picture as
    // loaded. The two differ for CMYK: 4 channels in the file, 24-bit RGB in the picture.
    auto file = [](const char* mode, int bits, int channels) {
        return std::string("mode: ") + mode + "\nbits: " + std::to_string(bits) +
            "\ncompression: PackBits\nchannels: " + std::to_string(channels) +
            "\nextra channels: 0\nlayers: 0\nmerged: yes\nresolution: none\nicc profile: none\nrows: 3\n";
    };
    const Case cases[] = {
        {"RGB",
         Fixture(psd::kRgb),
         {},
         size + "depth: 24\nformat: RGB\ncolors: 0\ntransparent: none\ndither: unset\n" + file("RGB", 8, 3)},
        {"CMYK",
         Fixture(psd::kCmyk),
         {},
         size + "depth: 24\nformat: RGB\ncolors: 0\ntransparent: none\ndither: unset\n" + file("CMYK", 8, 4)},
        {"Grayscale",
         Fixture(psd::kGrayscale),
         {},
         size + "depth: 8\nformat: grey\ncolors: 0\ntransparent: none\ndither: unset\n" + file("Grayscale", 8, 1)},
        {"Grayscale, 43",
         Fixture(psd::kGrayscale),
         {"--super-version", "43"},
         size + "depth: 8\nformat: colour table\ncolors: 256\ntransparent: none\ndither: unset\n" + file("Grayscale", 8, 1)},
        {"Indexed",
         Fixture(psd::kIndexed),
         {},
         size + "depth: 8\nformat: colour table\ncolors: 256\ntransparent: none\ndither: unset\n" + file("Indexed", 8, 1)},
        {"Indexed, 6 colours, 3 transparent",
         TransparentIndexed(),
         {"--screen", "16", "--dither", "2"},
         size + "depth: 8\nformat: colour table\ncolors: 6\ntransparent: 3\ndither: 2\n" + file("Indexed", 8, 1)},
        {"Bitmap",
         Fixture(psd::kBitmap, 1),
         {},
         size + "depth: 1\nformat: colour table\ncolors: 2\ntransparent: none\ndither: unset\n" + file("Bitmap", 1, 1)},
    };
    for (const Case& c : cases) {
        testing_support::TempFile input(psd::BuildPsd(c.plan));
        std::vector<std::string> args{"info"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(input.path());
        tool_test::RunResult run = RunTool(args);
        EXPECT_EQ(run.exitCode, 0) << c.what << ": " << run.err;
        // Equality on the whole output also catches an added, missing or reordered line. EXPECT
        // lets the remaining modes run after a mismatch.
        EXPECT_EQ(run.out, c.report) << c.what;
    }
}

}   // namespace
