// Loads through datatypes for the hardening sweeps: one Platform with the
// class library held open, and one load at a time whose outcome says what the
// application got and whether everything the load made was freed again.
#ifndef TESTS_HARDENING_LOAD_SESSION_H
#define TESTS_HARDENING_LOAD_SESSION_H

#include "harness/session.h"
#include "host/host.h"
#include "support/psd_writer.h"

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace hardening {

struct Outcome {
    bool loaded = false;               // NewDTObjectA gave an object
    LONG error = 0;                    // IoErr when it did not
    std::size_t rows = 0;              // rows sent in strips, when loaded
    bool stripsInOrder = true;         // as harness::CheckStrips says, when loaded
    std::string stripFault;            // its words, when not in order
    std::vector<uint8_t> rgb;          // the picture as RGB, when loaded and sized
    harness::Leaks leaks;              // what stayed behind after the object was disposed of
    long errorReports = 0;             // Retry/Cancel requesters shown
    std::size_t allocationCalls = 0;   // allocation calls the load made (to its end, not the disposal)

    bool clean() const { return leaks.clean(); }
};

std::ostream& operator<<(std::ostream& out, const Outcome& outcome);

class LoadSession {
public:
    LoadSession();
    ~LoadSession();
    LoadSession(const LoadSession&) = delete;
    LoadSession& operator=(const LoadSession&) = delete;

    // Loads the file; `arm` runs just before NewDTObjectA, after the memory
    // counters were reset, to set the faults of this load. Faults are
    // cleared afterwards.
    template <typename Arm>
    Outcome Load(const std::string& path, Arm arm)
    {
        Begin();
        arm();
        return Finish(path);
    }
    Outcome Load(const std::string& path)
    {
        return Load(path, [] {});
    }

private:
    void Begin();
    Outcome Finish(const std::string& path);

    harness::Session session_;
    std::optional<harness::MemoryMark> mark_;
    long errorReportsBefore_ = 0;
};

// Whether the first `rows` rows of a loaded picture are those of the plan.
bool RowsMatch(const Outcome& outcome, const psd::PsdPlan& plan, std::size_t rows);

// A file of the given bytes, removed when this goes.
class ScratchFile {
public:
    explicit ScratchFile(const std::vector<uint8_t>& bytes);
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    const std::string& path() const { return path_; }
    // Rewrites the file with the first `size` bytes of `bytes`.
    void Write(const std::vector<uint8_t>& bytes, std::size_t size);

private:
    std::string path_;
};

}   // namespace hardening

#endif
