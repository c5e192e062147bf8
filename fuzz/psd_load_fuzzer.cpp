// libFuzzer target: each input is written to a file and loaded as an
// application would, through datatypes and the class library, with the
// stand-in's memory capped so that huge declared sizes end in 103 rather
// than in an exhausted machine. After each input everything the load made
// must be gone again; anything else aborts, so that libFuzzer keeps the input.
//
// One session serves the whole run: starting it costs more than most loads.
#include "fuzz/fuzz_session.h"

#include <cstddef>
#include <cstdint>

namespace {

constexpr const char* kName = "psd_load_fuzzer";

fuzz::FuzzSession* session = nullptr;

bool ExpectedError(LONG error)
{
    return error == ERROR_NO_FREE_STORE || error == DTERROR_UNKNOWN_COMPRESSION || error == DTERROR_UNKNOWN_DATATYPE;
}

}   // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    session = fuzz::StartSession(kName);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    session->WriteInput(data, size);
    harness::MemoryMark mark;
    host::SetMemoryCap(fuzz::kMemoryCap);

    Object* object = session->harness.NewObject(session->path);
    LONG error = session->harness.IoErr();
    if (object != nullptr) {
        fuzz::CheckPicture(kName, object);
        session->harness.Dispose(object);
    } else if (!ExpectedError(error)) {
        fuzz::Fail(kName, "load failed with error " + std::to_string(error));
    }
    host::ClearMemoryFaults();
    fuzz::CheckNothingLeft(kName, mark);
    return 0;
}
