// Loads a PSD N times through datatypes, as an application does: the class
// library is made from its resident tag, datatypes is opened, and each load
// is NewDTObjectA (OM_NEW: the whole picture decoded into picture.datatype)
// followed by DisposeDTObject.
#include "bench/bench_util.h"
#include "host/host.h"
#include "lib/library.h"
#include "platform/calls.h"
#include "system_globals.h"

namespace {

Object* Load(const std::string& path) {
    struct TagItem tags[] = {{TAG_DONE, 0}};
    return NewDTObjectA((APTR)path.c_str(), tags);
}

}  // namespace

int main(int argc, char** argv) {
    const bench::DriverArgs args = bench::ParseDriverArgs(argc, argv);
    host::Platform platform;
    testing_support::SystemGlobals globals;
    if (!platform.addResident(&ResidentTag)) {
        std::fprintf(stderr, "Tolvane.datatype refused to start\n");
        return 1;
    }
    struct Library* dataTypes = OpenLibrary((CONST_STRPTR) "datatypes.library", 39);
    if (!dataTypes) {
        std::fprintf(stderr, "no datatypes.library\n");
        return 1;
    }
    DataTypesBase = dataTypes;

    if (args.memory) {
        host::ResetMemoryStats();
        const long long baseline = bench::StatusBytes("VmRSS");
        bench::ResetPeakResident();
        Object* object = Load(args.path);
        const long long peak = bench::StatusBytes("VmHWM");
        const host::MemoryStats stats = host::GetMemoryStats();
        if (!object) {
            std::printf("unsupported IoErr %ld\n", long(IoErr()));
            return 1;
        }
        const host::PictureRecord* picture = host::GetPictureRecord(object);
        const long long pictureBytes = picture ? (long long)picture->pixels.size() : 0;
        bench::PrintMemory(baseline, peak, pictureBytes);
        // What the system itself took from exec (the stream, the state, the
        // decoder's pool) at its highest.
        std::printf("exec peak %zu\n", stats.peakBytes);
        DisposeDTObject(object);
        CloseLibrary(dataTypes);
        return 0;
    }

    // An untimed first load checks the picture (and warms the page cache).
    Object* object = Load(args.path);
    if (!object) {
        std::printf("unsupported IoErr %ld\n", long(IoErr()));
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
    DisposeDTObject(object);

    for (int i = 0; i < args.iterations; i++) {
        const double start = bench::Now();
        object = Load(args.path);
        if (object) DisposeDTObject(object);
        const double seconds = bench::Now() - start;
        if (!object) {
            std::fprintf(stderr, "load %d failed\n", i);
            return 1;
        }
        bench::PrintIteration(seconds);
    }
    CloseLibrary(dataTypes);
    return 0;
}
