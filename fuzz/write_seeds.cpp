// Writes small fixtures of every mode the class reads into a folder, as seeds
// for psd_load_fuzzer: write_seeds DIR
#include "support/psd_writer.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Seed {
    const char* name;
    psd::PsdPlan plan;
};

psd::PsdPlan Plan(uint16_t mode, uint16_t depth, uint16_t compression, uint32_t width = 13, uint32_t height = 9)
{
    return psd::MakePlan(mode, depth, compression, width, height);
}

std::vector<Seed> Seeds()
{
    std::vector<Seed> seeds = {
        {"bitmap_raw", Plan(psd::kBitmap, 1, psd::kRaw)},
        {"bitmap_rle", Plan(psd::kBitmap, 1, psd::kPackBits)},
        {"gray_raw", Plan(psd::kGrayscale, 8, psd::kRaw)},
        {"gray_rle", Plan(psd::kGrayscale, 8, psd::kPackBits)},
        {"gray16_raw", Plan(psd::kGrayscale, 16, psd::kRaw)},
        {"indexed_raw", Plan(psd::kIndexed, 8, psd::kRaw)},
        {"indexed_rle", Plan(psd::kIndexed, 8, psd::kPackBits)},
        {"rgb_raw", Plan(psd::kRgb, 8, psd::kRaw)},
        {"rgb_rle", Plan(psd::kRgb, 8, psd::kPackBits)},
        {"rgb16_raw", Plan(psd::kRgb, 16, psd::kRaw)},
        {"cmyk_raw", Plan(psd::kCmyk, 8, psd::kRaw)},
        {"cmyk_rle", Plan(psd::kCmyk, 8, psd::kPackBits)},
    };
    Seed indexedResources{"indexed_resources", Plan(psd::kIndexed, 8, psd::kPackBits)};
    indexedResources.plan.resources = {psd::ColorCountResource(200), psd::TransparentResource(5)};
    psd::Resource other;
    other.id = 1005;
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
        std::ofstream out(dir / (std::string("seed_") + seed.name + ".psd"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    return 0;
}
