// Every form of the row loops that this build has, called directly over one
// table of cases, against a plain model of what each loop must write: stored
// rows that end where an unreadable page begins, pixels and scratch rows
// that end there too, every stride, widths that cut the rows short, fit them
// and leave them short. A form that this CPU does not run is skipped.
#include "decode/decode.h"
#include "decode/row_loops/row_loops.h"
#include "row_loops_forms.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Bytes whose last one is the last readable and writable one: the page after
// them is mapped without access, so a loop that reaches past them faults.
class Guarded {
public:
    explicit Guarded(const Bytes& bytes)
    {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t usable = (bytes.size() + page - 1) / page * page + page;
        size_ = usable + page;
        void* map = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(map, MAP_FAILED);
        base_ = static_cast<uint8_t*>(map);
        EXPECT_EQ(mprotect(base_ + usable, page, PROT_NONE), 0);
        data_ = base_ + usable - bytes.size();
        size = bytes.size();
        if (!bytes.empty())
            std::memcpy(data_, bytes.data(), bytes.size());
    }
    ~Guarded() { munmap(base_, size_); }
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;
    UBYTE* data() const { return data_; }
    Bytes bytes() const { return Bytes(data_, data_ + size); }
    size_t size = 0;

private:
    uint8_t* base_ = nullptr;
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

class RowLoopsForm : public decode_test::RowLoopsFormTest {};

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
        RowCase c{"literals of one sample, two stored bytes each", {}};
        for (int i = 0; i < 400; i++)
            Literal(c.stored, 1, static_cast<uint8_t>(i));
        cases.push_back(c);
    }
    {
        RowCase c{"runs of two stored bytes, many in a row", {}};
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

// What a PackBits row decodes to, as the format defines it: a header n
// below 128 takes the next n + 1 bytes, one above 128 repeats the next byte
// 257 - n times, 128 is nothing; runs cut by the row's end keep what they
// have, and the samples go to exactly `samples`, 0 where the row ends first.
Bytes ModelUnpack(const Bytes& stored, ULONG samples)
{
    Bytes out;
    for (size_t i = 0; i < stored.size() && out.size() < samples;) {
        const unsigned header = stored[i++];
        if (header < 128) {
            for (unsigned k = 0; k <= header && i < stored.size(); k++)
                out.push_back(stored[i++]);
        } else if (header > 128 && i < stored.size()) {
            out.insert(out.end(), 257 - header, stored[i++]);
        }
    }
    out.resize(samples, 0);
    return out;
}

// Pixels, every byte numbered, so that a byte written that is not the
// loop's shows.
Bytes NumberedPixels(size_t bytes)
{
    Bytes pixels(bytes);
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

// Groups of the table's rows side by side (each case in each of the group's
// places), as the channel decoder hands them over, and fewer rows than a
// group, at every stride; each row must come out as the model says, into its
// channel's bytes and nowhere else, and the scratch rows stay within their
// room.
TEST_P(RowLoopsForm, PackBitsRowsOfEveryKindAsTheFormatSays)
{
    const std::vector<RowCase> cases = RowCases();
    const size_t n = cases.size();
    for (ULONG stride : {1u, 2u, 3u, 4u}) {
        for (size_t g = 0; g < n; g++) {
            const size_t picks[ROW_GROUP] = {g, (g + 1) % n, (g + 5) % n, (g + 11) % n};
            const ULONG fit = SamplesIn(cases[g].stored);
            // Rows that fit the width, fall short of it by a little, pass it,
            // and (a damaged file's) fall far short of it.
            const ULONG widths[] = {fit, fit - std::min<ULONG>(fit, 23), fit + 19, 2 * fit + 300};
            const ULONG samples = std::max<ULONG>(1, widths[g % 4]);
            const ULONG rows = g % 5 == 4 ? 1 + g % 3 : ROW_GROUP;
            const ULONG channel = static_cast<ULONG>(g % stride);
            const size_t pitch = static_cast<size_t>(samples) * stride;
            SCOPED_TRACE("stride " + std::to_string(stride) + ", " + std::to_string(samples) + " samples, " +
                         std::to_string(rows) + " rows from: " + cases[picks[0]].name);

            std::vector<std::unique_ptr<Guarded>> stored;
            struct StoredRowGroup group = {};
            Guarded pixels(NumberedPixels(rows * pitch));
            Bytes want = pixels.bytes();
            for (ULONG r = 0; r < rows; r++) {
                const Bytes& row = cases[picks[r]].stored;
                stored.push_back(std::make_unique<Guarded>(row));
                group.in[r] = stored.back()->data();
                group.length[r] = static_cast<ULONG>(row.size());
                group.out[r] = pixels.data() + r * pitch + channel;
                const Bytes samplesOf = ModelUnpack(row, samples);
                for (ULONG i = 0; i < samples; i++)
                    want[r * pitch + channel + i * stride] = samplesOf[i];
            }
            Guarded scratch(Bytes(UNPACK_SCRATCH_ROWS * UnpackRowRoom(samples)));
            loops->unpackStoredRows(&group, rows, samples, stride, scratch.data());
            ASSERT_EQ(FirstDifference(pixels.bytes(), want), -1);
        }
    }
}

// Raw rows at every stride, a byte a sample and the high bytes of 16-bit
// samples, rows and pixels at every place in a word (the scalar form takes
// words where it can), widths around the blocks.
TEST_P(RowLoopsForm, RawRowsPlacedAtEveryStride)
{
    for (ULONG inStep : {1u, 2u})
        for (ULONG stride : {1u, 2u, 3u, 4u})
            for (ULONG samples : {1u, 3u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 33u, 64u, 65u, 100u, 1367u, 4100u})
                for (size_t inAt : {0u, 1u, 2u, 3u})
                    for (ULONG channel = 0; channel < stride; channel++) {
                        SCOPED_TRACE("in step " + std::to_string(inStep) + ", stride " + std::to_string(stride) + ", " +
                                     std::to_string(samples) + " samples, stored " + std::to_string(inAt) +
                                     " bytes into a word, channel " + std::to_string(channel));
                        Bytes row(inAt + static_cast<size_t>(samples) * inStep);
                        for (size_t i = 0; i < row.size(); i++)
                            row[i] = static_cast<uint8_t>(i * 7 + 3);
                        Guarded stored(row);
                        const size_t bytes = static_cast<size_t>(samples) * stride;
                        Guarded pixels(NumberedPixels(bytes));
                        Bytes want = pixels.bytes();
                        for (ULONG i = 0; i < samples; i++)
                            want[channel + i * stride] = row[inAt + i * inStep];
                        loops->scatterStoredRow(stored.data() + inAt, inStep, pixels.data() + channel, samples, stride);
                        ASSERT_EQ(FirstDifference(pixels.bytes(), want), -1);
                    }
}

INSTANTIATE_TEST_SUITE_P(Forms, RowLoopsForm, testing::Range<ULONG>(0, RowLoopsCount()),
                         decode_test::RowLoopsFormName);

// The choice of a form by name: one this build has is taken, a name it does
// not know is refused and leaves the choice as it was; no name is the
// fastest form the CPU runs.
TEST(RowLoopsChoice, ByNameOrTheFastestTheCpuRuns)
{
    const struct RowLoops* before = CurrentRowLoops();
    EXPECT_EQ(UseRowLoops("scalar"), ROW_LOOPS_CHOSEN);
    EXPECT_EQ(CurrentRowLoops(), &kScalarRowLoops);
    EXPECT_EQ(UseRowLoops("sse9"), ROW_LOOPS_UNKNOWN);
    EXPECT_EQ(UseRowLoops("scalarx"), ROW_LOOPS_UNKNOWN);
    EXPECT_EQ(CurrentRowLoops(), &kScalarRowLoops);
    ASSERT_EQ(UseRowLoops(nullptr), ROW_LOOPS_CHOSEN);
    const struct RowLoops* fastest = CurrentRowLoops();
    bool afterFastest = false;
    for (ULONG i = 0; i < RowLoopsCount(); i++) {
        const struct RowLoops* form = RowLoopsAt(i);
        EXPECT_EQ(UseRowLoops(form->name), RowLoopsRunHere(form) ? ROW_LOOPS_CHOSEN : ROW_LOOPS_NOT_ON_THIS_CPU)
            << form->name;
        if (afterFastest) {
            EXPECT_FALSE(RowLoopsRunHere(form)) << "a faster form runs here: " << form->name;
        }
        afterFastest = afterFastest || form == fastest;
    }
    EXPECT_TRUE(afterFastest);
    EXPECT_EQ(RowLoopsAt(RowLoopsCount()), nullptr);
    UseRowLoops(before->name);
}

}   // namespace
