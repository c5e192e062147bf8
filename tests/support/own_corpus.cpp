#include "own_corpus.h"

#include "platform/datatypes.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace testing_support {

namespace {

constexpr LONG kRefused = 2006;   // the class's error for a file it cannot show

psd::PsdPlan Plan(uint16_t mode, uint16_t depth, uint16_t compression, uint32_t width = 13, uint32_t height = 9)
{
    return psd::MakePlan(mode, depth, compression, width, height);
}

psd::PsdPlan WithChannels(psd::PsdPlan plan, uint16_t channels)
{
    plan.channels = channels;
    return plan;
}

// A file cut inside the stored rows of one channel.
psd::PsdPlan CutInside(psd::PsdPlan plan, uint32_t channel, uint32_t row)
{
    psd::PsdLayout layout;
    psd::BuildPsd(plan, &layout);
    plan.truncateAt = layout.rowOffsets.at(channel * plan.height + row) + 1;
    return plan;
}

uint32_t UsedChannels(const psd::PsdPlan& plan)
{
    return plan.mode == psd::kRgb ? 3 : plan.mode == psd::kCmyk ? 4 : 1;
}

// Rows go to the superclass in strips of 4 once the last channel's rows of
// the strip are whole; the channels before it are read whole first.
uint32_t DeliveredRows(const psd::PsdPlan& plan)
{
    if (!plan.truncateAt)
        return plan.height;
    psd::PsdLayout layout;
    psd::BuildPsd(plan, &layout);
    const uint32_t last = UsedChannels(plan) - 1;
    auto rowEnd = [&](uint32_t c, uint32_t y) {
        std::size_t next = c * plan.height + y + 1;
        return next < layout.rowOffsets.size() ? layout.rowOffsets[next] : layout.size;
    };
    for (uint32_t c = 0; c < last; c++)
        if (rowEnd(c, plan.height - 1) > *plan.truncateAt)
            return 0;
    uint32_t whole = 0;
    while (whole < plan.height && rowEnd(last, whole) <= *plan.truncateAt)
        whole++;
    return whole == plan.height ? whole : whole / 4 * 4;
}

std::optional<uint16_t> ResourceValue(const psd::PsdPlan& plan, uint16_t id)
{
    for (const psd::Resource& r : plan.resources)
        if (r.id == id && r.data.size() == 2)
            return static_cast<uint16_t>(r.data[0] << 8 | r.data[1]);
    return std::nullopt;
}

}   // namespace

std::vector<OwnCorpusFile> OwnCorpusFiles()
{
    using namespace psd;
    std::vector<OwnCorpusFile> files = {
        // Every accepted mode, depth and compression; odd widths for Bitmap
        // and PackBits, so that rows end inside a byte or a run.
        {"bitmap1_raw", Plan(kBitmap, 1, kRaw)},
        {"bitmap1_packbits", Plan(kBitmap, 1, kPackBits, 21, 7)},
        {"gray8_raw", Plan(kGrayscale, 8, kRaw)},
        {"gray8_packbits", Plan(kGrayscale, 8, kPackBits, 37, 6)},
        {"gray16_raw", Plan(kGrayscale, 16, kRaw, 11, 5)},
        {"indexed8_raw", Plan(kIndexed, 8, kRaw)},
        {"indexed8_packbits", Plan(kIndexed, 8, kPackBits, 19, 7)},
        {"rgb8_raw", Plan(kRgb, 8, kRaw)},
        {"rgb8_packbits", Plan(kRgb, 8, kPackBits, 37, 23)},
        {"rgb16_raw", Plan(kRgb, 16, kRaw, 9, 7)},
        {"cmyk8_raw", Plan(kCmyk, 8, kRaw)},
        {"cmyk8_packbits", Plan(kCmyk, 8, kPackBits, 15, 8)},
        // The refused kinds.
        {"gray16_packbits", Plan(kGrayscale, 16, kPackBits), kRefused},
        {"rgb16_packbits", Plan(kRgb, 16, kPackBits), kRefused},
        {"cmyk16_raw", Plan(kCmyk, 16, kRaw), kRefused},
        {"indexed16_raw", Plan(kIndexed, 16, kRaw), kRefused},
        {"gray1_raw", Plan(kGrayscale, 1, kRaw), kRefused},
        {"rgb32_raw", Plan(kRgb, 32, kRaw), kRefused},
        {"multichannel8_raw", WithChannels(Plan(7, 8, kRaw), 2), kRefused},
        {"duotone8_raw", WithChannels(Plan(8, 8, kRaw), 1), kRefused},
        {"lab8_raw", WithChannels(Plan(9, 8, kRaw), 3), kRefused},
    };

    OwnCorpusFile zip{"rgb8_zip", Plan(kRgb, 8, kRaw), kRefused};
    zip.plan.compressionWord = 2;
    files.push_back(zip);

    // Indexed with its colour count and transparent colour among other
    // resources; its samples stay below the count.
    OwnCorpusFile indexed{"indexed8_count_transparent", Plan(kIndexed, 8, kPackBits, 17, 9)};
    indexed.plan.resources = {ResolutionResource(72), ColorCountResource(200), TransparentResource(5)};
    indexed.plan.sample = [](uint32_t, uint32_t x, uint32_t y) { return (x * 23 + y * 41) % 200; };
    files.push_back(indexed);

    // A picture as Photoshop saves one: resources of their real shapes (one
    // named, one of odd size, a colour profile), two layers and the merged
    // picture, whose samples do not compress.
    OwnCorpusFile layered{"rgb8_packbits_layers", Plan(kRgb, 8, kPackBits, 64, 48)};
    layered.plan.sample = [](uint32_t c, uint32_t x, uint32_t y) {
        uint32_t h = ((c * 64 + y) * 64 + x) * 0x9E3779B1u;
        h = (h ^ (h >> 16)) * 0x85EBCA6Bu;
        h = (h ^ (h >> 13)) * 0xC2B2AE35u;
        return (h ^ (h >> 16)) & 0xFF;
    };
    Resource caption;
    caption.id = 1028;
    caption.name = "caption";
    caption.data = {0x1C, 0x02, 0x78, 0x00, 0x03, 'T', 'o', 'l'};
    caption.data.resize(9, 'v');
    layered.plan.resources = {ResolutionResource(96), caption, IccProfileResource(kOwnProfileSize),
                              VersionInfoResource(true)};
    Layer background{0, 0, 48, 64, {0, 1, 2}, "Background"};
    Layer patch{4, 6, 12, 20, {-1, 0, 1, 2}, "patch"};
    layered.plan.layerSection = LayerAndMaskSection({background, patch});
    files.push_back(layered);

    // An alpha channel after the colours, and a layer whose first alpha is
    // the merged transparency (a negative count).
    OwnCorpusFile alpha{"rgba8_packbits", Plan(kRgb, 8, kPackBits, 16, 8)};
    alpha.plan.channels = 4;
    alpha.plan.layerSection = LayerAndMaskSection({Layer{0, 0, 8, 16, {-1, 0, 1, 2}, "layer"}}, true);
    files.push_back(alpha);

    // Image data that ends early: inside the seventh row of a Grayscale file
    // (one strip arrives), and inside the green channel of an RGB file (none).
    files.push_back({"gray8_raw_cut", CutInside(Plan(kGrayscale, 8, kRaw, 13, 10), 0, 6)});
    files.push_back({"rgb8_packbits_cut", CutInside(Plan(kRgb, 8, kPackBits, 13, 9), 1, 4)});
    for (OwnCorpusFile& file : files)
        file.name += ".psd";
    return files;
}

