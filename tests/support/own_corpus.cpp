#include "own_corpus.h"

#include "decode/psd_kinds.h"
#include "platform/datatypes.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>

namespace testing_support {

namespace {

constexpr LONG kRefused = 2006;   // the class's error for a file it cannot show

psd::PsdPlan Plan(uint16_t mode, uint16_t depth, uint16_t compression, uint32_t width = 13, uint32_t height = 9)
{
    return psd::MakePlan(mode, depth, compression, width, height);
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

// A kind's file name: mode, depth and compression, as rgb16_raw.
std::string KindStem(uint16_t mode, uint16_t depth, uint16_t compression)
{
    static const char* const modes[] = {"bitmap", "gray",  "indexed",      "rgb",     "cmyk",
                                        nullptr,  nullptr, "multichannel", "duotone", "lab"};
    static const char* const compressions[] = {"raw", "packbits", "zip", "zip_prediction"};
    std::string stem = mode < std::size(modes) && modes[mode] ? modes[mode] : "mode" + std::to_string(mode);
    stem += std::to_string(depth) + "_";
    stem +=
        compression < std::size(compressions) ? compressions[compression] : "compression" + std::to_string(compression);
    return stem;
}

// The file of one kind: odd widths, so that Bitmap rows end inside a byte and
// PackBits rows inside a run, and PackBits tall enough for many groups of
// rows. The writer packs raw and PackBits; any other compression is raw rows
// behind its word, which is refused before they are read.
psd::PsdPlan KindPlan(uint16_t mode, uint16_t depth, uint16_t compression)
{
    if (compression == psd::kPackBits)
        return Plan(mode, depth, compression, 37, 23);
    psd::PsdPlan plan = Plan(mode, depth, psd::kRaw);
    plan.compressionWord = compression;
    return plan;
}

// Every kind of the class's table, and the kinds next to them that it
// refuses: each mode PSD defines that no kind has (at 8 bits, raw), each
// depth a read mode is not read at (raw), and each compression a read mode
// and depth is not read with. So a kind added to the table moves its file
// from one list to the other by itself.
std::vector<OwnCorpusFile> KindFiles()
{
    ULONG kindCount = 0, modeCount = 0, depthCount = 0, compressionCount = 0;
    const struct PsdKind* kinds = PsdKinds(&kindCount);
    const UWORD* modes = PsdModes(&modeCount);
    const UWORD* depths = PsdDepths(&depthCount);
    const UWORD* compressions = PsdCompressions(&compressionCount);
    auto read = [&](uint16_t mode, std::optional<uint16_t> depth, std::optional<uint16_t> compression) {
        for (ULONG i = 0; i < kindCount; i++)
            if (kinds[i].colorMode == mode && (!depth || kinds[i].depth == *depth) &&
                (!compression || kinds[i].compression == *compression))
                return true;
        return false;
    };
    std::vector<OwnCorpusFile> files;
    auto add = [&files](uint16_t mode, uint16_t depth, uint16_t compression, LONG error) {
        files.push_back({KindStem(mode, depth, compression), KindPlan(mode, depth, compression), error});
    };
    for (ULONG i = 0; i < kindCount; i++)
        add(kinds[i].colorMode, kinds[i].depth, kinds[i].compression, 0);
    for (ULONG m = 0; m < modeCount; m++) {
        if (!read(modes[m], std::nullopt, std::nullopt)) {
            add(modes[m], 8, psd::kRaw, kRefused);
            continue;
        }
        for (ULONG d = 0; d < depthCount; d++) {
            if (!read(modes[m], depths[d], std::nullopt)) {
                add(modes[m], depths[d], psd::kRaw, kRefused);
                continue;
            }
            for (ULONG c = 0; c < compressionCount; c++)
                if (!read(modes[m], depths[d], compressions[c]))
                    add(modes[m], depths[d], compressions[c], kRefused);
        }
    }
    return files;
}

}   // namespace

std::vector<OwnCorpusFile> OwnCorpusFiles()
{
    using namespace psd;
    std::vector<OwnCorpusFile> files = KindFiles();

    // Indexed with its colour count and transparent colour among other
    // resources; its samples stay below the count.
    OwnCorpusFile indexed{"indexed8_count_transparent", Plan(kIndexed, 8, kPackBits, 17, 9)};
    indexed.plan.resources = {ResolutionResource(72), ColorCountResource(200), TransparentResource(5)};
    indexed.plan.sample = [](uint32_t, uint32_t x, uint32_t y) { return (x * 23 + y * 41) % 200; };
    files.push_back(indexed);

    // Transparent indices at and beyond the colour count are none (Photoshop
    // writes 65535 for none); the last colour is one.
    struct Transparency {
        const char* name;
        std::optional<uint16_t> count;
        uint16_t index;
    };
    for (const Transparency& t :
         {Transparency{"indexed8_transparent_65535", std::nullopt, 0xFFFF},
          Transparency{"indexed8_transparent_256", std::nullopt, 256},
          Transparency{"indexed8_transparent_count", 200, 200}, Transparency{"indexed8_transparent_last", 200, 199}}) {
        OwnCorpusFile file{t.name, Plan(kIndexed, 8, kRaw, 15, 6)};
        if (t.count)
            file.plan.resources.push_back(ColorCountResource(*t.count));
        file.plan.resources.push_back(TransparentResource(t.index));
        const uint32_t colors = t.count.value_or(256);
        // Indices counting down from the last colour's.
        file.plan.sample = [colors](uint32_t, uint32_t x, uint32_t y) { return (colors - 1 - x - 15 * y) % colors; };
        files.push_back(file);
    }

    // As Photoshop saves a picture with 54 alpha channels: named in their
    // resource, stored after the colours, never read.
    for (uint16_t compression : {kRaw, kPackBits}) {
        OwnCorpusFile file{KindStem(kRgb, 8, compression) + "_57_channels", Plan(kRgb, 8, compression, 24, 11)};
        file.plan.channels = 57;
        std::vector<std::string> names;
        for (int i = 1; i <= 54; i++)
            names.push_back("Alpha " + std::to_string(i));
        file.plan.resources = {ResolutionResource(72), AlphaNamesResource(names)};
        files.push_back(file);
    }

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
        row.colors = ResourceValue(plan, PSD_RESOURCE_COLOR_COUNT).value_or(256);
        // An index that no colour has is no transparent colour.
        row.transparent = ResourceValue(plan, PSD_RESOURCE_TRANSPARENT);
        if (row.transparent && *row.transparent >= row.colors)
            row.transparent.reset();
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
