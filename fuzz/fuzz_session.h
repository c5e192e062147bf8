// What both fuzz targets share: one harness session for the whole run, the
// input written to a scratch file, and the checks of a load, each fault an
// abort with its reason, so that libFuzzer keeps the input.
#ifndef FUZZ_FUZZ_SESSION_H
#define FUZZ_FUZZ_SESSION_H

#include "harness/session.h"
#include "platform/platform.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fuzz {

// Huge declared sizes end in 103 rather than in an exhausted machine.
inline constexpr std::size_t kMemoryCap = std::size_t{256} << 20;

[[noreturn]] inline void Fail(const char* target, const std::string& what)
{
    std::fprintf(stderr, "%s: %s\n", target, what.c_str());
    std::abort();
}

struct FuzzSession {
    harness::Session harness;
    std::string path;

    void WriteInput(const uint8_t* data, std::size_t size) const
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
};

// Started once, from LLVMFuzzerInitialize. libFuzzer ends the run with
// exit(): the session must stop the stand-in's handler thread before the
// static destructors run, so it is ended from atexit.
inline FuzzSession* StartSession(const char* target)
{
    static FuzzSession* session = nullptr;
    session = new FuzzSession;
    session->path = std::string("/tmp/") + target + "-" + std::to_string(getpid()) + ".psd";
    if (!session->harness.started())
        Fail(target, "the stand-in did not start: " + session->harness.startError());
    std::atexit([] {
        std::remove(session->path.c_str());
        delete session;
        session = nullptr;
    });
    return session;
}

// The picture as the superclass holds it must lie inside what the header
// declared: a strip out of order, past the picture's rows or taller than a
// strip is a fault of the decoder.
inline void CheckPicture(const char* target, Object* object)
{
    const host::PictureRecord* record = host::GetPictureRecord(object);
    if (record == nullptr)
        Fail(target, "an object without a picture record");
    const harness::StripCheck strips = harness::CheckStrips(*record);
    if (!strips.inOrder)
        Fail(target, strips.fault);
}

// Everything the load made is gone again, nothing freed twice.
inline void CheckNothingLeft(const char* target, const harness::MemoryMark& mark)
{
    const harness::Leaks leaks = mark.Leaked();
    if (!leaks.clean())
        Fail(target,
             "after the load: " + std::to_string(leaks.blocks) + " blocks, " + std::to_string(leaks.bytes) +
                 " bytes, " + std::to_string(leaks.pools) + " pools, " + std::to_string(leaks.badFrees) + " bad frees");
}

}   // namespace fuzz

#endif
