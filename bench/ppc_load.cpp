// The PowerPC build's load benchmark: the class library loaded from its
// object file as the platform's loader loads it, then one picture loaded N
// times through datatypes. Run under qemu-ppc with an instruction-count
// plugin on the image's range (scripts/bench-ppc.sh): the difference
// between N = 2 and N = 1 is the instructions of one load inside the object.
//
//   bench_ppc_load OBJECT FILE N
// prints "image BEGIN END" (hexadecimal) and "picture WIDTH HEIGHT BYTES CRC".
#include "bench/bench_util.h"
#include "harness/session.h"
#include "host/host.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s OBJECT FILE N\n", argv[0]);
        return 2;
    }
    const std::string path = argv[2];
    const int loads = std::atoi(argv[3]);
    // The command's memory: what the stand-in does around a load stays out
    // of the count anyway, but fills would only slow the emulator down.
    host::UseLeanMemory();
    harness::SessionOptions options;
    options.objectFile = argv[1];
    harness::Session session(options);
    if (!session.started()) {
        std::fprintf(stderr, "%s\n", session.startError().c_str());
        return 1;
    }
    const auto begin = reinterpret_cast<unsigned long>(session.imageBegin());
    std::printf("image 0x%lx 0x%lx\n", begin, begin + static_cast<unsigned long>(session.imageSize()));
    const struct TagItem tags[] = {{DTA_SourceType, DTST_FILE}, {TAG_DONE, 0}};
    for (int i = 0; i < loads; i++) {
        Object* object = session.NewObject(path, tags);
        if (object == nullptr) {
            std::fprintf(stderr, "%s: load %d failed, IoErr %ld\n", path.c_str(), i, long(session.IoErr()));
            return 1;
        }
        const host::PictureRecord* picture = host::GetPictureRecord(object);
        if (picture == nullptr) {
            std::fprintf(stderr, "no picture record\n");
            return 1;
        }
        if (i == 0)
            std::printf("picture %lu %lu %zu %08x\n", (unsigned long)picture->width, (unsigned long)picture->height,
                        picture->pixels.size(), bench::Crc32(picture->pixels.data(), picture->pixels.size()));
        session.Dispose(object);
    }
    return 0;
}
