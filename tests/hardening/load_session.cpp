/*
 * Runs one load through datatypes and gathers the result in an Outcome. Begin takes the memory
 * mark and the requester count, the caller's arm step sets the faults, and Finish makes the
 * object, clears the faults, checks the strips and disposes of the object before it asks the mark
 * for leaks. The faults are held by the host, not by the session, so the destructor clears them as
 * well.
 */
#include "load_session.h"

#include "support/ppm.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace hardening {

std::ostream& operator<<(std::ostream& out, const Outcome& o)
{
    out << (o.loaded ? "loaded, rows " + std::to_string(o.rows) : "failed, error " + std::to_string(o.error));
    if (!o.stripsInOrder)
        out << ", strips out of order: " << o.stripFault;
    if (!o.clean())
        out << ", " << o.leaks;
    return out;
}

LoadSession::LoadSession()
{
    if (!session_.started())
        throw std::runtime_error(session_.startError());
}

LoadSession::~LoadSession()
{
    host::ClearMemoryFaults();
    host::ClearDosFaults();
    host::SetErrorReportResponder(nullptr);
}

void LoadSession::Begin()
{
    mark_.emplace();
    errorReportsBefore_ = host::ErrorReportCount();
}

Outcome LoadSession::Finish(const std::string& path)
{
    Outcome outcome;
    Object* object = session_.NewObject(path);
    // Read at once, before the later calls and the disposal can change either value.
    outcome.error = session_.IoErr();
    outcome.allocationCalls = host::AllocationCallCount();
    // Faults off before anything else allocates: disposal must not fail.
    host::ClearMemoryFaults();
    host::ClearDosFaults();
    outcome.errorReports = host::ErrorReportCount() - errorReportsBefore_;
    if (object != nullptr) {
        outcome.loaded = true;
        // IoErr may hold a leftover number even when the load succeeded.
        outcome.error = 0;
        const host::PictureRecord* record = host::GetPictureRecord(object);
        if (record != nullptr) {
            const harness::StripCheck strips = harness::CheckStrips(*record);
            outcome.stripsInOrder = strips.inOrder;
            outcome.stripFault = strips.fault;
            outcome.rows = strips.rows;
            // Without a width, rgb stays empty.
            if (record->width != 0)
                outcome.rgb = testing_support::PictureToRgb(*record).rgb;
        }
        session_.Dispose(object);
    }
    outcome.leaks = mark_->Leaked();
    return outcome;
}

bool RowsMatch(const Outcome& outcome, const psd::PsdPlan& plan, std::size_t rows)
{
    if (rows == 0)
        return true;
    psd::Bytes expected = psd::ExpectedRgb(plan);
    // Three bytes a pixel: 4 pixels by 4 rows compare 48 bytes. The size checks come first so that
    // std::equal stays inside both buffers.
    std::size_t bytes = std::size_t{plan.width} * 3 * rows;
    return outcome.rgb.size() >= bytes && expected.size() >= bytes &&
        std::equal(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(bytes), outcome.rgb.begin());
}

ScratchFile::ScratchFile(const std::vector<uint8_t>& bytes)
{
    static std::atomic<unsigned> counter{0};
    const char* dir = getenv("TMPDIR");
    // The process id keeps parallel runs apart, the counter the files of one run.
    path_ = std::string(dir ? dir : "/tmp") + "/tolvane-hardening-" + std::to_string(getpid()) + "-" +
        std::to_string(counter++) + ".psd";
    Write(bytes, bytes.size());
}

ScratchFile::~ScratchFile()
{
    std::remove(path_.c_str());
}

void ScratchFile::Write(const std::vector<uint8_t>& bytes, std::size_t size)
{
    // Truncation drops the earlier contents, so a shorter cut really ends the file there.
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(std::min(size, bytes.size())));
    if (!out)
        throw std::runtime_error("cannot write " + path_);
}

}   // namespace hardening
