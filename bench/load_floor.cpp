// The floor of one load: the file read once through the packet stream, and
// the decoded picture copied once (what the superclass's own picture costs in
// any case). No decoding at all. The copy goes into fresh memory each load
// only when the stand-in's memory is fresh each load too (--fresh), and then
// into a new block of the kind the superclass's picture is (a large-block
// mapping of the stand-in's), so that the floor pays the same faults;
// otherwise into memory already touched, as the platform's memory always is.
#include "bench/bench_util.h"
#include "class/class.h"
#include "host/host.h"
#include "platform/calls.h"
#include "stream/packet_stream.h"
#include "support/system_globals.h"

#include <memory>
#include <vector>

namespace {

// Width x height x the superclass's bytes a pixel, from the PSD header.
long long PictureBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    unsigned char h[26] = {};
    file.read(reinterpret_cast<char*>(h), sizeof h);
    const long long height = (long long)h[14] << 24 | h[15] << 16 | h[16] << 8 | h[17];
    const long long width = (long long)h[18] << 24 | h[19] << 16 | h[20] << 8 | h[21];
    const int mode = h[24] << 8 | h[25];
    return width * height * (mode == 3 || mode == 4 ? 3 : 1);
}

}   // namespace

int main(int argc, char** argv)
{
    const bench::DriverArgs args = bench::ParseDriverArgs(argc, argv);
    host::SetMemoryForm(args.fresh ? host::MemoryForm::LeanFresh : host::MemoryForm::Lean);
    bench::ChooseMemory(args.fresh);
    bench::PrintMemoryForm(args.fresh,
                           args.fresh ? "the copy into a new large block of the stand-in every load" :
                                        "the copy into the previous load's memory");
    host::Platform platform;
    testing_support::SystemGlobals globals;

    const long long pictureBytes = PictureBytes(args.path);
    std::vector<UBYTE> decoded(size_t(pictureBytes), 0x5A);
    std::vector<UBYTE> chunk(65536);
    const bool reuse = !args.fresh;
    std::unique_ptr<UBYTE[]> kept;
    long long fileBytes = -1;
    auto load = [&] {
        BPTR handle = host::OpenFile(args.path);
        struct PacketStream* stream = handle ? PacketStreamOpen(handle, LOAD_STREAM_SIZE) : nullptr;
        if (!stream) {
            if (handle)
                host::CloseFile(handle);
            return false;
        }
        long long total = 0;
        for (LONG n; (n = PacketStreamRead(stream, chunk.data(), LONG(chunk.size()))) > 0;)
            total += n;
        PacketStreamClose(stream);
        host::CloseFile(handle);
        if (reuse) {
            if (!kept)
                kept = std::make_unique_for_overwrite<UBYTE[]>(size_t(pictureBytes));
            std::memcpy(kept.get(), decoded.data(), size_t(pictureBytes));
            asm volatile("" : : "r"(kept.get()) : "memory");   // the copy must happen
        } else {
            host::PictureBytes picture;
            picture.resize(size_t(pictureBytes));
            std::memcpy(picture.data(), decoded.data(), size_t(pictureBytes));
            asm volatile("" : : "r"(picture.data()) : "memory");
        }
        fileBytes = total;
        return true;
    };
    // An untimed first round warms the page cache.
    if (!load()) {
        std::fprintf(stderr, "cannot open %s\n", args.path.c_str());
        return 1;
    }
    std::printf("floor file %lld picture %lld\n", fileBytes, pictureBytes);
    for (int i = 0; i < args.iterations; i++)
        if (!bench::TimeIteration(load))
            return 1;
    return 0;
}
