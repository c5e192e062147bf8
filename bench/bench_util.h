// Shared by the whole-load drivers: the command line, per-iteration timing,
// the peak-memory probe and the picture checksum that the script compares.
#ifndef BENCH_BENCH_UTIL_H
#define BENCH_BENCH_UTIL_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <climits>
#include <fstream>
#include <malloc.h>
#include <string>
#include <sys/resource.h>

namespace bench {

struct DriverArgs {
    std::string path;
    int iterations = 5;
    bool memory = false;   // one load in this fresh process, print its peak memory
    bool once = false;     // one load and nothing else: the whole process is the measure
    bool fresh = false;    // fresh memory every load instead of memory kept between loads
};

// DRIVER FILE [--iterations N | --memory | --once] [--fresh]
inline DriverArgs ParseDriverArgs(int argc, char** argv)
{
    DriverArgs args;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--iterations" && i + 1 < argc)
            args.iterations = std::atoi(argv[++i]);
        else if (a == "--memory")
            args.memory = true;
        else if (a == "--once")
            args.once = true;
        else if (a == "--fresh")
            args.fresh = true;
        else if (args.path.empty())
            args.path = a;
        else
            args.path.clear(), i = argc;
    }
    if (args.path.empty() || args.iterations < 1) {
        std::fprintf(stderr, "usage: %s FILE [--iterations N | --memory | --once] [--fresh]\n", argv[0]);
        std::exit(2);
    }
    return args;
}

inline double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A field of /proc/self/status in bytes (VmRSS, VmHWM).
inline long long StatusBytes(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, n, field) == 0 && line[n] == ':')
            return std::atoll(line.c_str() + n + 1) * 1024;
    return -1;
}

// Resets VmHWM to the current resident size, so that the next reading is the
// peak of what follows only.
inline void ResetPeakResident()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

inline uint32_t Crc32(const uint8_t* data, size_t n, uint32_t crc = 0)
{
    static uint32_t table[256];
    if (!table[1])
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            for (int k = 0; k < 8; k++)
                c = c & 1 ? 0xEDB88320U ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
    crc = ~crc;
    for (size_t i = 0; i < n; i++)
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// The same memory for every driver of a pass. Kept: what a load frees stays
// in the C library's heap for the next one (no mappings of their own for
// large blocks, no trimming), as the stand-in's lean form keeps its large
// blocks. Fresh: every block of 1 MiB or more is a new mapping, so every load
// pays the first touch of its pages (glibc would otherwise raise that
// threshold after the first free and keep blocks up to 32 MiB).
inline void ChooseMemory(bool fresh)
{
    if (fresh) {
        mallopt(M_MMAP_THRESHOLD, 1 << 20);
    } else {
        mallopt(M_MMAP_MAX, 0);
        mallopt(M_TRIM_THRESHOLD, INT_MAX);
    }
}

// Which memory a driver ran on, the first line it prints: "kept" (memory
// kept between loads), or "fresh" (fresh pages every load); and how.
inline void PrintMemoryForm(bool fresh, const char* how)
{
    std::printf("form %s %s\n", fresh ? "fresh" : "kept", how);
}

// The lines the script reads.
inline void PrintPicture(int width, int height, int bytesPerPixel, uint32_t crc)
{
    std::printf("picture %dx%d bpp %d crc %08x\n", width, height, bytesPerPixel, unsigned(crc));
}

// Where a load's time went: user and system CPU of every thread of the
// process (the file system handler included), and minor page faults.
struct Usage {
    double user = 0, system = 0;
    long faults = 0;
};
inline Usage GetUsage()
{
    struct rusage u = {};
    getrusage(RUSAGE_SELF, &u);
    return {double(u.ru_utime.tv_sec) + u.ru_utime.tv_usec * 1e-6,
            double(u.ru_stime.tv_sec) + u.ru_stime.tv_usec * 1e-6, u.ru_minflt};
}

// Times one load, the caller's function, and prints its line.
template <typename F>
inline bool TimeIteration(F&& load)
{
    const Usage before = GetUsage();
    const double start = Now();
    const bool ok = load();
    const double seconds = Now() - start;
    const Usage after = GetUsage();
    if (ok)
        std::printf("time %.6f user %.6f sys %.6f faults %ld\n", seconds, after.user - before.user,
                    after.system - before.system, after.faults - before.faults);
    return ok;
}
inline void PrintMemory(long long baseline, long long peak, long long pictureBytes)
{
    std::printf("memory baseline %lld peak %lld picture %lld beyond %lld\n", baseline, peak, pictureBytes,
                peak - baseline - pictureBytes);
}

}   // namespace bench

#endif
