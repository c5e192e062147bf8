/*
 * Estimates what a load needs and holds loads back until they fit. JobLimit counts the running
 * loads and their bytes under one lock, so Finish must get the same need as its Start.
 */
#include "tools/jobs.h"

#include "decode/psd_kinds.h"
#include "platform/datatypes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace tool {

std::uint64_t LoadNeed(const FileFacts& facts)
{
    constexpr std::uint64_t kLoadBuffers = 4u << 20;
    const PsdModeFacts* mode = FindModeFacts(facts.mode);
    bool rgb = mode && mode->pixelFormat == PBPAFMT_RGB;
    // An RGB picture of 1,000,000 pixels needs 6,000,000 bytes and the buffers; an unknown mode
    // counts one byte a pixel.
    return 2 * facts.Pixels() * (rgb ? 3 : 1) + kLoadBuffers;
}

std::uint64_t DefaultMemoryBudget(unsigned cores)
{
    constexpr std::uint64_t kPerCore = 32u << 20;
    std::uint64_t available = 0;
    if (std::FILE* info = std::fopen("/proc/meminfo", "r")) {
        char line[256];
        unsigned long long kib = 0;
        while (std::fgets(line, sizeof line, info))
            if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1)
                available = std::uint64_t(kib) << 10;
        std::fclose(info);
    }
    std::uint64_t budget = std::uint64_t(cores) * kPerCore;
    // Zero means no figure was read, so the cores alone decide.
    return available ? std::min(budget, available / 4) : budget;
}

JobLimit::JobLimit(unsigned most, std::uint64_t budget)
    : most_(std::max(most, 1u))
    , budget_(budget)
{
}

void JobLimit::Start(std::uint64_t need)
{
    std::unique_lock guard(lock_);
    freed_.wait(guard, [&] {
        // The first test lets a file larger than the whole budget run alone; otherwise it would
        // wait for ever.
        return running_ == 0 || (running_ < most_ && (budget_ == 0 || held_ + need <= budget_));
    });
    ++running_;
    held_ += need;
}

void JobLimit::Finish(std::uint64_t need)
{
    {
        std::lock_guard guard(lock_);
        --running_;
        held_ -= need;
    }
    // Wakes every waiter, since their needs differ and a single one woken might still not fit.
    freed_.notify_all();
}

unsigned JobLimit::running() const
{
    std::lock_guard guard(lock_);
    return running_;
}

}   // namespace tool
