// The hot loops, one at a time, in bytes per second: the row loops alone on
// rows in memory and the row decoder over a packet stream on a real file,
// each once for every form of the row loops that this CPU runs (named
// BM_Kind/case/form, so that one run gives every form's figures side by
// side), the two in-place conversions, and the stream's reads at three sizes.
#include "bench/picture.h"
#include "class/class.h"
#include "decode/decode.h"
#include "decode/row_loops/row_loops.h"
#include "harness/row_loops_choice.h"
#include "host/host.h"
#include "support/paths.h"
#include "support/psd_writer.h"
#include "platform/calls.h"
#include "stream/packet_stream.h"
#include "support/system_globals.h"

#include <benchmark/benchmark.h>

#include <map>
#include <tuple>
#include <memory>
#include <vector>

namespace {

constexpr ULONG kWidth = 4096;
constexpr ULONG kRows = 512;   // one channel of a benchmark call: 2 MiB of samples

// One channel's stored rows in a scratch file, with its row-length table.
struct ChannelFile {
    std::unique_ptr<testing_support::TempFile> file;
    std::vector<UWORD> rowLengths;
    ULONG largestRow = 0;
    size_t bytes = 0;
};

// Rows taken from all over a 4096 x 4096 picture, so that every kind of area
// is in the sample.
const ChannelFile& GetChannelFile(bool packbits, ULONG depth, bench::Picture picture = bench::Picture::kShapes)
{
    static std::map<std::tuple<bool, ULONG, bench::Picture>, ChannelFile> files;
    ChannelFile& f = files[{packbits, depth, picture}];
    if (f.file)
        return f;
    std::vector<unsigned char> data;
    std::vector<uint8_t> row(kWidth), packed;
    for (ULONG r = 0; r < kRows; r++) {
        const uint32_t y = r * (4096 / kRows);
        if (depth == 16) {
            for (uint32_t x = 0; x < kWidth; x++) {
                const uint16_t s = bench::Sample(0, x, y, kWidth, 4096);
                data.push_back(uint8_t(s >> 8));
                data.push_back(uint8_t(s));
            }
            f.largestRow = 2 * kWidth;
            continue;
        }
        bench::MakeRow8(0, y, kWidth, 4096, row.data(), picture);
        if (packbits) {
            packed = psd::PackBitsEncode(row);
            f.rowLengths.push_back(UWORD(packed.size()));
            if (packed.size() > f.largestRow)
                f.largestRow = ULONG(packed.size());
            data.insert(data.end(), packed.begin(), packed.end());
        } else {
            data.insert(data.end(), row.begin(), row.end());
            f.largestRow = kWidth;
        }
    }
    f.bytes = data.size();
    f.file = std::make_unique<testing_support::TempFile>(data, ".rows");
    return f;
}

// A stream on a file, closed with its handle.
struct OpenStream {
    BPTR handle = 0;
    struct PacketStream* stream = nullptr;
    explicit OpenStream(const std::string& path)
    {
        handle = host::OpenFile(path);
        if (handle)
            stream = PacketStreamOpen(handle, LOAD_STREAM_SIZE);
    }
    ~OpenStream()
    {
        PacketStreamClose(stream);
        if (handle)
            host::CloseFile(handle);
    }
};

std::unique_ptr<DecodeState> NewState()
{
    return std::make_unique<DecodeState>();
}

// The form in use for one benchmark, the one before again after it.
class FormInUse {
public:
    explicit FormInUse(const struct RowLoops* form)
        : before_(CurrentRowLoops())
    {
        UseRowLoops(form->name);
    }
    ~FormInUse() { UseRowLoops(before_->name); }
    FormInUse(const FormInUse&) = delete;
    FormInUse& operator=(const FormInUse&) = delete;

private:
    const struct RowLoops* before_;
};

void BM_DecodeChannelRows(benchmark::State& st, const struct RowLoops* form, bool packbits, ULONG depth,
                          ULONG stride)
{
    FormInUse inUse(form);
    const ChannelFile& f = GetChannelFile(packbits, depth);
    OpenStream s(f.file->path());
    if (!s.stream) {
        st.SkipWithError("no stream");
        return;
    }
    std::vector<UBYTE> output(size_t(kWidth) * kRows * stride);
    std::vector<UWORD> table = f.rowLengths;
    auto state = NewState();
    state->stream = s.stream;
    state->width = kWidth;
    state->height = kRows;
    state->depth = depth;
    state->channels = 1;
    state->colorMode = stride == 1 ? PSD_MODE_GRAYSCALE : stride == 3 ? PSD_MODE_RGB : PSD_MODE_CMYK;
    state->compression = packbits ? PSD_COMPRESSION_PACKBITS : PSD_COMPRESSION_RAW;
    state->pixelStride = stride;
    state->bytesPerRow = kWidth * stride;
    state->rowLengths = table.data();
    SizePicture(state.get());
    SizeRowBuffer(state.get());
    std::vector<UBYTE> rowBuffer(state->sizes.rowBuffer);
    state->rowBuffer = rowBuffer.data();
    for (auto _ : st) {
        PacketStreamSeek(s.stream, 0, OFFSET_BEGINNING);
        state->rowsDone = 0;
        state->rowLengths = table.data();
        const LONG rows = DecodeChannelRows(output.data(), kRows, state.get());
        if (rows != LONG(kRows)) {
            st.SkipWithError("short decode");
            break;
        }
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    // Throughput counts the samples written, the decoder's output.
    st.SetBytesProcessed(int64_t(st.iterations()) * kWidth * kRows);
    st.counters["stored_per_sample"] = double(f.bytes) / (double(kWidth) * kRows);
}

// The row loops alone: the same stored rows, already in memory, into the
// first channel of pixels at the stride, as DecodeChannelRows does after each
// row's read. The pixels (2 MiB of samples) are larger than the caches' near
// levels, as a picture is.
void BM_RowLoops(benchmark::State& st, const struct RowLoops* form, bool packbits, ULONG depth, ULONG stride,
                 bench::Picture picture)
{
    const ChannelFile& f = GetChannelFile(packbits, depth, picture);
    const std::vector<unsigned char> stored = testing_support::ReadWholeFile(f.file->path());
    std::vector<UBYTE> output(size_t(kWidth) * kRows * stride, 0x5A);
    std::vector<UBYTE> scratch(UNPACK_SCRATCH_ROWS * UnpackRowRoom(kWidth) + 1);
    std::vector<size_t> starts;
    size_t at = 0;
    for (ULONG r = 0; r < kRows; r++) {
        starts.push_back(at);
        at += packbits ? f.rowLengths[r] : size_t(kWidth) * (depth / 8);
    }
    const size_t pitch = size_t(kWidth) * stride;
    for (auto _ : st) {
        if (packbits) {
            // A group of rows at a time, as DecodeChannelRows unpacks them.
            for (ULONG r = 0; r < kRows; r += ROW_GROUP) {
                struct StoredRowGroup group;
                for (ULONG k = 0; k < ROW_GROUP; k++) {
                    group.in[k] = stored.data() + starts[r + k];
                    group.length[k] = f.rowLengths[r + k];
                    group.out[k] = output.data() + (r + k) * pitch;
                }
                form->unpackStoredRows(&group, ROW_GROUP, kWidth, stride, scratch.data());
            }
        } else {
            for (ULONG r = 0; r < kRows; r++)
                form->scatterStoredRow(stored.data() + starts[r], depth / 8, output.data() + r * pitch, kWidth,
                                       stride);
        }
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    // Throughput counts the samples written.
    st.SetBytesProcessed(int64_t(st.iterations()) * kWidth * kRows);
}

// The row loops of an RGB (stride 3) or CMYK (stride 4) load: every channel's
// stored rows of each strip, already in memory, made into the strip's pixels
// (MakeInterleavedStrip), strip after strip into one strip buffer, as the
// load does. Each channel takes the same stored rows.
void BM_InterleavedStrips(benchmark::State& st, const struct RowLoops* form, bool packbits, ULONG stride,
                          bench::Picture picture)
{
    const ChannelFile& f = GetChannelFile(packbits, 8, picture);
    const std::vector<unsigned char> stored = testing_support::ReadWholeFile(f.file->path());
    std::vector<UWORD> table;
    for (ULONG c = 0; c < stride; c++)
        table.insert(table.end(), f.rowLengths.begin(), f.rowLengths.end());
    auto state = NewState();
    state->width = kWidth;
    state->height = kRows;
    state->depth = 8;
    state->channels = stride;
    state->colorMode = stride == 3 ? PSD_MODE_RGB : PSD_MODE_CMYK;
    state->pixelFormat = PBPAFMT_RGB;
    state->compression = packbits ? PSD_COMPRESSION_PACKBITS : PSD_COMPRESSION_RAW;
    state->pixelStride = stride;
    state->rowLengths = packbits ? table.data() : nullptr;
    SizePicture(state.get());
    SizeRowBuffer(state.get());
    std::vector<UBYTE> rowBuffer(state->sizes.rowBuffer);
    state->rowBuffer = rowBuffer.data();
    std::vector<UBYTE> pixels(state->sizes.pixels);
    std::vector<size_t> starts;
    size_t at = 0;
    for (ULONG r = 0; r < kRows; r++) {
        starts.push_back(at);
        at += packbits ? f.rowLengths[r] : kWidth;
    }
    for (auto _ : st) {
        for (ULONG r = 0; r < kRows; r += STRIP_ROWS) {
            struct StripRows strip;
            for (ULONG c = 0; c < stride; c++)
                for (ULONG k = 0; k < STRIP_ROWS; k++) {
                    strip.in[c][k] = stored.data() + starts[r + k];
                    strip.length[c][k] = packbits ? f.rowLengths[r + k] : kWidth;
                }
            form->makeInterleavedStrip(&strip, STRIP_ROWS, pixels.data(), state.get());
            benchmark::DoNotOptimize(pixels.data());
        }
        benchmark::ClobberMemory();
    }
    // Throughput counts the samples decoded: every channel's.
    st.SetBytesProcessed(int64_t(st.iterations()) * kWidth * kRows * stride);
}

// The stream's share of BM_DecodeChannelRows: the same stored rows read into
// the row buffer, row by row, and not decoded.
void BM_ReadStoredRows(benchmark::State& st, bool packbits)
{
    const ChannelFile& f = GetChannelFile(packbits, 8);
    OpenStream s(f.file->path());
    if (!s.stream) {
        st.SkipWithError("no stream");
        return;
    }
    std::vector<UBYTE> rowBuffer(f.largestRow);
    for (auto _ : st) {
        PacketStreamSeek(s.stream, 0, OFFSET_BEGINNING);
        for (ULONG r = 0; r < kRows; r++) {
            const LONG length = packbits ? LONG(f.rowLengths[r]) : LONG(kWidth);
            if (PacketStreamRead(s.stream, rowBuffer.data(), length) != length) {
                st.SkipWithError("short read");
                return;
            }
        }
        benchmark::DoNotOptimize(rowBuffer.data());
    }
    // Counted as BM_DecodeChannelRows counts, so the two rates compare.
    st.SetBytesProcessed(int64_t(st.iterations()) * kWidth * kRows);
}

void BM_CmykToRgb(benchmark::State& st)
{
    constexpr ULONG rows = 64;
    std::vector<UBYTE> buffer(size_t(kWidth) * 4 * rows);
    for (size_t i = 0; i < buffer.size(); i++)
        buffer[i] = UBYTE(bench::Hash(uint32_t(i)));
    auto state = NewState();
    state->width = kWidth;
    state->pixelStride = 4;
    state->colorMode = PSD_MODE_CMYK;
    for (auto _ : st) {
        // In place, so later rounds convert what earlier ones left: the same work.
        CmykToRgb(buffer.data(), rows, state.get());
        benchmark::ClobberMemory();
    }
    // Throughput counts the CMYK bytes read.
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(buffer.size()));
}

void BM_ExpandBitmapRows(benchmark::State& st)
{
    constexpr ULONG rows = 256;
    std::vector<UBYTE> buffer(size_t(kWidth) * rows);
    for (size_t i = 0; i < buffer.size(); i++)
        buffer[i] = UBYTE(bench::Hash(uint32_t(i)));
    auto state = NewState();
    state->width = kWidth;
    state->depth = 1;
    state->pixelStride = 1;
    state->colorMode = PSD_MODE_BITMAP;
    for (auto _ : st) {
        ExpandBitmapRows(buffer.data(), rows, state.get());
        benchmark::ClobberMemory();
    }
    // Throughput counts the pixels (bytes) written.
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(buffer.size()));
}

// A whole 32 MiB file in reads of the given size.
void BM_PacketStreamRead(benchmark::State& st)
{
    static std::unique_ptr<testing_support::TempFile> file;
    constexpr size_t fileBytes = size_t(32) << 20;
    if (!file) {
        std::vector<unsigned char> data(fileBytes);
        for (size_t i = 0; i < data.size(); i++)
            data[i] = (unsigned char)(i * 131 >> 7);
        file = std::make_unique<testing_support::TempFile>(data, ".bin");
    }
    const LONG chunk = LONG(st.range(0));
    OpenStream s(file->path());
    if (!s.stream) {
        st.SkipWithError("no stream");
        return;
    }
    std::vector<UBYTE> destination(static_cast<size_t>(chunk));
    for (auto _ : st) {
        PacketStreamSeek(s.stream, 0, OFFSET_BEGINNING);
        size_t total = 0;
        for (LONG n; (n = PacketStreamRead(s.stream, destination.data(), chunk)) > 0;)
            total += size_t(n);
        if (total != fileBytes) {
            st.SkipWithError("short read");
            break;
        }
        benchmark::DoNotOptimize(destination.data());
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(fileBytes));
}

// The benchmarks of each form: the row loops alone and the rows through the
// stream, on the shapes picture and the noisy one of short runs.
struct RowsCase {
    const char* name;
    bool packbits;
    ULONG depth, stride;
    bench::Picture picture;
};

const RowsCase kRowLoopsCases[] = {
    {"raw_stride3", false, 8, 3, bench::Picture::kShapes},
    {"raw_stride4", false, 8, 4, bench::Picture::kShapes},
    {"packbits_stride1", true, 8, 1, bench::Picture::kShapes},
    {"packbits_stride3", true, 8, 3, bench::Picture::kShapes},
    {"packbits_stride4", true, 8, 4, bench::Picture::kShapes},
    {"raw16_stride3", false, 16, 3, bench::Picture::kShapes},
    {"noisy_packbits_stride3", true, 8, 3, bench::Picture::kNoisy},
    {"noisy_packbits_stride4", true, 8, 4, bench::Picture::kNoisy},
};

const RowsCase kStripCases[] = {
    {"packbits_rgb", true, 8, 3, bench::Picture::kShapes},
    {"packbits_cmyk", true, 8, 4, bench::Picture::kShapes},
    {"noisy_packbits_rgb", true, 8, 3, bench::Picture::kNoisy},
    {"noisy_packbits_cmyk", true, 8, 4, bench::Picture::kNoisy},
    {"raw_rgb", false, 8, 3, bench::Picture::kShapes},
    {"raw_cmyk", false, 8, 4, bench::Picture::kShapes},
};

const RowsCase kChannelRowsCases[] = {
    {"raw_stride1", false, 8, 1, bench::Picture::kShapes},
    {"raw_stride3", false, 8, 3, bench::Picture::kShapes},
    {"raw_stride4", false, 8, 4, bench::Picture::kShapes},
    {"packbits_stride1", true, 8, 1, bench::Picture::kShapes},
    {"packbits_stride3", true, 8, 3, bench::Picture::kShapes},
    {"packbits_stride4", true, 8, 4, bench::Picture::kShapes},
    {"raw16_stride3", false, 16, 3, bench::Picture::kShapes},
};

// Each case's forms one after the other, so that the machine's phases meet
// them alike.
void RegisterEachForm()
{
    std::vector<const struct RowLoops*> forms;
    for (ULONG i = 0; i < RowLoopsCount(); i++) {
        if (RowLoopsRunHere(RowLoopsAt(i)))
            forms.push_back(RowLoopsAt(i));
        else
            std::printf("row loops %s: not on this CPU, not measured\n", RowLoopsAt(i)->name);
    }
    const auto name = [](const char* kind, const RowsCase& c, const struct RowLoops* form) {
        return std::string(kind) + "/" + c.name + "/" + form->name;
    };
    for (const RowsCase& c : kRowLoopsCases)
        for (const struct RowLoops* form : forms)
            benchmark::RegisterBenchmark(name("BM_RowLoops", c, form).c_str(), BM_RowLoops, form, c.packbits, c.depth,
                                         c.stride, c.picture)
                ->Unit(benchmark::kMicrosecond)
                ->UseRealTime();
    for (const RowsCase& c : kStripCases)
        for (const struct RowLoops* form : forms)
            benchmark::RegisterBenchmark(name("BM_InterleavedStrips", c, form).c_str(), BM_InterleavedStrips, form,
                                         c.packbits, c.stride, c.picture)
                ->Unit(benchmark::kMicrosecond)
                ->UseRealTime();
    for (const RowsCase& c : kChannelRowsCases)
        for (const struct RowLoops* form : forms)
            benchmark::RegisterBenchmark(name("BM_DecodeChannelRows", c, form).c_str(), BM_DecodeChannelRows, form,
                                         c.packbits, c.depth, c.stride)
                ->Unit(benchmark::kMicrosecond)
                ->UseRealTime();
}

}   // namespace

BENCHMARK_CAPTURE(BM_ReadStoredRows, raw, false)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ReadStoredRows, packbits, true)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_CmykToRgb)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ExpandBitmapRows)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PacketStreamRead)->Arg(4)->Arg(kWidth)->Arg(65536)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    // The system's calls need the stand-in running and the system's globals
    // set; on the command's memory.
    host::UseLeanMemory();
    std::printf("stand-in memory %s\n", host::MemoryFormName(host::GetMemoryForm()));
    host::Platform platform;
    testing_support::SystemGlobals globals;
    const std::string refused = harness::UseRowLoopsFromEnvironment();
    if (!refused.empty()) {
        std::fprintf(stderr, "%s\n", refused.c_str());
        return 1;
    }
    benchmark::AddCustomContext("row_loops", CurrentRowLoops()->name);
    std::string forms;
    for (ULONG i = 0; i < RowLoopsCount(); i++)
        forms += std::string(forms.empty() ? "" : " ") + RowLoopsAt(i)->name;
    benchmark::AddCustomContext("row_loops_forms", forms);
    RegisterEachForm();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