CorpusExpectation OwnCorpusExpectation(const OwnCorpusFile& file)
{
    const psd::PsdPlan& plan = file.plan;
    CorpusExpectation row;
    row.name = file.name;
    row.corpus = &OwnCorpus();
    if (file.error != 0) {
        row.error = file.error;
        return row;
    }
    row.accept = true;
    row.width = plan.width;
    row.height = plan.height;
    row.rows = DeliveredRows(plan);
    switch (plan.mode) {
    case psd::kBitmap:
        row.format = "LUT8";
        row.pixelFormat = PBPAFMT_LUT8;
        row.colors = 2;
        break;
    case psd::kIndexed:
        row.format = "LUT8";
        row.pixelFormat = PBPAFMT_LUT8;
        row.colors = ResourceValue(plan, 1046).value_or(256);
        row.transparent = ResourceValue(plan, 1047);
        break;
    case psd::kGrayscale:
        row.format = "GREY8";
        row.pixelFormat = PBPAFMT_GREY8;
        break;
    default:
        row.format = "RGB";
        row.pixelFormat = PBPAFMT_RGB;
        break;
    }
    return row;
}

psd::Bytes OwnCorpusPicture(const OwnCorpusFile& file, const CorpusExpectation& row)
{
    psd::Bytes rgb = psd::ExpectedRgb(file.plan);
    std::fill(rgb.begin() + std::size_t{row.width} * 3 * row.rows, rgb.end(), 0);
    return rgb;
}

void WriteOwnCorpus(const std::string& dir)
{
    auto write = [](const std::filesystem::path& path, const std::string& header, const psd::Bytes& bytes) {
        std::ofstream out(path, std::ios::binary);
        out << header;
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out)
            throw std::runtime_error("cannot write " + path.string());
    };
    std::filesystem::create_directories(std::filesystem::path(dir) / "expected");
    std::string table = std::string(kCorpusColumns) + "\n";
    for (const OwnCorpusFile& file : OwnCorpusFiles()) {
        CorpusExpectation row = OwnCorpusExpectation(file);
        const std::string stem = file.name.substr(0, file.name.rfind('.'));
        write(std::filesystem::path(dir) / file.name, "", psd::BuildPsd(file.plan));
        if (row.accept) {
            write(std::filesystem::path(dir) / "expected" / (stem + ".ppm"),
                  "P6\n" + std::to_string(row.width) + " " + std::to_string(row.height) + "\n255\n",
                  OwnCorpusPicture(file, row));
        }
        table += CorpusLine(row) + "\n";
    }
    std::ofstream out(std::filesystem::path(dir) / "expected.tsv");
    out << table;
    if (!out)
        throw std::runtime_error("cannot write " + dir + "/expected.tsv");
}

}   // namespace testing_support
