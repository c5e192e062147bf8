// libFuzzer target: a hostile file and a fault at once. The first three bytes
// of the input choose the fault: byte 0 the allocation of the load that fails
// (0 none), byte 1 the read packet that fails (0 none), byte 2 bit 0 whether
// the Retry/Cancel requester answers Retry; the rest is the file. Each load
// must give an object or fail with one of the load's own error numbers, and
// leave nothing behind.
#include "host/host.h"
#include "lib/library.h"
#include "platform/calls.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

constexpr std::size_t kMemoryCap = std::size_t{256} << 20;
constexpr LONG kReadError = ERROR_NOT_A_DOS_DISK;

struct Session {
    host::Platform platform;
    struct Library* tolvane = nullptr;
    struct Library* dataTypes = nullptr;
    struct Library* dos = nullptr;
    std::string path;
    bool retry = false;
};

Session* session = nullptr;

[[noreturn]] void Fail(const char* what, long got, long wanted)
{
    std::fprintf(stderr, "psd_fault_fuzzer: %s: %ld, expected %ld\n", what, got, wanted);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    session = new Session;
    session->path = "/tmp/tolvane-fault-fuzz-" + std::to_string(getpid()) + ".psd";
    if (session->platform.addResident(&ResidentTag) != nullptr)
        session->tolvane = LIBCALL(host::Exec(), OpenLibrary, LIBRARY_NAME, LIBRARY_VERSION);
    session->dataTypes = LIBCALL(host::Exec(), OpenLibrary, "datatypes.library", 39);
    session->dos = LIBCALL(host::Exec(), OpenLibrary, "dos.library", 39);
    if (session->tolvane == nullptr || session->dataTypes == nullptr || session->dos == nullptr) {
        std::fprintf(stderr, "psd_fault_fuzzer: the stand-in did not start\n");
        std::abort();
    }
    host::SetErrorReportResponder([](LONG, LONG, IPTR) { return session->retry ? 0 : 1; });
    std::atexit([] {
        std::remove(session->path.c_str());
        host::SetErrorReportResponder(nullptr);
        LIBCALL(host::Exec(), CloseLibrary, session->dos);
        LIBCALL(host::Exec(), CloseLibrary, session->dataTypes);
        LIBCALL(host::Exec(), CloseLibrary, session->tolvane);
        delete session;
        session = nullptr;
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size < 3)
        return 0;
    {
        std::ofstream out(session->path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data + 3), static_cast<std::streamsize>(size - 3));
    }
    session->retry = (data[2] & 1) != 0;
    host::ResetMemoryStats();
    host::MemoryStats before = host::GetMemoryStats();
    host::SetMemoryCap(kMemoryCap);
    if (data[0] != 0)
        host::FailAllocationNumber(data[0]);
    if (data[1] != 0) {
        host::DosFaults faults;
        faults.failReadPacket = data[1];
        faults.readErrorNumber = kReadError;
        host::SetDosFaults(faults);
    }

    LIBCALL(session->dos, SetIoErr, 0);
    Object* object = LIBCALL(session->dataTypes, NewDTObjectA, const_cast<char*>(session->path.c_str()), nullptr);
    LONG error = LIBCALL(session->dos, IoErr);
    host::ClearMemoryFaults();
    host::ClearDosFaults();
    if (object != nullptr) {
        const host::PictureRecord* record = host::GetPictureRecord(object);
        if (record == nullptr)
            Fail("object without a picture record", 0, 1);
        ULONG next = 0;
        for (const host::StripRecord& strip : record->strips) {
            if (strip.top != next || strip.height == 0 || strip.height > 4)
                Fail("strip out of order at row", strip.top, next);
            next += strip.height;
        }
        LIBCALL(session->dataTypes, DisposeDTObject, object);
    } else if (error != ERROR_NO_FREE_STORE && error != DTERROR_UNKNOWN_COMPRESSION &&
               error != DTERROR_UNKNOWN_DATATYPE && error != kReadError) {
        // datatypes' own open may fail on memory or on the signature read.
        Fail("load failed with error", error, ERROR_NO_FREE_STORE);
    }

    host::MemoryStats after = host::GetMemoryStats();
    if (after.badFrees != 0)
        Fail("bad frees", static_cast<long>(after.badFrees), 0);
    if (after.liveBlocks != before.liveBlocks)
        Fail("live blocks after the load", static_cast<long>(after.liveBlocks), static_cast<long>(before.liveBlocks));
    if (after.livePools != before.livePools)
        Fail("live pools after the load", static_cast<long>(after.livePools), static_cast<long>(before.livePools));
    return 0;
}
