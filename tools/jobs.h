// How many files are loaded at once. -j N runs N; without it, as many as
// there are cores, while the pictures being loaded fit a memory budget:
// each file's need is known from its header before it is loaded, so a batch
// of large files neither swaps nor spreads the machine over so many files
// that the first one waits long for its output.
#ifndef TOOLS_JOBS_H
#define TOOLS_JOBS_H

#include "tools/psd_file.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tool {

// The memory a load of the file and its conversion hold at their peak: the
// picture as the class delivers it and as much again for the writer's rows
// and bands, and a little for the load's own buffers.
std::uint64_t LoadNeed(const FileFacts& facts);

// The default budget: a quarter of the memory available now, and no more
// than 32 MiB a core. A core keeps about that much picture busy at a time,
// so more only delays every file's output, not the last one's.
std::uint64_t DefaultMemoryBudget(unsigned cores);

class JobLimit {
public:
    // budget 0: no budget, only the count (-j N).
    JobLimit(unsigned most, std::uint64_t budget);

    // Waits until a load of `need` bytes may start: below the count, and
    // within the budget beside those running (one alone starts whatever it
    // needs). Every Start has its Finish.
    void Start(std::uint64_t need);
    void Finish(std::uint64_t need);
    unsigned running() const;

private:
    const unsigned most_;
    const std::uint64_t budget_;
    mutable std::mutex lock_;
    std::condition_variable freed_;
    unsigned running_ = 0;
    std::uint64_t held_ = 0;
};

}   // namespace tool

#endif
