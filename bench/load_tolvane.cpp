// Loads a PSD N times through datatypes, as an application does: the class
// library is made from its resident tag, datatypes is opened, and each load
// is NewDTObjectA (OM_NEW: the whole picture decoded into picture.datatype)
// followed by DisposeDTObject.
#include "bench/bench_util.h"
#include "harness/session.h"
#include "host/host.h"

namespace {

// The session's own bases, not the system's globals: those belong to the
// class library, which clears them when datatypes closes it after a disposal.
harness::Session* session;

Object* Load(const std::string& path)
{
    const struct TagItem tags[] = {{DTA_SourceType, DTST_FILE}, {TAG_DONE, 0}};
    return session->NewObject(path, tags);
}

void Dispose(Object* object)
{
    session->Dispose(object);
}

long LastError()
{
    return long(session->IoErr());
}

}   // namespace

int main(int argc, char** argv)
{
    const bench::DriverArgs args = bench::ParseDriverArgs(argc, argv);
    // The command's memory: lean; fresh pages every load with --fresh.
    host::SetMemoryForm(args.fresh ? host::MemoryForm::LeanFresh : host::MemoryForm::Lean);
    if (!args.memory) {
        bench::ChooseMemory(args.fresh);
        const std::string how = std::string("stand-in memory ") + host::MemoryFormName(host::GetMemoryForm()) +
            (args.fresh ? ", malloc: a new mapping for every large block" : ", malloc: freed memory kept in the heap");
        bench::PrintMemoryForm(args.fresh, how.c_str());
    }
    // As an application: datatypes opens the class for each object and
    // closes it after the disposal, and that is part of what a load costs.
    harness::SessionOptions options;
    options.holdClassOpen = false;
    harness::Session running(options);
    if (!running.started()) {
        std::fprintf(stderr, "%s\n", running.startError().c_str());
        return 1;
    }
    session = &running;

    if (args.memory) {
        host::ResetMemoryStats();
        const long long baseline = bench::StatusBytes("VmRSS");
        bench::ResetPeakResident();
        Object* object = Load(args.path);
        const long long peak = bench::StatusBytes("VmHWM");
        const host::MemoryStats stats = host::GetMemoryStats();
        if (!object) {
            std::printf("unsupported IoErr %ld\n", LastError());
            return 1;
        }
        const host::PictureRecord* picture = host::GetPictureRecord(object);
        const long long pictureBytes = picture ? (long long)picture->pixels.size() : 0;
        bench::PrintMemory(baseline, peak, pictureBytes);
        std::printf("stand-in memory %s\n", host::MemoryFormName(host::GetMemoryForm()));
        // What the system itself took from exec (the stream, the state, the
        // decoder's pool) at its highest.
        std::printf("exec peak %zu\n", stats.peakBytes);
        Dispose(object);
        return 0;
    }

    // An untimed first load checks the picture (and warms the page cache).
    Object* object = Load(args.path);
    if (!object) {
        std::printf("unsupported IoErr %ld\n", LastError());
        return 1;
    }
    const host::PictureRecord* picture = host::GetPictureRecord(object);
    if (!picture) {
        std::fprintf(stderr, "no picture record\n");
        return 1;
    }
    const int bpp = picture->pixelFormat == PBPAFMT_RGB ? 3 : 1;
    bench::PrintPicture(int(picture->width), int(picture->height), bpp,
                        bench::Crc32(picture->pixels.data(), picture->pixels.size()));
    Dispose(object);

    for (int i = 0; i < args.iterations; i++) {
        const bool loaded = bench::TimeIteration([&] {
            object = Load(args.path);
            if (object)
                Dispose(object);
            return object != nullptr;
        });
        if (!loaded) {
            std::fprintf(stderr, "load %d failed\n", i);
            return 1;
        }
    }
    return 0;
}
