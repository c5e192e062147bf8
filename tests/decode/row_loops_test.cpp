// The PackBits row loops called directly, each row's stored bytes ending
// where an unreadable page begins, against the scalar form of the same loops
// (the PowerPC object's) built into this test.
#include "decode/decode.h"
#include "decode/row_loops.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// The scalar form: the same source with the vector loops turned off, its
// functions under names of their own.
#pragma push_macro("ROW_LOOPS_VECTOR")
#undef ROW_LOOPS_VECTOR
#define ROW_LOOPS_VECTOR 0
#define UnpackStoredRow ScalarUnpackStoredRow
#define UnpackStoredRows ScalarUnpackStoredRows
#define ScatterStoredRow ScalarScatterStoredRow
#define ExpandBitmapRows ScalarExpandBitmapRows
#define CmykToRgb ScalarCmykToRgb
#define MakeInterleavedStrip ScalarMakeInterleavedStrip
#include "decode/row_loops.cpp"
#undef UnpackStoredRow
#undef UnpackStoredRows
#undef ScatterStoredRow
#undef ExpandBitmapRows
#undef CmykToRgb
#undef MakeInterleavedStrip
#pragma pop_macro("ROW_LOOPS_VECTOR")

// On x86-64 the vector form once more, in a namespace of its own, so that
// each CPU's group loop can be called directly: the suite runs on a CPU that
// picks only one of them.
#if defined(__x86_64__) && ROW_LOOPS_VECTOR
#include <immintrin.h>
#undef ROW_LOOPS
#define UnpackStoredRow VectorUnpackStoredRow
#define UnpackStoredRows VectorUnpackStoredRows
#define ScatterStoredRow VectorScatterStoredRow
#define ExpandBitmapRows VectorExpandBitmapRows
#define CmykToRgb VectorCmykToRgb
#define MakeInterleavedStrip VectorMakeInterleavedStrip
#define GroupStripRows VectorGroupStripRows
namespace vector_form {
#include "decode/row_loops.cpp"
}
#undef UnpackStoredRow
#undef UnpackStoredRows
#undef ScatterStoredRow
#undef ExpandBitmapRows
#undef CmykToRgb
#undef MakeInterleavedStrip
#undef GroupStripRows
#endif

