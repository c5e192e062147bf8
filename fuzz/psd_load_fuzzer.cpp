// libFuzzer target: each input is written to a file and loaded as an
// application would, through datatypes and the class library, with the
// stand-in's memory capped so that huge declared sizes end in 103 rather
// than in an exhausted machine. After each input everything the load made
// must be gone again; anything else aborts, so that libFuzzer keeps the input.
//
// One Platform serves the whole run: starting it costs more than most loads.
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

struct Session {
    host::Platform platform;
    struct Library* tolvane = nullptr;
    struct Library* dataTypes = nullptr;
    struct Library* dos = nullptr;
    std::string path;
};

Session* session = nullptr;

[[noreturn]] void Fail(const char* what, std::size_t got, std::size_t wanted)
{
    std::fprintf(stderr, "psd_load_fuzzer: %s: %zu, expected %zu\n", what, got, wanted);
    std::abort();
}

bool ExpectedError(LONG error)
{
    return error == ERROR_NO_FREE_STORE || error == DTERROR_UNKNOWN_COMPRESSION ||
           error == DTERROR_UNKNOWN_DATATYPE;
}

// The picture as the superclass holds it must lie inside what the header
// declared: a strip past the picture's rows, or of another width, is a fault
// of the decoder.
void CheckPicture(Object* object)
{
    const host::PictureRecord* record = host::GetPictureRecord(object);
    if (record == nullptr)
        Fail("object without a picture record", 0, 1);
    ULONG rowsSent = 0;
    for (const host::StripRecord& strip : record->strips) {
        if (strip.top != rowsSent)
            Fail("strip out of order, top", strip.top, rowsSent);
        if (strip.height == 0 || strip.height > 4)
            Fail("strip height", strip.height, 4);
        rowsSent += strip.height;
    }
    if (!record->strips.empty() && record->height != 0 && rowsSent > record->height)
        Fail("rows sent beyond the picture", rowsSent, record->height);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    session = new Session;
    session->path = "/tmp/tolvane-fuzz-" + std::to_string(getpid()) + ".psd";
    session->tolvane = session->platform.addResident(&ResidentTag);
    // Held open for the whole run, so that each load opens and closes only
    // its own things and the accounting below sees exactly those.
    if (session->tolvane != nullptr)
        session->tolvane = LIBCALL(host::Exec(), OpenLibrary, LIBRARY_NAME, LIBRARY_VERSION);
    session->dataTypes = LIBCALL(host::Exec(), OpenLibrary, "datatypes.library", 39);
    session->dos = LIBCALL(host::Exec(), OpenLibrary, "dos.library", 39);
    if (session->tolvane == nullptr || session->dataTypes == nullptr || session->dos == nullptr) {
        std::fprintf(stderr, "psd_load_fuzzer: the stand-in did not start\n");
        std::abort();
    }
    // libFuzzer ends the run with exit(): the Platform must stop its handler
    // thread before the static destructors run.
    std::atexit([] {
        std::remove(session->path.c_str());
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
    {
        std::ofstream out(session->path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    host::ResetMemoryStats();
    host::MemoryStats before = host::GetMemoryStats();
    host::SetMemoryCap(kMemoryCap);

    LIBCALL(session->dos, SetIoErr, 0);
    Object* object = LIBCALL(session->dataTypes, NewDTObjectA, const_cast<char*>(session->path.c_str()), nullptr);
    LONG error = LIBCALL(session->dos, IoErr);
    if (object != nullptr) {
        CheckPicture(object);
        LIBCALL(session->dataTypes, DisposeDTObject, object);
    } else if (!ExpectedError(error)) {
        Fail("load failed with error", static_cast<std::size_t>(error), ERROR_NO_FREE_STORE);
    }
    host::ClearMemoryFaults();

    host::MemoryStats after = host::GetMemoryStats();
    if (after.badFrees != 0)
        Fail("bad frees", after.badFrees, 0);
    if (after.liveBlocks != before.liveBlocks)
        Fail("live blocks after the load", after.liveBlocks, before.liveBlocks);
    if (after.liveBytes != before.liveBytes)
        Fail("live bytes after the load", after.liveBytes, before.liveBytes);
    if (after.livePools != before.livePools)
        Fail("live pools after the load", after.livePools, before.livePools);
    return 0;
}
