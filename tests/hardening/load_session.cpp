#include "load_session.h"

#include "lib/library.h"
#include "platform/calls.h"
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
        out << ", strips out of order";
    if (!o.clean())
        out << ", left " << o.leakedBlocks << " blocks " << o.leakedBytes << " bytes " << o.leakedPools
            << " pools, " << o.badFrees << " bad frees";
    return out;
}

LoadSession::LoadSession()
{
    platform_.emplace();
    if (platform_->addResident(&ResidentTag) == nullptr)
        throw std::runtime_error("the class library did not initialise");
    // Held open by the session, so that each load opens and frees only its own things.
    tolvane_ = LIBCALL(host::Exec(), OpenLibrary, LIBRARY_NAME, LIBRARY_VERSION);
    dataTypes_ = LIBCALL(host::Exec(), OpenLibrary, "datatypes.library", 39);
    dos_ = LIBCALL(host::Exec(), OpenLibrary, "dos.library", 39);
    if (tolvane_ == nullptr || dataTypes_ == nullptr || dos_ == nullptr)
        throw std::runtime_error("the libraries did not open");
}

LoadSession::~LoadSession()
{
    host::ClearMemoryFaults();
    host::ClearDosFaults();
    host::SetErrorReportResponder(nullptr);
    LIBCALL(host::Exec(), CloseLibrary, dos_);
    LIBCALL(host::Exec(), CloseLibrary, dataTypes_);
    LIBCALL(host::Exec(), CloseLibrary, tolvane_);
}

void LoadSession::Begin()
{
    host::ResetMemoryStats();
    before_ = host::GetMemoryStats();
    errorReportsBefore_ = host::ErrorReportCount();
    LIBCALL(dos_, SetIoErr, 0);
}

Outcome LoadSession::Finish(const std::string& path)
{
    Outcome outcome;
    Object* object = LIBCALL(dataTypes_, NewDTObjectA, const_cast<char*>(path.c_str()), nullptr);
    outcome.error = LIBCALL(dos_, IoErr);
    outcome.allocationCalls = host::AllocationCallCount();
    // Faults off before anything else allocates: disposal must not fail.
    host::ClearMemoryFaults();
    host::ClearDosFaults();
    outcome.errorReports = host::ErrorReportCount() - errorReportsBefore_;
    if (object != nullptr) {
        outcome.loaded = true;
        outcome.error = 0;
        const host::PictureRecord* record = host::GetPictureRecord(object);
        if (record != nullptr) {
            std::size_t next = 0;
            for (const host::StripRecord& strip : record->strips) {
                if (strip.top != next || strip.height == 0 || strip.height > 4)
                    outcome.stripsInOrder = false;
                next = strip.top + strip.height;
            }
            outcome.rows = next;
            if (record->width != 0)
                outcome.rgb = testing_support::PictureToRgb(*record).rgb;
        }
        LIBCALL(dataTypes_, DisposeDTObject, object);
    }
    host::MemoryStats after = host::GetMemoryStats();
    outcome.leakedBlocks = static_cast<long>(after.liveBlocks) - static_cast<long>(before_.liveBlocks);
    outcome.leakedBytes = static_cast<long>(after.liveBytes) - static_cast<long>(before_.liveBytes);
    outcome.leakedPools = static_cast<long>(after.livePools) - static_cast<long>(before_.livePools);
    outcome.badFrees = after.badFrees;
    return outcome;
}

bool RowsMatch(const Outcome& outcome, const psd::PsdPlan& plan, std::size_t rows)
{
    if (rows == 0)
        return true;
    psd::Bytes expected = psd::ExpectedRgb(plan);
    std::size_t bytes = std::size_t{plan.width} * 3 * rows;
    return outcome.rgb.size() >= bytes && expected.size() >= bytes &&
           std::equal(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(bytes), outcome.rgb.begin());
}

ScratchFile::ScratchFile(const std::vector<uint8_t>& bytes)
{
    static std::atomic<unsigned> counter{0};
    const char* dir = getenv("TMPDIR");
    path_ = std::string(dir ? dir : "/tmp") + "/tolvane-hardening-" + std::to_string(getpid()) + "-" +
            std::to_string(counter++) + ".psd";
    Write(bytes, bytes.size());
}

ScratchFile::~ScratchFile() { std::remove(path_.c_str()); }

void ScratchFile::Write(const std::vector<uint8_t>& bytes, std::size_t size)
{
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(std::min(size, bytes.size())));
    if (!out)
        throw std::runtime_error("cannot write " + path_);
}

}  // namespace hardening