namespace {

using Bytes = std::vector<uint8_t>;

// A stored row whose last byte is the last readable one: the page after it
// is mapped without access, so a loop that reads past the row faults.
class GuardedRow {
public:
    explicit GuardedRow(const Bytes& stored)
    {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t readable = (stored.size() + page - 1) / page * page + page;
        size_ = readable + page;
        void* map = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(map, MAP_FAILED);
        base_ = static_cast<uint8_t*>(map);
        EXPECT_EQ(mprotect(base_ + readable, page, PROT_NONE), 0);
        in_ = base_ + readable - stored.size();
        if (!stored.empty())
            std::memcpy(in_, stored.data(), stored.size());
    }
    ~GuardedRow() { munmap(base_, size_); }
    GuardedRow(const GuardedRow&) = delete;
    GuardedRow& operator=(const GuardedRow&) = delete;
    const UBYTE* in() const { return in_; }

private:
    uint8_t* base_ = nullptr;
    uint8_t* in_ = nullptr;
    size_t size_ = 0;
};

struct RowCase {
    std::string name;
    Bytes stored;
};

// Runs appended to a row, as PackBits stores them.
void Literal(Bytes& row, unsigned n, uint8_t first)
{
    row.push_back(static_cast<uint8_t>(n - 1));
    for (unsigned i = 0; i < n; i++)
        row.push_back(static_cast<uint8_t>(first + 37 * i));
}

void Repeat(Bytes& row, unsigned n, uint8_t value)
{
    row.push_back(static_cast<uint8_t>(257 - n));
    row.push_back(value);
}

// Short literals and repeats in an order that no window repeats: what a
// noisy picture's rows are made of.
void ShortRuns(Bytes& row, size_t bytes, uint32_t seed)
{
    const size_t end = row.size() + bytes;
    while (row.size() < end) {
        seed = seed * 1103515245u + 12345u;
        const unsigned pick = (seed >> 16) % 8;
        const uint8_t value = static_cast<uint8_t>(seed >> 8);
        if (pick < 3)
            Literal(row, 1 + pick, value);
        else if (pick < 7)
            Repeat(row, pick - 1, value);
        else
            Literal(row, 5 + (seed >> 28), value);
    }
}

// Every kind of row the window loop meets, each long enough for it: short
// runs that start at every place in a window, long runs of both kinds and
// runs of exactly a block among them, no-run headers, rows cut inside a run,
// literals reaching past the row and repeats missing their value.
std::vector<RowCase> RowCases()
{
    std::vector<RowCase> cases;
    for (unsigned shift = 1; shift <= 17; shift++) {
        RowCase c{"short runs after a literal of " + std::to_string(shift), {}};
        Literal(c.stored, shift, 0x11);
        ShortRuns(c.stored, 600, shift);
        cases.push_back(c);
    }
    for (unsigned n : {15u, 16u, 17u, 31u, 128u}) {
        for (unsigned at = 0; at < 16; at += 3) {
            RowCase r{"a repeat of " + std::to_string(n) + " after " + std::to_string(at) + " bytes", {}};
            ShortRuns(r.stored, at, n + at);
            for (int i = 0; i < 8; i++) {
                Repeat(r.stored, n, static_cast<uint8_t>(0xA0 + i));
                ShortRuns(r.stored, 40 + i, n * at + i);
            }
            cases.push_back(r);
            RowCase l{"a literal of " + std::to_string(n) + " after " + std::to_string(at) + " bytes", {}};
            ShortRuns(l.stored, at, n + at + 99);
            for (int i = 0; i < 8; i++) {
                Literal(l.stored, n, static_cast<uint8_t>(0x40 + i));
                ShortRuns(l.stored, 40 + i, n * at + i + 7);
            }
            cases.push_back(l);
        }
    }
    {
        RowCase c{"no-run headers among short runs", {}};
        for (int i = 0; i < 60; i++) {
            ShortRuns(c.stored, 5 + i % 7, i);
            c.stored.insert(c.stored.end(), 1 + i % 3, 128);
        }
        cases.push_back(c);
    }
    {
        RowCase c{"runs of a block that end where the window does", {}};
        for (int i = 0; i < 40; i++) {
            Literal(c.stored, 14, static_cast<uint8_t>(i));
            Repeat(c.stored, 16, static_cast<uint8_t>(i));
            Literal(c.stored, 1, static_cast<uint8_t>(i));
        }
        cases.push_back(c);
    }
    {
        RowCase c{"runs of two stored bytes, as many as a window of 64 holds", {}};
        for (int i = 0; i < 300; i++) {
            if (i % 3 == 0)
                Literal(c.stored, 1, static_cast<uint8_t>(i));
            else
                Repeat(c.stored, 2 + i % 2, static_cast<uint8_t>(i));
        }
        cases.push_back(c);
    }
    for (unsigned n : {33u, 63u, 64u, 65u}) {
        RowCase c{"literals of " + std::to_string(n) + " among short runs", {}};
        for (int i = 0; i < 12; i++) {
            ShortRuns(c.stored, 3 + 5 * i, n + i);
            Literal(c.stored, n, static_cast<uint8_t>(i));
        }
        cases.push_back(c);
    }
    for (size_t cut = 0; cut < 20; cut++) {
        RowCase c{"short runs cut " + std::to_string(cut) + " bytes before their end", {}};
        ShortRuns(c.stored, 700, 4242);
        Literal(c.stored, 40, 0x77);
        c.stored.resize(c.stored.size() - cut);
        cases.push_back(c);
    }
    {
        RowCase c{"a repeat header as the last byte", {}};
        ShortRuns(c.stored, 500, 99);
        c.stored.push_back(0xF0);
        cases.push_back(c);
    }
    {
        RowCase c{"a literal reaching past the row from inside a window", {}};
        ShortRuns(c.stored, 500, 7);
        c.stored.push_back(0x0C);
        c.stored.insert(c.stored.end(), 5, 0x55);
        cases.push_back(c);
    }
    for (size_t length : {0u, 1u, 2u, 15u, 16u, 17u, 31u, 63u, 64u, 65u, 66u, 127u}) {
        RowCase c{"a row of " + std::to_string(length) + " stored bytes", {}};
        ShortRuns(c.stored, length, static_cast<uint32_t>(length));
        c.stored.resize(length);
        cases.push_back(c);
    }
    return cases;
}

// The samples a stored row holds, runs cut by its end included.
ULONG SamplesIn(const Bytes& stored)
{
    ULONG samples = 0;
    for (size_t i = 0; i < stored.size();) {
        const unsigned header = stored[i++];
        if (header < 128) {
            const size_t n = std::min<size_t>(header + 1, stored.size() - i);
            samples += static_cast<ULONG>(n);
            i += n;
        } else if (header > 128 && i < stored.size()) {
            samples += 257 - header;
            i++;
        }
    }
    return samples;
}

// Pixels of a group of rows, every byte numbered, with a guard after them.
Bytes NumberedPixels(size_t bytes)
{
    Bytes pixels(bytes + 64);
    for (size_t i = 0; i < pixels.size(); i++)
        pixels[i] = static_cast<uint8_t>(0x80 ^ (i * 13));
    return pixels;
}

// Where two buffers of the same size first differ, or -1 (they are too long
// to print whole).
long FirstDifference(const Bytes& got, const Bytes& want)
{
    const auto at = std::mismatch(got.begin(), got.end(), want.begin());
    return at.first == got.end() ? -1 : static_cast<long>(at.first - got.begin());
}

// Groups of rows of every kind side by side (each case in each of the
// group's places), as the channel decoder hands them over, and fewer rows
// than a group; widths that cut the rows short, fit them, and leave them
// short. Each row must come out as the scalar form makes it, into its
// channel's bytes and nowhere else, and the scratch rows must stay within
// their room.
TEST(RowLoops, RowsOfEveryKindMatchTheScalarForm)
{
    const std::vector<RowCase> cases = RowCases();
    const size_t n = cases.size();
    for (ULONG stride : {1u, 3u, 4u}) {
        for (size_t g = 0; g < n; g++) {
            const size_t picks[ROW_GROUP] = {g, (g + 1) % n, (g + 5) % n, (g + 11) % n};
            const ULONG fit = SamplesIn(cases[g].stored);
            const ULONG samples = std::max<ULONG>(1,
                                                  g % 3 == 0     ? fit :
                                                      g % 3 == 1 ? fit - std::min<ULONG>(fit, 23) :
                                                                   fit + 19);
            const ULONG rows = g % 5 == 4 ? 3 : ROW_GROUP;
            const ULONG channel = static_cast<ULONG>(g % stride);
            const size_t pitch = static_cast<size_t>(samples) * stride;
            SCOPED_TRACE("stride " + std::to_string(stride) + ", " + std::to_string(samples) + " samples, " +
                         std::to_string(rows) + " rows from: " + cases[picks[0]].name);

            std::vector<std::unique_ptr<GuardedRow>> stored;
            struct StoredRowGroup group = {};
            Bytes pixels = NumberedPixels(ROW_GROUP * pitch);
            Bytes want = pixels;
            for (ULONG r = 0; r < rows; r++) {
                const Bytes& row = cases[picks[r]].stored;
                stored.push_back(std::make_unique<GuardedRow>(row));
                group.in[r] = stored.back()->in();
                group.length[r] = static_cast<ULONG>(row.size());
                group.out[r] = pixels.data() + r * pitch + channel;
                ScalarUnpackStoredRow(group.in[r], group.length[r], want.data() + r * pitch + channel, samples, stride,
                                      nullptr);
            }
            const size_t scratchRoom = UNPACK_SCRATCH_ROWS * UnpackRowRoom(samples);
            Bytes scratch(scratchRoom + 64, 0xC3);
            UnpackStoredRows(&group, rows, samples, stride, scratch.data());

            ASSERT_EQ(FirstDifference(pixels, want), -1);
            for (size_t i = scratchRoom; i < scratch.size(); i++)
                ASSERT_EQ(scratch[i], 0xC3) << "scratch byte " << i << " is past the scratch rows";
        }
    }
}

#if defined(ROW_LOOPS_WINDOWS)
// Each way of unpacking a whole group into rows of their room: every group
// of RowsOfEveryKindMatchTheScalarForm, on each path that this CPU runs.
// Two groups at once take the group and the one made of the next picks.
struct GroupPath {
    const char* name;
    bool runs;
    void (*unpack)(const StoredRowGroup* const groups[2], ULONG samples);
};

const GroupPath kGroupPaths[] = {
    {"runs one by one", true,
     [](const StoredRowGroup* const g[2], ULONG samples) {
         vector_form::UnpackContiguousGroup(g[0], g[0]->out, samples);
         vector_form::UnpackContiguousGroup(g[1], g[1]->out, samples);
     }},
    {"two rows' windows", __builtin_cpu_supports("avx2") != 0,
     [](const StoredRowGroup* const g[2], ULONG samples) {
         vector_form::UnpackGroupInWindows(g[0], g[0]->out, samples);
         vector_form::UnpackGroupInWindows(g[1], g[1]->out, samples);
     }},
    {"four rows' windows", __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw"),
     [](const StoredRowGroup* const g[2], ULONG samples) {
         vector_form::UnpackGroupInWindows4(g[0], g[0]->out, samples);
         vector_form::UnpackGroupInWindows4(g[1], g[1]->out, samples);
     }},
    {"two groups of four rows' windows", __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw"),
     [](const StoredRowGroup* const g[2], ULONG samples) {
         vector_form::UnpackTwoGroupsInWindows4(g[0], g[0]->out, g[1], g[1]->out, samples);
     }},
    {"64-byte windows of a row", vector_form::HasVbmi() != 0,
     [](const StoredRowGroup* const g[2], ULONG samples) {
         vector_form::UnpackGroupInWindows64(g[0], g[0]->out, samples);
         vector_form::UnpackGroupInWindows64(g[1], g[1]->out, samples);
     }},
};

TEST(RowLoops, EachGroupPathMatchesTheScalarForm)
{
    const std::vector<RowCase> cases = RowCases();
    const size_t n = cases.size();
    for (const GroupPath& path : kGroupPaths) {
        if (!path.runs) {
            std::printf("skipped on this CPU: %s\n", path.name);
            continue;
        }
        for (size_t g = 0; g < n; g++) {
            const size_t picks[2 * ROW_GROUP] = {g,           (g + 1) % n,  (g + 5) % n,  (g + 11) % n,
                                                 (g + 2) % n, (g + 17) % n, (g + 29) % n, (g + 3) % n};
            const ULONG fit = SamplesIn(cases[g].stored);
            const ULONG samples = std::max<ULONG>(1,
                                                  g % 3 == 0     ? fit :
                                                      g % 3 == 1 ? fit - std::min<ULONG>(fit, 23) :
                                                                   fit + 19);
            SCOPED_TRACE(std::string(path.name) + ", " + std::to_string(samples) +
                         " samples from: " + cases[picks[0]].name);
            // Each row its room and a guard after it.
            const size_t room = UnpackRowRoom(samples), pitch = room + 32;
            Bytes rows(2 * ROW_GROUP * pitch, 0xC3);
            Bytes want = rows;
            std::vector<std::unique_ptr<GuardedRow>> stored;
            StoredRowGroup groups[2] = {};
            for (size_t r = 0; r < 2 * ROW_GROUP; r++) {
                const Bytes& row = cases[picks[r]].stored;
                stored.push_back(std::make_unique<GuardedRow>(row));
                StoredRowGroup& group = groups[r / ROW_GROUP];
                group.in[r % ROW_GROUP] = stored.back()->in();
                group.length[r % ROW_GROUP] = static_cast<ULONG>(row.size());
                group.out[r % ROW_GROUP] = rows.data() + r * pitch;
                ScalarUnpackStoredRow(stored.back()->in(), static_cast<ULONG>(row.size()), want.data() + r * pitch,
                                      samples, 1, nullptr);
            }
            const StoredRowGroup* const pair[2] = {&groups[0], &groups[1]};
            path.unpack(pair, samples);
            for (size_t r = 0; r < 2 * ROW_GROUP; r++) {
                const uint8_t* got = rows.data() + r * pitch;
                ASSERT_TRUE(std::equal(got, got + samples, want.data() + r * pitch)) << "row " << r;
                for (size_t i = room; i < pitch; i++)
                    ASSERT_EQ(got[i], 0xC3) << "row " << r << " written at " << i << ", past its room";
            }
        }
    }
}
#endif

// One row at a time, as rows that are not grouped are unpacked.
TEST(RowLoops, SingleRowsMatchTheScalarForm)
{
    for (const RowCase& c : RowCases()) {
        for (ULONG stride : {1u, 3u, 4u, 2u}) {
            const ULONG samples = std::max<ULONG>(1, SamplesIn(c.stored));
            SCOPED_TRACE(c.name + ", stride " + std::to_string(stride));
            GuardedRow row(c.stored);
            Bytes pixels = NumberedPixels(static_cast<size_t>(samples) * stride);
            Bytes want = pixels;
            Bytes scratch(UnpackRowRoom(samples));
            ScalarUnpackStoredRow(row.in(), static_cast<ULONG>(c.stored.size()), want.data(), samples, stride, nullptr);
            UnpackStoredRow(row.in(), static_cast<ULONG>(c.stored.size()), pixels.data(), samples, stride,
                            scratch.data());
            ASSERT_EQ(FirstDifference(pixels, want), -1);
        }
    }
}

}   // namespace
