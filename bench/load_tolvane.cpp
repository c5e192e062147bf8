// Loads a PSD N times through datatypes, as an application does: the class
// library is made from its resident tag, datatypes is opened, and each load
// is NewDTObjectA (OM_NEW: the whole picture decoded into picture.datatype)
// followed by DisposeDTObject.
#include "bench/bench_util.h"
#include "host/host.h"
#include "lib/library.h"
#include "platform/calls.h"

namespace {

// The application's own bases: the system's globals belong to the class
// library, which clears them when datatypes closes it after a disposal.
struct Library* dataTypesBase;
struct Library* dosBase;

Object* Load(const std::string& path) {
    struct TagItem tags[] = {{DTA_SourceType, DTST_FILE}, {TAG_DONE, 0}};
    return LIBCALL(dataTypesBase, NewDTObjectA, (APTR)path.c_str(), tags);
}

void Dispose(Object* object) { LIBCALL(dataTypesBase, DisposeDTObject, object); }

long LastError() { return long(LIBCALL(dosBase, IoErr)); }

}  // namespace

int main(int argc, char** argv) {
    const bench::DriverArgs args = bench::ParseDriverArgs(argc, argv);
    // The command's memory: lean; fresh pages every load with --fresh.
    host::SetMemoryForm(args.fresh ? host::MemoryForm::LeanFresh : host::MemoryForm::Lean);
    if (!args.memory) {
        bench::ChooseMemory(args.fresh);
        const std::string how = std::string("stand-in memory ") + host::MemoryFormName(host::GetMemoryForm()) +
                                (args.fresh ? ", malloc: a new mapping for every large block"
                                            : ", malloc: freed memory kept in the heap");
        bench::PrintMemoryForm(args.fresh, how.c_str());
    }
    host::Platform platform;
    if (!platform.addResident(&ResidentTag)) {
        std::fprintf(stderr, "Tolvane.datatype refused to start\n");
        return 1;
    }
    struct ExecBase* exec = platform.exec();
    dosBase = LIBCALL(exec, OpenLibrary, (CONST_STRPTR) "dos.library", 0);
    dataTypesBase = LIBCALL(exec, OpenLibrary, (CONST_STRPTR) "datatypes.library", 39);
    if (!dosBase || !dataTypesBase) {
        std::fprintf(stderr, "no datatypes.library\n");
        return 1;
    }
    auto closeLibraries = [&] {
        LIBCALL(exec, CloseLibrary, dataTypesBase);
        LIBCALL(exec, CloseLibrary, dosBase);
    };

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
        closeLibraries();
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
            if (object) Dispose(object);
            return object != nullptr;
        });
        if (!loaded) {
            std::fprintf(stderr, "load %d failed\n", i);
            return 1;
        }
    }
    closeLibraries();
    return 0;
}
