// Loads a PSD N times with stb_image, the way an application would read its
// composite picture with it: stbi_load to stbi_image_free. With --once, one
// load and nothing else, for the whole-process comparison.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PSD
#include <stb/stb_image.h>

#include "bench/bench_util.h"

#include <vector>

int main(int argc, char** argv)
{
    const bench::DriverArgs args = bench::ParseDriverArgs(argc, argv);
    int w = 0, h = 0, n = 0;
    if (args.once) {
        stbi_uc* pixels = stbi_load(args.path.c_str(), &w, &h, &n, 0);
        stbi_image_free(pixels);
        return pixels ? 0 : 1;
    }
    if (args.memory) {
        const long long baseline = bench::StatusBytes("VmRSS");
        bench::ResetPeakResident();
        stbi_uc* pixels = stbi_load(args.path.c_str(), &w, &h, &n, 0);
        const long long peak = bench::StatusBytes("VmHWM");
        if (!pixels) {
            std::printf("unsupported %s\n", stbi_failure_reason());
            return 1;
        }
        stbi_image_free(pixels);
        bench::PrintMemory(baseline, peak, (long long)w * h * n);
        return 0;
    }
    bench::ChooseMemory(args.fresh);
    bench::PrintMemoryForm(args.fresh,
                           args.fresh ? "malloc: a new mapping for every large block" :
                                        "malloc: freed memory kept in the heap");
    // An untimed first load checks the picture (and warms the page cache).
    stbi_uc* pixels = stbi_load(args.path.c_str(), &w, &h, &n, 0);
    if (!pixels) {
        std::printf("unsupported %s\n", stbi_failure_reason());
        return 1;
    }
    // stb hands PSD pictures out as RGBA; the checksum covers what the
    // superclass holds: RGB triples.
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (size_t i = 0; i < size_t(w) * h; i++)
        for (int c = 0; c < 3; c++)
            rgb[3 * i + c] = pixels[size_t(n) * i + (n >= 3 ? c : 0)];
    stbi_image_free(pixels);
    bench::PrintPicture(w, h, 3, bench::Crc32(rgb.data(), rgb.size()));
    for (int i = 0; i < args.iterations; i++)
        bench::TimeIteration([&] {
            pixels = stbi_load(args.path.c_str(), &w, &h, &n, 0);
            stbi_image_free(pixels);
            return pixels != nullptr;
        });
    return 0;
}
