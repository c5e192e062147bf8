// libFuzzer target: a hostile file and a fault at once. The first three bytes
// of the input choose the fault: byte 0 the allocation of the load that fails
// (0 none), byte 1 the read packet that fails (0 none), byte 2 bit 0 whether
// the Retry/Cancel requester answers Retry; the rest is the file. Each load
// must give an object or fail with one of the load's own error numbers, and
// leave nothing behind.
#include "fuzz/fuzz_session.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

constexpr const char* kName = "psd_fault_fuzzer";
constexpr LONG kReadError = ERROR_NOT_A_DOS_DISK;

fuzz::FuzzSession* session = nullptr;
bool retry = false;

}   // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    session = fuzz::StartSession(kName);
    host::SetErrorReportResponder([](LONG, LONG, IPTR) { return retry ? 0 : 1; });
    std::atexit([] { host::SetErrorReportResponder(nullptr); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size < 3)
        return 0;
    session->WriteInput(data + 3, size - 3);
    retry = (data[2] & 1) != 0;
    harness::MemoryMark mark;
    host::SetMemoryCap(fuzz::kMemoryCap);
    if (data[0] != 0)
        host::FailAllocationNumber(data[0]);
    if (data[1] != 0) {
        host::DosFaults faults;
        faults.failReadPacket = data[1];
        faults.readErrorNumber = kReadError;
        host::SetDosFaults(faults);
    }

    Object* object = session->harness.NewObject(session->path);
    LONG error = session->harness.IoErr();
    host::ClearMemoryFaults();
    host::ClearDosFaults();
    if (object != nullptr) {
        fuzz::CheckPicture(kName, object);
        session->harness.Dispose(object);
    } else if (error != ERROR_NO_FREE_STORE && error != DTERROR_UNKNOWN_COMPRESSION &&
               error != DTERROR_UNKNOWN_DATATYPE && error != kReadError) {
        // datatypes' own open may fail on memory or on the signature read.
        fuzz::Fail(kName, "load failed with error " + std::to_string(error));
    }
    fuzz::CheckNothingLeft(kName, mark);
    return 0;
}
