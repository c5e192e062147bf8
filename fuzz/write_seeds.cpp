// Writes small fixtures of every kind the class reads into a folder, as seeds
// for psd_load_fuzzer: write_seeds DIR
#include "decode/psd_kinds.h"
#include "support/psd_writer.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The name ends up in the file name, seed_NAME.psd, so it has to differ from seed to seed: of two
// that share one, main keeps only the later file.
struct Seed {
    std::string name;
    psd::PsdPlan plan;
};

// The default width of 13 is not a multiple of 8, so a 1-bit row takes two bytes and uses 13 of
// their 16 bits.
psd::PsdPlan Plan(uint16_t mode, uint16_t depth, uint16_t compression, uint32_t width = 13, uint32_t height = 9)
{
    return psd::MakePlan(mode, depth, compression, width, height);
}

// One seed of every kind in the class's table, named as gray16_rle.
std::vector<Seed> Seeds()
{
    std::vector<Seed> seeds;
    ULONG count = 0;
    const struct PsdKind* kinds = PsdKinds(&count);
    for (ULONG i = 0; i < count; i++) {
        const PsdKind& kind = kinds[i];
        static const char* const modes[] = {"bitmap", "gray", "indexed", "rgb", "cmyk"};
        // A mode past the end of the list is named by its number, so 7 would give mode7 and modes
        // is not read out of range.
        std::string name =
            kind.colorMode < std::size(modes) ? modes[kind.colorMode] : "mode" + std::to_string(kind.colorMode);
        // Depths 8 and 1 are left out of the name: gray at 16 bits with PackBits becomes
        // gray16_rle, at 8 bits gray_rle.
        if (kind.depth != 8 && kind.depth != 1)
            name += std::to_string(kind.depth);
        name += kind.compression == PSD_COMPRESSION_PACKBITS ? "_rle" : "_raw";
        seeds.push_back({name, Plan(kind.colorMode, kind.depth, kind.compression)});
    }
    Seed indexedResources{"indexed_resources", Plan(psd::kIndexed, 8, psd::kPackBits)};
    indexedResources.plan.resources = {psd::ColorCountResource(200), psd::TransparentResource(5)};
    psd::Resource other;
    other.id = PSD_RESOURCE_RESOLUTION;
    // Five bytes is an odd length, which the format pads to an even one.
    other.data = {0, 1, 2, 3, 4};
    other.name = "res";
    indexedResources.plan.resources.push_back(other);
    seeds.push_back(indexedResources);
    Seed rgba{"rgba_rle_layers", Plan(psd::kRgb, 8, psd::kPackBits)};
    rgba.plan.channels = 4;
    rgba.plan.layerSection = {0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0};
    seeds.push_back(rgba);
    return seeds;
}

}   // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    std::filesystem::path dir(argv[1]);
    std::filesystem::create_directories(dir);
    for (const Seed& seed : Seeds()) {
        psd::Bytes bytes = psd::BuildPsd(seed.plan);
        // Binary mode matters where text mode would translate bytes that look like line ends.
        std::ofstream out(dir / (std::string("seed_") + seed.name + ".psd"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    return 0;
}
