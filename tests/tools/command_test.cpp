// The command as people use it: exit codes, the lines on standard error and
// what is left in the output's place, for damaged, unsupported and huge
// files, several files at once, standard input and output, failed and
// killed writes, and the options' checks.
#include "tool_runner.h"

#include "lib/version.h"
#include "support/corpus.h"
#include "support/paths.h"
#include "support/psd_writer.h"

#include "decode/decode.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <tuple>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <pthread.h>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using tool_test::RunTool;

// A path that cannot be opened gives an empty string and no failure, so a check against "old"
// fails on a missing output too. Two missing files would compare equal, so first make sure that
// one of them exists before comparing two reads.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // Stream buffer iterators take the raw bytes; formatted reading would skip white space, which
    // occurs in PSD and PNG data.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Creates the file or replaces what it held. The stream is a temporary that closes at the end of
// its statement, so the bytes are in the file when the function returns. A failed write is not
// reported.
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Every name in a folder (temporary files included).
std::vector<std::string> Entries(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    // The iterator throws when the folder does not exist, so a caller that polls a folder has to
    // create it before the first look.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // The file system lists names in no particular order; sorting lets callers compare the result
    // with a literal list.
    std::sort(names.begin(), names.end());
    return names;
}

// The reference picture comes from a separate run of the command in a scratch folder of its own.
// Tests that compare with it show that job counts and streams do not change the picture, not that
// its colours are right. It needs the shared corpus, so its callers skip first when that is
// absent.
std::vector<uint8_t> HopperPixels()
{
    tool_test::RgbImage image;
    tool_test::ScratchDir scratch;
    RunTool({"convert", testing_support::CorpusPath("hopper.psd"), scratch.file("h.png")});
    EXPECT_TRUE(tool_test::ReadPngAsRgb(scratch.file("h.png"), image));
    return image.rgb;
}

// A small ICC profile for colours of the given space ("RGB ", "GRAY",
// "CMYK"): the header and one white point tag, as readers check them.
std::vector<uint8_t> Profile(const char* space)
{
    // The header takes 128 bytes, the tag count 4, one tag table entry 12 and the tag's data 20:
    // 164 bytes in all, with the data at 128 + 4 + 12 = 144. The zero fill also supplies the
    // reserved fields.
    std::vector<uint8_t> p(128 + 4 + 12 + 20, 0);
    // ICC numbers are big-endian: the version 0x02100000 is stored as 02 10 00 00. The caller
    // keeps the offset within the vector, as nothing here checks it.
    auto put32 = [&](std::size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            p[at + i] = uint8_t(v >> (24 - 8 * i));
    };
    // Copies exactly four characters and no closing null, so a shorter name needs its padding, as
    // in "RGB " with the space.
    auto put4 = [&](std::size_t at, const char* text) { std::memcpy(p.data() + at, text, 4); };
    put32(0, uint32_t(p.size()));
    put32(8, 0x02100000);   // version 2.1
    put4(12, "mntr");
    put4(16, space);
    put4(20, "XYZ ");
    // The signature that the ICC format puts at byte 36 of each profile.
    put4(36, "acsp");
    // The three numbers are fixed point with 16 fraction bits: 0xF6D6 is 63190 / 65536 = 0.9642,
    // 0x10000 is 1.0 and 0xD32D is 0.8249.
    put32(68, 0xF6D6);   // the D50 illuminant
    put32(72, 0x10000);
    put32(76, 0xD32D);
    // One tag follows. Its table entry is the name at 132, the offset 144 at 136 and the size 20
    // at 140; offset and size have to agree with the vector's layout above.
    put32(128, 1);
    put4(132, "wtpt");
    put32(136, 144);
    put32(140, 20);
    // The tag's data begins with its type, then four reserved bytes that stay zero, then the three
    // values from 152 on: 144 + 4 + 4 + 12 = 164, the end of the profile.
    put4(144, "XYZ ");
    put32(152, 0xF6D6);
    put32(156, 0x10000);
    put32(160, 0xD32D);
    return p;
}

// The colour space named in the profile is independent of the picture that carries it, which lets
// a fixture pair a grey picture with an RGB profile.
psd::Resource ProfileResource(const char* space)
{
    psd::Resource resource;
    resource.id = 1039;
    resource.data = Profile(space);
    return resource;
}

// The tests of hopper.psd skip without the shared corpus.
#define SKIP_WITHOUT_SHARED_CORPUS() SKIP_IF_CORPUS_ABSENT(testing_support::SharedCorpus())

// Appends the low bytes of the value, the most significant first: a value of 12 in 4 bytes becomes
// 0 0 0 12, and in 2 bytes 0 12. The count has to lie between 1 and 4, because a larger one would
// shift a 32-bit value by 32 or more.
void PutBE(std::vector<uint8_t>& out, uint32_t value, int bytes)
{
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8)
        out.push_back(uint8_t(value >> shift));
}

// The least of an ICC profile with a description: its header and the tag,
// v4 ('mluc', UTF-16: "Grau é") or v2 ('desc', ASCII: "Plain RGB").
std::vector<uint8_t> DescribedProfile(const char* space, bool v4)
{
    // The tag is built before the profile around it, because the tag table has to state its size.
    std::vector<uint8_t> tag;
    if (v4) {
        tag = {'m', 'l', 'u', 'c', 0, 0, 0, 0};
        PutBE(tag, 1, 4);    // records
        PutBE(tag, 12, 4);   // record size
        tag.insert(tag.end(), {'d', 'e', 'D', 'E'});
        // Lengths in this tag count bytes, not characters: six UTF-16 units of two bytes make 12.
        PutBE(tag, 12, 4);   // the text's bytes
        // The text follows the fixed part: type and reserved bytes 8, record count 4, record size
        // 4, language and country 4, length 4, offset 4, together 28. The whole tag is then 28 +
        // 12 = 40 bytes.
        PutBE(tag, 28, 4);   // its offset in the tag
        for (uint16_t unit : {u'G', u'r', u'a', u'u', u' ', u'\u00e9'})
            PutBE(tag, unit, 2);
    } else {
        std::string text = "Plain RGB";
        tag = {'d', 'e', 's', 'c', 0, 0, 0, 0};
        // The length includes the closing null: 9 characters and 1 make 10, and the tag takes 8 +
        // 4 + 10 = 22 bytes.
        PutBE(tag, uint32_t(text.size() + 1), 4);
        tag.insert(tag.end(), text.begin(), text.end());
        tag.push_back(0);
    }
    // Only the colour space, the signature and later the size are set in the header; the rest
    // stays zero. The table's cases expect the command to report such a profile as damaged for the
    // PNG and yet to show its space and description.
    std::vector<uint8_t> profile(128, 0);
    std::copy_n(space, 4, profile.begin() + 16);
    std::copy_n("acsp", 4, profile.begin() + 36);
    PutBE(profile, 1, 4);   // tags
    profile.insert(profile.end(), {'d', 'e', 's', 'c'});
    // The tag's data starts right after the header, the count and this one entry: 128 + 4 + 12 =
    // 144.
    PutBE(profile, 144, 4);
    PutBE(profile, uint32_t(tag.size()), 4);
    profile.insert(profile.end(), tag.begin(), tag.end());
    // The total size belongs in the first four bytes but is known only once the tag is in. It is
    // 144 + 40 = 184 for the v4 form and 144 + 22 = 166 for v2, the numbers the info cases expect.
    std::vector<uint8_t> size;
    PutBE(size, uint32_t(profile.size()), 4);
    std::copy(size.begin(), size.end(), profile.begin());
    return profile;
}

// The fixtures every case can name: {NAME} in an argument becomes its path.
class Files {
public:
    // Each object writes a full set of fixtures into its own scratch folder, so a test may change
    // modes, add links or overwrite outputs without disturbing another test. Most plans below
    // start from one 6 by 40 RGB picture and change a single property, so that a refusal or a
    // warning can be traced to it.
    Files()
    {
        // A real picture with its standard sRGB profile, from the shared corpus.
        if (testing_support::SharedCorpus().present())
            Add("hopper", ReadBytes(testing_support::CorpusPath("hopper.psd")));
        Add("rgba", ReadBytes(testing_support::OwnCorpusPath("rgba8_packbits.psd")));
        Add("rgb16", ReadBytes(testing_support::OwnCorpusPath("rgb16_raw.psd")));
        Add("selections", ReadBytes(testing_support::OwnCorpusPath("rgb8_packbits_57_channels.psd")));
        // One extra channel and no transparency: without layers, and with a
        // layer whose count is positive.
        psd::PsdPlan extra = psd::MakePlan(psd::kRgb, 8, psd::kRaw, 6, 4);
        // RGB takes three of the four channels, which leaves one extra channel for the warning to
        // count.
        extra.channels = 4;
        Add("extra", psd::BuildPsd(extra));
        extra.layerSection = psd::LayerAndMaskSection({psd::Layer{0, 0, 4, 6, {-1, 0, 1, 2}, "layer"}});
        Add("layered", psd::BuildPsd(extra));
        // The merged transparency and four named channels: names with a line
        // feed, with a character beyond 16 bits and a closing null, empty.
        extra.channels = 8;
        // Eight channels are three colours, the merged transparency and four named ones. The
        // command therefore has five to drop, and its message names three and sums up the rest as
        // "and 1 more" without counting the transparency.
        extra.layerSection = psd::LayerAndMaskSection({psd::Layer{0, 0, 4, 6, {-1, 0, 1, 2}, "layer"}}, true);
        std::vector<uint8_t> names;
        // The explicit length 8 counts UTF-16 units: "Farbe" and the space are six, and the
        // character beyond 16 bits takes a surrogate pair. The null appended after it makes nine
        // units in the file, and the expected warning shows the name without it.
        for (std::u16string name : {std::u16string(u"Sel\n1"), std::u16string(u"Farbe \U0001F3A8", 8) + u'\0',
                                    std::u16string(), std::u16string(u"Spot")}) {
            // Each name is stored as a 4-byte count of units, not bytes, followed by two bytes for
            // each unit. The empty name is a count of zero and nothing else.
            PutBE(names, uint32_t(name.size()), 4);
            for (char16_t unit : name)
                PutBE(names, unit, 2);
        }
        extra.resources = {Resource(PSD_RESOURCE_ALPHA_NAMES, names)};
        Add("named", psd::BuildPsd(extra));
        psd::PsdPlan plan = psd::MakePlan(psd::kRgb, 8, psd::kRaw, 6, 40);
        Add("small", psd::BuildPsd(plan));
        psd::PsdLayout layout;
        // Built once more for the layout alone: it tells where each row starts, which the cut
        // below needs. The bytes it returns are dropped.
        psd::BuildPsd(plan, &layout);
        psd::PsdPlan half = plan;
        // Raw rows are stored channel after channel, 40 to a channel, so index 2 * 40 + 20 = 100
        // is row 20 of the third channel. The file keeps 100 rows of 6 bytes, 600 of 720. Only the
        // first 20 picture rows have all three colours, hence "20 of 40 rows".
        half.truncateAt = layout.rowOffsets[2 * 40 + 20];   // halfway through the last channel
        Add("half", psd::BuildPsd(half));
        psd::PsdPlan header = plan;
        // A PSD header is 26 bytes long, so this file declares a picture and holds none of the
        // sections that follow.
        header.truncateAt = 26;
        Add("header", psd::BuildPsd(header));
        psd::PsdPlan psb = plan;
        psb.version = 2;
        Add("psb", psd::BuildPsd(psb));
        psd::PsdPlan lab = plan;
        lab.headerMode = PSD_MODE_LAB;
        Add("lab", psd::BuildPsd(lab));
        psd::PsdPlan duotone = plan;
        duotone.headerMode = PSD_MODE_DUOTONE;
        Add("duotone", psd::BuildPsd(duotone));
        psd::PsdPlan deep = psd::MakePlan(psd::kRgb, 16, psd::kRaw, 6, 4);
        deep.compressionWord = PSD_COMPRESSION_PACKBITS;
        Add("rle16", psd::BuildPsd(deep));
        psd::PsdPlan zip = plan;
        zip.compressionWord = PSD_COMPRESSION_ZIP;
        Add("zip", psd::BuildPsd(zip));
        psd::PsdPlan huge = psd::MakePlan(psd::kRgb, 8, psd::kRaw, 1, 1);
        // The header promises 900000000 pixels while the file ends after 40 bytes. Code that
        // trusted the header would reserve memory for all of them before it noticed the end, so
        // the limit has to be applied first.
        huge.headerWidth = 30000;
        huge.headerHeight = 30000;
        huge.truncateAt = 40;
        Add("huge", psd::BuildPsd(huge));
        psd::PsdPlan blank = plan;
        // The first four bytes are the version number 1, and the fifth is the flag for real merged
        // data, here 0.
        blank.resources = {Resource(1057, {0, 0, 0, 1, 0})};   // version information: no real merged data
        Add("nomerge", psd::BuildPsd(blank));
        psd::PsdPlan profiled = psd::MakePlan(psd::kGrayscale, 8, psd::kRaw, 6, 4);
        profiled.resources = {Resource(1039, DescribedProfile("GRAY", true))};
        Add("profiled", psd::BuildPsd(profiled));
        profiled = psd::MakePlan(psd::kRgb, 8, psd::kRaw, 6, 4);
        profiled.resources = {Resource(1039, DescribedProfile("RGB ", false))};
        Add("profiled2", psd::BuildPsd(profiled));
        // Its PPM is larger than the output's buffer, so the writer itself meets a failed write.
        Add("wide", psd::BuildPsd(psd::MakePlan(psd::kRgb, 8, psd::kRaw, 600, 200)));
        // The signature is right but the header stops after it, so the expected message is about
        // damage, with 4 of 26 bytes, and not about a foreign file.
        Add("four", {'8', 'B', 'P', 'S'});
        // Same bytes as {small}. The name matters: converted into {dir} it becomes picture.png,
        // which is {out}, so the table's check of {out} applies to a run with -o.
        Add("picture", psd::BuildPsd(plan));
        Add("locked", psd::BuildPsd(plan));
        // Mode 0 alone does not stop root from reading the file; a case that uses it also has to
        // run unprivileged.
        chmod(paths_["locked"].c_str(), 0);
        // The third entry is a deliberate mismatch, an RGB profile in a grey picture; the other
        // three describe the colours of their own picture.
        for (auto [name, mode, space] : {std::tuple{"cmykicc", psd::kCmyk, "CMYK"},
                                         {"greyicc", psd::kGrayscale, "GRAY"},
                                         {"greyrgbicc", psd::kGrayscale, "RGB "},
                                         {"rgbicc", psd::kRgb, "RGB "}}) {
            psd::PsdPlan profiled = psd::MakePlan(mode, 8, psd::kRaw, 6, 4);
            profiled.resources.push_back(ProfileResource(space));
            Add(name, psd::BuildPsd(profiled));
        }
        std::string text = "just some notes\n";
        Add("text", std::vector<uint8_t>(text.begin(), text.end()));
        // This folder holds nothing at the start, and fixtures never go into it. Whatever a run
        // leaves there is therefore the output or a leftover, which is what the checks for
        // temporary files count on.
        paths_["dir"] = scratch_.file("out");
        std::filesystem::create_directories(paths_["dir"]);
        paths_["out"] = scratch_.file("out/picture.png");
        paths_["outppm"] = scratch_.file("out/picture.ppm");
        paths_["missing"] = scratch_.file("missing.psd");
        // The name contains a line feed and an escape sequence that would clear a terminal if it
        // were printed raw. The file is never created, so the error message has to quote the name.
        paths_["newline"] = scratch_.file("line\nbreak\033[2J.psd");
        // With its extension the name has 304 bytes, beyond the 255 that common file systems allow
        // for one name. The system refuses it for its length, before the question whether it
        // exists.
        paths_["long"] = scratch_.file(std::string(300, 'n') + ".psd");
        paths_["top"] = scratch_.path().string();
        // Only the paths of the links are set here; the cases that expect Output::StillThePsd
        // create both after they have written {out}.
        paths_["soft"] = scratch_.file("soft.png");
        paths_["hard"] = scratch_.file("hard.png");
        paths_["shut"] = scratch_.file("shut");
        std::filesystem::create_directories(paths_["shut"]);
        // Without write permission an unprivileged process cannot create a file in the folder,
        // though it may enter and list it.
        chmod(paths_["shut"].c_str(), 0555);
    }

    // Replaces each known {NAME}, as often as it occurs, and leaves other braces alone, such as
    // those of the JSON patterns. The search starts over from the beginning after a replacement,
    // so a path that contained its own key would never let the loop end. It serves the arguments
    // and the expected patterns alike.
    std::string Expand(std::string text) const
    {
        for (const auto& [name, path] : paths_) {
            std::string key = "{" + name + "}";
            for (std::size_t at; (at = text.find(key)) != std::string::npos;)
                text.replace(at, key.size(), path);
        }
        return text;
    }
    // A name that was not added throws instead of yielding an empty path. That includes {hopper}
    // without the shared corpus, so tests that use it have to skip before they ask.
    const std::string& operator[](const std::string& name) const { return paths_.at(name); }
    const std::filesystem::path& folder() const { return scratch_.path(); }

private:
    // Within this class the plain name means this function, so the type has to be written
    // psd::Resource.
    static psd::Resource Resource(uint16_t id, std::vector<uint8_t> data)
    {
        psd::Resource resource;
        resource.id = id;
        resource.data = std::move(data);
        return resource;
    }
    static std::vector<uint8_t> ReadBytes(const std::string& path)
    {
        auto bytes = testing_support::ReadWholeFile(path);
        return std::vector<uint8_t>(bytes.begin(), bytes.end());
    }
    // Files get the .psd extension whatever they hold, the text file included, so the extension
    // tells the command nothing about the contents. Adding a name again replaces the file.
    void Add(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        std::string path = scratch_.file(name + ".psd");
        WriteFile(path, bytes);
        paths_[name] = path;
    }
    // Members are constructed in this order and before the constructor's body runs, so the folder
    // exists when the first fixture is written into it.
    tool_test::ScratchDir scratch_;
    std::map<std::string, std::string> paths_;
};

// One value selects both what is put at {out} before the run and what is checked there afterwards;
// ExitErrorAndOutput has a branch for each at both ends. A new value needs both.
enum class Output {
    // {out} does not exist before or after the run. Cases that write elsewhere or write nothing
    // use this too, and so also prove that {out} was not touched.
    Absent,
    Untouched,     // {out} holds "old" before and after
    Written,       // a PNG that libpng and pngcheck take without a word
    KeepsMode,     // {out} is "old" with mode 0640 before, a PNG with mode 0640 after
    StillThePsd,   // {out} is a PSD before (linked as {soft} and {hard}), unchanged after
};

// One run of the command and what it must leave. Arguments and patterns may contain {NAME}, which
// Files::Expand fills in. The patterns are regular expressions for the whole stream, so literal
// brackets need a backslash. "[^]*" stands for any text across lines, while ".*" stops at a line's
// end.
struct CommandCase {
    // Also becomes the name of the test case through TestName, so two rows must not end up with
    // the same name.
    const char* what;
    std::vector<std::string> args;
    int exitCode;
    const char* errLine;             // a pattern for the whole of standard error ("" for nothing)
    Output output;                   // of {out}, which holds "old" before the run when Untouched
    bool asNobody = false;           // run without the privilege to read every file
    const char* outLine = nullptr;   // a pattern for the whole of standard output; null: not looked at
    // A plain function pointer: a lambda given here cannot capture anything and gets the paths it
    // needs from Files. It runs before the command starts.
    void (*setUp)(tool_test::RunOptions&, const Files&) = nullptr;   // the child's streams, limits, variables
};

// Opens a FIFO for writing once a reader opens it; -1 after ten seconds
// without one, so that a command that never reads cannot hang the test.
int OpenFifoWriter(const std::string& fifo)
{
    // A descriptor from a successful open is never negative, so -1 serves both as "not yet" and as
    // the result after the last attempt.
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < 10000; ++tries) {
        // Without O_NONBLOCK the open would wait for a reader for as long as it takes. With it,
        // the call fails at once while there is none, and the loop can count its tries. O_CLOEXEC
        // keeps the writing end out of any program started meanwhile, which would otherwise hold
        // the FIFO open and keep the reader from seeing the end.
        fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // From here on a full FIFO should make a write wait for the reader. Were the flag left set,
    // such a write would fail and WriteAll would take that for a reader that has gone.
    if (fd >= 0)
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Writes what it can of the bytes; the count the reader was given.
std::size_t WriteAll(int fd, const char* bytes, std::size_t size)
{
    std::size_t at = 0;
    while (at < size) {
        // A write may take fewer bytes than offered, so the loop goes on from where the last one
        // stopped.
        ssize_t n = write(fd, bytes + at, size - at);
        // Any error ends the loop, and the caller learns of it only by a count smaller than the
        // size. FeedFifoWithoutEnd relies on that to notice that the reader has closed its end.
        if (n <= 0)
            break;
        at += std::size_t(n);
    }
    return at;
}

// Writes bytes into a FIFO once a reader opens it.
void FeedFifo(const std::string& fifo, const std::string& bytes)
{
    int fd = OpenFifoWriter(fifo);
    // Nobody opened the FIFO within the limit. Nothing is reported here; the checks on the
    // command's output show the failure.
    if (fd < 0)
        return;
    WriteAll(fd, bytes.data(), bytes.size());
    // Closing the only writing end is what gives the reader its end of file.
    close(fd);
}

// Writes bytes into a FIFO, then zeros without end: until the reader has
// gone, or after `most` zeros, where a reader that takes them all meets the
// end instead of filling the disk. The bytes the FIFO took.
std::size_t FeedFifoWithoutEnd(const std::string& fifo, const std::string& bytes, std::size_t most)
{
    // The write that finds the reader gone fails instead of ending the test.
    sigset_t pipe, before;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    // Writing into a FIFO without a reader raises SIGPIPE in the writing thread, and its default
    // action ends the whole process. Blocked, the signal stays pending and the write returns an
    // error instead. The mask belongs to this thread alone, and the old one is kept for later.
    pthread_sigmask(SIG_BLOCK, &pipe, &before);
    std::size_t taken = 0;
    if (int fd = OpenFifoWriter(fifo); fd >= 0) {
        taken = WriteAll(fd, bytes.data(), bytes.size());
        const std::string zeros(1 << 16, '\0');
        // Zeros follow only when the file itself went through completely; otherwise the reader has
        // already left, and the count stays below the file's size.
        bool open = taken == bytes.size();
        // The limit is tested before each block of 65536 zeros, so the total may pass it by less
        // than one block. For 64 MiB it comes out exactly, after 1024 blocks.
        for (std::size_t more = 0; open && more < most;) {
            std::size_t put = WriteAll(fd, zeros.data(), zeros.size());
            more += put;
            taken += put;
            open = put == zeros.size();
        }
        close(fd);
    }
    const timespec now{};
    // Takes the pending SIGPIPE, if there is one, before the old mask returns; unblocking it while
    // still pending would end the process. The zero timeout makes this a poll, so it does not wait
    // when no signal was raised.
    sigtimedwait(&pipe, nullptr, &now);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return taken;
}

// Linux's /dev/full accepts an open but fails each write with "no space left", which stands for a
// full disk behind a redirected output.
void FullStandardOutput(tool_test::RunOptions& options, const Files&)
{
    options.stdoutPath = "/dev/full";
}

// Many numbers here follow from {small}, 6 by 40 pixels: 240 pixels pass a limit of 240 and fail
// one of 239, and raw RGB takes 720 bytes. Exit code 1 goes with a file or a write that failed, 2
// with a command line that was refused, where the usage follows the message. Success with a
// warning is 0. Each row runs as a test of its own with fresh fixtures.
const CommandCase kCases[] = {
    // Damage.
    {"half a file",
     {"convert", "{half}", "{out}"},
     1,
     "tolvane: {half}: the file ends early: 20 of 40 rows; --allow-truncated writes what arrived\n",
     Output::Absent},
    {"half a file over an existing output",
     {"convert", "{half}", "{out}"},
     1,
     "tolvane: {half}: the file ends early: 20 of 40 rows; [^(]*\n",
     Output::Untouched},
    {"only the header",
     {"convert", "{header}", "{out}"},
     1,
     "tolvane: {header}: the file ends early: 0 of 40 rows; [^(]*\n",
     Output::Absent},
    {"half a file, allowed",
     {"convert", "--allow-truncated", "{half}", "{out}"},
     0,
     "tolvane: {half}: warning: the file ends early: 20 of 40 rows, the rest written black\n",
     Output::Written},
    {"half a file, allowed and quiet",
     {"convert", "--allow-truncated", "-q", "{half}", "{out}"},
     0,
     "",
     Output::Written},
    {"info of half a file", {"info", "-q", "{half}"}, 0, "", Output::Absent},
    // Reasons in words, the error number at the end: datatypes (2000) or the
    // class (2006) refuses a file that is not a version 1 PSD.
    {"version 2",
     {"convert", "{psb}", "{out}"},
     1,
     "tolvane: {psb}: version 2 \\(large document\\) files are not supported \\(error 200[06]\\)\n",
     Output::Absent},
    {"Lab", {"info", "{lab}"}, 1, "tolvane: {lab}: Lab colour is not supported \\(error 2006\\)\n", Output::Absent},
    {"Duotone",
     {"info", "{duotone}"},
     1,
     "tolvane: {duotone}: Duotone colour is not supported \\(error 2006\\)\n",
     Output::Absent},
    {"16-bit PackBits",
     {"convert", "{rle16}", "{out}"},
     1,
     "tolvane: {rle16}: 16-bit PackBits data is not supported \\(error 2006\\)\n",
     Output::Untouched},
    {"ZIP",
     {"info", "{zip}"},
     1,
     "tolvane: {zip}: ZIP-compressed data is not supported \\(error 2006\\)\n",
     Output::Absent},
    {"a 4-byte file",
     {"info", "{four}"},
     1,
     "tolvane: {four}: the file is damaged: the header ends after 4 of 26 bytes \\(error 200[06]\\)\n",
     Output::Absent},
    {"not a PSD file",
     {"convert", "{text}", "{out}"},
     1,
     "tolvane: {text}: not a PSD file \\(error 2000\\)\n",
     Output::Untouched},
    {"a missing file",
     {"info", "{missing}"},
     1,
     "tolvane: {missing}: file not found \\(error 205\\)\n",
     Output::Absent},
    {"a name too long", {"info", "{long}"}, 1, "tolvane: {long}: file name too long \\(error 210\\)\n", Output::Absent},
    // The platform's numbers for what the system refused, none for what the
    // command refuses itself.
    {"an input that may not be read",
     {"convert", "{locked}", "{out}"},
     1,
     "tolvane: {locked}: permission denied \\(error 224\\)\n",
     Output::Untouched,
     true},
    {"an output folder that may not be written",
     {"convert", "{small}", "{shut}/picture.png"},
     1,
     "tolvane: {shut}/picture.png: cannot create the file: permission denied \\(error 223\\)\n",
     Output::Absent,
     true},
    {"a system refusal in JSON",
     {"info", "--json", "{missing}"},
     1,
     "tolvane: {missing}: file not found \\(error 205\\)\n",
     Output::Absent,
     false,
     "\\{\"file\": \"{missing}\", \"error\": \"file not found\", \"error_number\": 205\\}\n"},
    {"the command's own refusal in JSON",
     {"info", "--json", "--limit-pixels", "1", "{small}"},
     1,
     "tolvane: {small}: the picture has 240 pixels \\(6 x 40\\), more than the limit of 1 \\(--limit-pixels\\)\n",
     Output::Absent,
     false,
     "\\{\"file\": \"{small}\", \"error\": \"[^\"]*\", \"error_number\": null\\}\n"},
    // The output is the input by another name: refused before anything is written.
    {"the input by another spelling",
     {"convert", "{out}", "{dir}/./picture.png"},
     2,
     "tolvane: the output '{dir}/./picture.png' is the input '{out}' itself\nusage[^]*",
     Output::StillThePsd},
    {"the input through a symbolic link",
     {"convert", "{out}", "{soft}"},
     2,
     "tolvane: the output '{soft}' is the input '{out}' itself\nusage[^]*",
     Output::StillThePsd},
    {"the input through a hard link",
     {"convert", "{hard}", "{out}"},
     2,
     "tolvane: the output '{out}' is the input '{hard}' itself\nusage[^]*",
     Output::StillThePsd},
    {"the input named for its own output",
     {"convert", "--format", "png", "{out}"},
     2,
     "tolvane: the output '{out}' is the input '{out}' itself\nusage[^]*",
     Output::StillThePsd},
    {"one file listed twice is converted once",
     {"convert", "{picture}", "{top}/./picture.psd", "-o", "{dir}"},
     0,
     "",
     Output::Written,
     false,
     ""},
    {"an existing output keeps its permissions", {"convert", "{small}", "{out}"}, 0, "", Output::KeepsMode},
    // A profile goes into the PNG only for the colours the PNG holds.
    {"an RGB profile", {"convert", "{rgbicc}", "{out}"}, 0, "", Output::Written},
    {"a grey profile", {"convert", "{greyicc}", "{out}"}, 0, "", Output::Written},
    {"a CMYK profile",
     {"convert", "{cmykicc}", "{out}"},
     0,
     "tolvane: {cmykicc}: warning: the colour profile is left out: it describes CMYK colour, and the PNG holds RGB\n",
     Output::Written},
    {"an RGB profile for grey",
     {"convert", "{greyrgbicc}", "{out}"},
     0,
     "tolvane: {greyrgbicc}: warning: the colour profile is left out: it describes RGB colour, and the PNG holds "
     "grey\n",
     Output::Written},
    // The pixel limit, from the header, before the load.
    {"30000 x 30000 in 40 bytes",
     {"convert", "{huge}", "{out}"},
     1,
     "tolvane: {huge}: the picture has 900000000 pixels \\(30000 x 30000\\), more than the limit of 178956970 "
     "\\(--limit-pixels\\)\n",
     Output::Untouched},
    {"a lowered limit",
     {"info", "--limit-pixels", "239", "{small}"},
     1,
     "tolvane: {small}: the picture has 240 pixels \\(6 x 40\\), more than the limit of 239.*\n",
     Output::Absent},
    {"a limit just large enough", {"convert", "--limit-pixels=240", "{small}", "{out}"}, 0, "", Output::Written},
    {"no limit", {"convert", "--limit-pixels", "0", "{small}", "{out}"}, 0, "", Output::Written},
    // Warnings for what the class drops.
    {"alpha dropped",
     {"convert", "{rgba}", "{out}"},
     0,
     "tolvane: {rgba}: warning: the picture is the file's merged picture, matted as the file stores it: its "
     "transparency is not kept \\(1 alpha or spot channel dropped\\)\n",
     Output::Written},
    {"saved selections dropped, not called transparency, named",
     {"convert", "{selections}", "{out}"},
     0,
     "tolvane: {selections}: warning: 54 alpha or spot channels dropped: Alpha 1, Alpha 2, Alpha 3 and 51 more\n",
     Output::Written},
    {"an extra channel without layers",
     {"convert", "{extra}", "{out}"},
     0,
     "tolvane: {extra}: warning: 1 alpha or spot channel dropped\n",
     Output::Written},
    {"an extra channel beside layers that leave the merged picture opaque",
     {"info", "{layered}"},
     0,
     "tolvane: {layered}: warning: 1 alpha or spot channel dropped\n",
     Output::Absent,
     false,
     "[^]*\nextra channels: 1\nlayers: 1\n[^]*"},
    {"the merged transparency and named channels, names escaped",
     {"convert", "{named}", "{out}"},
     0,
     "tolvane: {named}: warning: the picture is the file's merged picture, matted as the file stores it: its "
     "transparency is not kept \\(5 alpha or spot channels dropped: 'Sel'\\$'\\\\n''1', Farbe \U0001F3A8, '' "
     "and 1 more\\)\n",
     Output::Written},
    {"16 bits reduced",
     {"convert", "{rgb16}", "{out}"},
     0,
     "tolvane: {rgb16}: warning: 16 bits per channel reduced to 8\n",
     Output::Written},
    {"warnings silenced", {"convert", "--quiet", "{rgba}", "{out}"}, 0, "", Output::Written},
    // Option values are checked.
    {"preferences the parser refuses",
     {"info", "--prefs", "DITHER_COLOUR=best", "{small}"},
     2,
     "tolvane: bad value 'DITHER_COLOUR=best' for --prefs.*\nusage: tolvane convert[^]*",
     Output::Absent},
    {"preferences without a number",
     {"info", "--prefs", "DITHER_DEPTH=deep", "{small}"},
     2,
     "tolvane: bad value 'DITHER_DEPTH=deep' for --prefs.*\nusage[^]*",
     Output::Absent},
    {"an environment folder that is not there",
     {"info", "--env", "{missing}", "{small}"},
     2,
     "tolvane: bad value '{missing}' for --env: no such folder\nusage[^]*",
     Output::Absent},
    {"an input is no super version",
     {"info", "--super-version", "{small}"},
     2,
     "tolvane: option --super-version needs a value \\(43\\|44\\) before the input '{small}'\nusage[^]*",
     Output::Absent},
    {"an input is no preferences",
     {"info", "--prefs", "{small}"},
     2,
     "tolvane: option --prefs needs a value \\(TEXT\\) before the input '{small}'\nusage[^]*",
     Output::Absent},
    {"an existing file as the output folder",
     {"convert", "{small}", "-o", "{half}"},
     2,
     "tolvane: bad value '{half}' for --output-dir: a file, not a folder\nusage[^]*",
     Output::Absent},
    {"an output folder that cannot be made",
     {"convert", "{small}", "-o", "{text}/pngs"},
     1,
     "tolvane: {text}/pngs: cannot make the folder: a file is in the way\n",
     Output::Absent},
    {"a colour picture to a grey-only format, in image words",
     {"convert", "{small}", "{dir}/picture.pgm"},
     1,
     "tolvane: {dir}/picture.pgm: a PGM file holds grey pictures only, this one is RGB \\(write .png, \\.ppm "
     "or \\.pam instead\\)\n",
     Output::Absent},
    {"--format against the output's extension",
     {"convert", "--format", "ppm", "{small}", "{out}"},
     2,
     "tolvane: --format ppm and the output '{out}' disagree: name it \\.ppm or leave out --format\nusage[^]*",
     Output::Untouched},
    {"quiet leaves no status lines",
     {"convert", "-q", "{small}", "{rgba}", "-o", "{dir}/quiet"},
     0,
     "",
     Output::Absent,
     false,
     ""},
    {"a picture to a full standard output, said once",
     {"convert", "--format", "png", "{small}", "-"},
     1,
     "tolvane: standard output: cannot write to standard output: no space left on the device \\(error 221\\)\n",
     Output::Absent,
     false,
     nullptr,
     FullStandardOutput},
    {"status lines to a full standard output",
     {"convert", "{small}", "{wide}", "-o", "{dir}/full"},
     1,
     "tolvane: cannot write to standard output\n",
     Output::Absent,
     false,
     nullptr,
     FullStandardOutput},
    {"info to a full standard output",
     {"info", "--json", "{small}"},
     1,
     "tolvane: cannot write to standard output\n",
     Output::Absent,
     false,
     nullptr,
     FullStandardOutput},
    {"a PPM write that fails says why",
     {"convert", "{wide}", "{outppm}"},
     1,
     "tolvane: {outppm}: cannot write the file: the file is too large for the device or the limit \\(error 221\\)\n",
     Output::Absent,
     false,
     nullptr,
     [](tool_test::RunOptions& o, const Files&) { o.fileSizeLimit = 4096; }},
    // A file saved without its merged picture holds a blank stand-in.
    {"no merged picture",
     {"convert", "{nomerge}", "{out}"},
     0,
     "tolvane: {nomerge}: warning: the file was saved without its merged picture and layers are not read: "
     "the picture is the file's blank stand-in\n",
     Output::Written},
    {"no merged picture, in JSON",
     {"info", "--json", "{nomerge}"},
     0,
     "tolvane: {nomerge}: warning: the file was saved without its merged picture[^\n]*\n",
     Output::Absent,
     false,
     "\\{[^]*\"merged\": false, [^]*\"warnings\": \\[\"the file was saved without its merged picture[^\"]*\"\\]\\}\n"},
    // What the file declares, without an object, decided by a load's rules.
    {"info from the header alone",
     {"info", "--header", "{small}"},
     0,
     "",
     Output::Absent,
     false,
     "width: 6\nheight: 40\nmode: RGB\nbits: 8\ncompression: raw\n[^]*merged: yes \\(declared\\)\n[^]*"
     "icc profile: none\nsupported: yes \\(declared: the rows are not decoded\\)\n"},
    {"the header of a file over the pixel limit",
     {"info", "--header", "--limit-pixels", "100", "{small}"},
     0,
     "",
     Output::Absent,
     false,
     "[^]*\nsupported: no: the picture has 240 pixels \\(6 x 40\\), more than the limit of 100 "
     "\\(--limit-pixels\\)\n"},
    {"the header of 30000 x 30000 in 40 bytes",
     {"info", "--header", "{huge}"},
     0,
     "",
     Output::Absent,
     false,
     "width: 30000\nheight: 30000\n[^]*\nsupported: no: the picture has 900000000 pixels [^]*\n"},
    {"a header-only file",
     {"info", "--header", "--json", "{header}"},
     0,
     "",
     Output::Absent,
     false,
     "\\{[^]*\"supported\": false, \"refusal\": \"the file ends early: it holds no image data\", [^]*\n"},
    {"the header of half a file",
     {"info", "--header", "{half}"},
     0,
     "",
     Output::Absent,
     false,
     "[^]*\nsupported: no: the file ends early: it holds 600 of the 720 bytes of image data its header "
     "declares\n"},
    {"the header of a file the class refuses",
     {"info", "--header", "{lab}"},
     0,
     "",
     Output::Absent,
     false,
     "width: 6\n[^]*\nmode: Lab\n[^]*\nsupported: no: Lab colour is not supported\n"},
    {"the header of no PSD",
     {"info", "--header", "{text}"},
     1,
     "tolvane: {text}: not a PSD file\n",
     Output::Absent,
     false,
     ""},
    // Names and inputs as given.
    {"a name with control characters, quoted as ls does",
     {"info", "{newline}"},
     1,
     "tolvane: '{top}/line'\\$'\\\\n''break'\\$'\\\\e''\\[2J.psd': file not found \\(error 205\\)\n",
     Output::Absent},
    {"a name with control characters in JSON",
     {"info", "--json", "{newline}"},
     1,
     "[^]*",
     Output::Absent,
     false,
     "\\{\"file\": \"{top}/line\\\\u000abreak\\\\u001b\\[2J.psd\", [^]*\n"},
    {"a FIFO read like the file",
     {"info", "--limit-pixels", "239", "{top}/fifo"},
     1,
     "tolvane: {top}/fifo: the picture has 240 pixels \\(6 x 40\\), more than the limit of 239 \\(--limit-pixels\\)\n",
     Output::Absent,
     false,
     "",
     [](tool_test::RunOptions& o, const Files& f) {
         std::string fifo = f["top"] + "/fifo", small = f["small"];
         // The FIFO has to exist before the command starts, because the command opens it by name.
         mkfifo(fifo.c_str(), 0600);
         // Both strings are captured by value, since the callback is called after this function
         // has returned and its locals are gone. The feeding happens while the command runs: a
         // FIFO needs both ends open at the same time.
         o.whileRunning = [fifo, small](int) { FeedFifo(fifo, ReadFile(small)); };
     }},
    {"an endless device that is no PSD file",
     {"info", "/dev/zero"},
     1,
     "tolvane: /dev/zero: not a PSD file \\(error 2000\\)\n",
     Output::Absent},
    {"standard input is - in JSON",
     {"info", "--json", "-"},
     0,
     "",
     Output::Absent,
     false,
     "\\{\"file\": \"-\", \"width\": 6, [^]*\n",
     [](tool_test::RunOptions& o, const Files& f) { o.stdinPath = f["small"]; }},
    // The report's warnings, the same in the text, the JSON and a conversion.
    {"info of half a file in JSON",
     {"info", "--json", "{half}"},
     0,
     "tolvane: {half}: warning: the file ends early: 20 of 40 rows\n",
     Output::Absent,
     false,
     "\\{[^]*\"rows\": 20, [^]*\"warnings\": \\[\"the file ends early: 20 of 40 rows\"\\]\\}\n"},
    {"info of a transparent file in JSON",
     {"info", "--json", "-q", "{rgba}"},
     0,
     "",
     Output::Absent,
     false,
     "\\{[^]*\"warnings\": \\[\"the picture is the file's merged picture, matted as the file stores it: its "
     "transparency is not kept \\(1 alpha or spot channel dropped\\)\"\\]\\}\n"},
    {"named channels in JSON",
     {"info", "--json", "-q", "{selections}"},
     0,
     "",
     Output::Absent,
     false,
     "\\{[^]*\"extra_channels\": 54, [^]*\"warnings\": \\[\"54 alpha or spot channels dropped: Alpha 1, Alpha 2, "
     "Alpha 3 and 51 more\"\\]\\}\n"},
    {"info of a profile PNG leaves out, in JSON",
     {"info", "--json", "{cmykicc}"},
     0,
     "tolvane: {cmykicc}: warning: the colour profile is left out: it describes CMYK colour, and the PNG holds RGB\n",
     Output::Absent,
     false,
     "\\{[^]*\"warnings\": \\[\"the colour profile is left out: it describes CMYK colour, and the PNG holds "
     "RGB\"\\]\\}\n"},
    {"standard input read in place",
     {"info", "-"},
     0,
     "",
     Output::Absent,
     false,
     "width: 6\nheight: 40\n[^]*",
     [](tool_test::RunOptions& o, const Files& f) {
         // A regular file as standard input can be sought, unlike a pipe, so the command has the
         // means to read it where it is.
         o.stdinPath = f["small"];
         // Points the folder for temporary files at a path that does not exist, so an attempt to
         // copy the input there would fail, and the expected exit code 0 with it.
         o.env["TMPDIR"] = f["missing"];   // no copy could be made
     }},
    {"a profile's colour space and description, v4",
     {"info", "{profiled}"},
     0,
     "tolvane: {profiled}: warning: the colour profile is left out: it is damaged: [^\n]*\n",
     Output::Absent,
     false,
     "[^]*\nicc profile: 184 bytes, GRAY, \"Grau \u00e9\"\nrows: 4\n"},
    {"a profile's colour space and description, v2",
     {"info", "{profiled2}"},
     0,
     "tolvane: {profiled2}: warning: the colour profile is left out: it is damaged: [^\n]*\n",
     Output::Absent,
     false,
     "[^]*\nicc profile: 166 bytes, RGB, \"Plain RGB\"\nrows: 4\n"},
    {"dither by name", {"convert", "--dither", "best", "--screen", "8", "{small}", "{out}"}, 0, "", Output::Written},
    {"dither 5",
     {"info", "--dither", "5", "{small}"},
     2,
     "tolvane: bad value '5' for --dither: use poor, good or best\n[^]*",
     Output::Absent},
    {"an option of the other command",
     {"info", "--format", "png", "{small}"},
     2,
     "tolvane: option --format is not one of info's\n[^]*",
     Output::Absent},
    {"two inputs to one output name",
     {"convert", "{small}", "{half}", "{out}"},
     2,
     "tolvane: several inputs need -o DIR or --format\n[^]*",
     Output::Absent},
    {"standard output without a format",
     {"convert", "{small}", "-"},
     2,
     "tolvane: writing to standard output needs --format\n[^]*",
     Output::Absent},
};

class Commands : public testing::TestWithParam<CommandCase> { };

// Runs one row: fresh fixtures, {out} prepared as the row demands, arguments expanded, the row's
// own set-up, the run, then exit code, both streams, {out} and its folder. The set-up comes last
// before the run, so it sees the fixtures as they will be and may override any option set earlier.
TEST_P(Commands, ExitErrorAndOutput)
{
    const CommandCase& c = GetParam();
    Files files;
    // Kept in memory as well, because some cases put these bytes at {out} and compare them after
    // the run.
    std::string psd = ReadFile(files["small"]);
    if (c.output == Output::Untouched || c.output == Output::KeepsMode)
        std::ofstream(files["out"]) << "old";
    // 0640 differs from the 0644 that a new file gets under the common umask 022, so a replacement
    // that forgot the old mode would show.
    if (c.output == Output::KeepsMode)
        chmod(files["out"].c_str(), 0640);
    if (c.output == Output::StillThePsd) {
        // {out} now holds a PSD under a .png name and serves as the input. The two links are made
        // after it, as a hard link needs an existing target. All three names lead to the same
        // file, which the command must recognise although the paths differ.
        std::ofstream(files["out"], std::ios::binary) << psd;
        std::filesystem::create_symlink(files["out"], files["soft"]);
        std::filesystem::create_hard_link(files["out"], files["hard"]);
    }
    std::vector<std::string> args;
    for (const std::string& arg : c.args)
        args.push_back(files.Expand(arg));
    tool_test::RunOptions options;
    options.unprivileged = c.asNobody;
    if (c.setUp)
        c.setUp(options, files);
    tool_test::RunResult run = tool_test::RunWith(args, options);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    // The paths hold no regular expression characters but dots.
    auto pattern = [&](const char* text) {
        // Escapes the dot of .psd and .png after the paths are filled in. Table patterns therefore
        // write these two extensions bare, while others such as "\\.ppm" bring their own
        // backslash. An escaped .png in a pattern would get a second backslash and then ask for a
        // literal one in the output.
        return std::regex_replace(files.Expand(text), std::regex("\\.(psd|png)"), "\\.$1");
    };
    // regex_match compares the entire text, not a part of it: an unexpected extra line fails the
    // case, and an empty pattern accepts only silence.
    EXPECT_TRUE(std::regex_match(run.err, std::regex(pattern(c.errLine))))
        << "stderr: " << run.err << "\nwanted: " << pattern(c.errLine);
    // A null pattern skips the check, whereas an empty one demands that nothing was printed.
    if (c.outLine) {
        EXPECT_TRUE(std::regex_match(run.out, std::regex(pattern(c.outLine))))
            << "stdout: " << run.out << "\nwanted: " << pattern(c.outLine);
    }
    switch (c.output) {
    case Output::Absent:
        EXPECT_FALSE(std::filesystem::exists(files["out"]));
        break;
    case Output::Untouched:
        EXPECT_EQ(ReadFile(files["out"]), "old");
        break;
    case Output::Written:
    case Output::KeepsMode: {
        tool_test::RgbImage image;
        std::string error;
        EXPECT_TRUE(tool_test::ReadPngAsRgb(files["out"], image, &error)) << error;
        // An empty string means that pngcheck had nothing to say. Together with libpng reading the
        // file, this also catches faults that one of the two readers would tolerate.
        EXPECT_EQ(tool_test::PngcheckComplaint(files["out"]), "");
        struct stat info;
        ASSERT_EQ(stat(files["out"].c_str(), &info), 0);
        if (c.output == Output::KeepsMode) {
            // st_mode also carries the file type; the mask leaves the nine permission bits.
            EXPECT_EQ(info.st_mode & 0777, 0640u);
        }
        break;
    }
    case Output::StillThePsd:
        EXPECT_EQ(ReadFile(files["out"]), psd);
        // Equal bytes would not reveal everything: an output renamed over {soft} would turn the
        // link into a regular file.
        EXPECT_TRUE(std::filesystem::is_symlink(files["soft"]));
        break;
    }
    // Nothing else is left in the output's folder: no temporary file.
    std::vector<std::string> left = Entries(files["dir"]);
    // One entry is allowed because it may be {out} itself or a folder that the case had the
    // command make inside {dir}. The message guards against an empty list before it takes the
    // first name.
    EXPECT_LE(left.size(), 1u) << (left.empty() ? "" : left[0]);
}

// Makes a test of each row and names it after its description, so a failure or a filter points at
// the row.
INSTANTIATE_TEST_SUITE_P(Table, Commands, testing::ValuesIn(kCases),
                         [](const auto& info) { return tool_test::TestName(info.param.what); });

// The half file's rows that arrived are the file's; the rest is black.
TEST(Truncated, AllowedWritesWhatArrived)
{
    Files files;
    // The run has to succeed before anything is read, since the checks below index into the
    // picture.
    ASSERT_EQ(RunTool({"convert", "--allow-truncated", files["half"], files["out"]}).exitCode, 0);
    tool_test::RgbImage image;
    ASSERT_TRUE(tool_test::ReadPngAsRgb(files["out"], image));
    // The expected pixels come from the complete plan, the one that {half} was cut from, and not
    // from any run of the command.
    std::vector<uint8_t> want = psd::ExpectedRgb(psd::MakePlan(psd::kRgb, 8, psd::kRaw, 6, 40));
    // Six pixels of three bytes in each of 20 rows: 360 of the picture's 720 bytes.
    std::size_t half = 6 * 3 * 20;
    EXPECT_TRUE(std::equal(want.begin(), want.begin() + half, image.rgb.begin()));
    EXPECT_TRUE(std::all_of(image.rgb.begin() + half, image.rgb.end(), [](uint8_t v) { return v == 0; }));
    auto info = tool_test::ParseInfo(RunTool({"info", "-q", files["half"]}).out);
    // Guards the back() below, which must not be called on an empty list. The rows are expected as
    // the last line that info prints.
    ASSERT_FALSE(info.empty());
    EXPECT_EQ(info.back(), (std::pair<std::string, std::string>{"rows", "20"}));
}

// A write that fails part way leaves the existing output as it was and no
// temporary file: a file size limit plays a full disk; signals play a kill.
TEST(SafeWrites, ExistingOutputSurvivesAFailedWrite)
{
    SKIP_WITHOUT_SHARED_CORPUS();
    Files files;
    std::ofstream(files["out"]) << "old";
    tool_test::RunOptions options;
    options.fileSizeLimit = 4096;   // hopper's PNG is about 40 KiB
    tool_test::RunResult run = tool_test::RunWith({"convert", files["hopper"], files["out"]}, options);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err,
              "tolvane: " + files["out"] +
                  ": cannot write the file: the file is too large for the device or the limit (error 221)\n");
    EXPECT_EQ(ReadFile(files["out"]), "old");
    // The failed run started a file of its own in this folder, as an output is written beside its
    // final name; that file has to be gone as well.
    EXPECT_EQ(Entries(files["dir"]), std::vector<std::string>{"picture.png"});
}

TEST(SafeWrites, ExistingOutputSurvivesAKill)
{
    // Large enough that the write takes a while to catch it in the act.
    psd::PsdPlan plan = psd::MakePlan(psd::kRgb, 8, psd::kRaw, 3000, 3000);
    // Mixes position and channel so that neighbouring rows differ. For channel 1, x = 10, y = 20
    // the sum is 70 + 260 + 101 + 25 = 456, and the low byte kept is 200. The shift applies to the
    // product x * y, not to the sum.
    plan.sample = [](uint32_t c, uint32_t x, uint32_t y) { return (x * 7 + y * 13 + c * 101 + (x * y >> 3)) & 255; };
    Files files;
    // Lies in the scratch folder and not in {dir}, where an extra name would look like the
    // temporary file that the callback waits for.
    std::string input = files.folder() / "large.psd";
    WriteFile(input, psd::BuildPsd(plan));
    // The first two signals can be handled and so allow the command to tidy up; SIGKILL cannot.
    for (int signal : {SIGTERM, SIGINT, SIGKILL}) {
        SCOPED_TRACE("signal " + std::to_string(signal));
        std::ofstream(files["out"], std::ios::trunc) << "old";
        bool caught = false;
        int ended = 0;
        tool_test::RunOptions options;
        options.signalled = &ended;
        // Runs beside the command with its process id. It gives up after 20 seconds, so a command
        // that never shows a temporary file fails the assertion below instead of hanging.
        options.whileRunning = [&](int pid) {
            // Wait for the temporary file to appear, then end the command.
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (std::chrono::steady_clock::now() < deadline && !caught) {
                // The old picture.png is always there, so a second name means that the new picture
                // is being written.
                if (Entries(files["dir"]).size() > 1) {
                    kill(pid, signal);
                    caught = true;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        };
        tool_test::RunWith({"convert", input, files["out"]}, options);
        // If the temporary file was never seen, no signal was sent, and the checks that follow
        // would judge an ordinary, finished conversion.
        ASSERT_TRUE(caught);
        EXPECT_EQ(ended, signal);
        EXPECT_EQ(ReadFile(files["out"]), "old");
        std::vector<std::string> left = Entries(files["dir"]);
        // After SIGKILL a temporary file may remain, since the command had no chance to remove it.
        // The old output has to be whole even then.
        if (signal != SIGKILL) {
            // What a handled signal leaves: the old file alone.
            EXPECT_EQ(left, std::vector<std::string>{"picture.png"});
        }
        // Clears what SIGKILL left, so that a further round would begin with one name again. A
        // stray file would make the callback fire before the command had written anything.
        for (const std::string& name : left)
            if (name != "picture.png")
                std::filesystem::remove(std::filesystem::path(files["dir"]) / name);
    }
}

TEST(SafeWrites, ReplacedWholeWithTheUsualPermissions)
{
    Files files;
    std::ofstream(files["out"]) << "old";
    ASSERT_EQ(RunTool({"convert", files["small"], files["out"]}).exitCode, 0);
    tool_test::RgbImage image;
    ASSERT_TRUE(tool_test::ReadPngAsRgb(files["out"], image));
    // Compared with the plan's own pixels, so this also checks the values of a plain conversion.
    EXPECT_EQ(image.rgb, psd::ExpectedRgb(psd::MakePlan(psd::kRgb, 8, psd::kRaw, 6, 40)));
    struct stat info;
    ASSERT_EQ(stat(files["out"].c_str(), &info), 0);
    // umask can be read only by setting it, so it is set to 0 and put back at once. The value
    // holds for the whole process, and the command inherits it. With 022 the expected mode is 0666
    // & ~022 = 0644.
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
}

// Several inputs: one status line each in input order, exit 1 if any failed,
// the others converted all the same, whatever the number of jobs.
TEST(SeveralFiles, ConvertIntoAFolderInOrder)
{
    SKIP_WITHOUT_SHARED_CORPUS();
    Files files;
    std::string into = (files.folder() / "pngs").string();
    for (const char* jobs : {"1", "3"}) {
        // The second round must not find the first round's pictures, which would satisfy the
        // checks even if nothing had been written.
        std::filesystem::remove_all(into);
        // The file in the middle fails and the one after it still has to be converted. With three
        // jobs the small file may well be ready before the first, yet the lines have to keep the
        // order of the arguments.
        tool_test::RunResult run =
            RunTool({"convert", "-j", jobs, files["hopper"], files["psb"], files["small"], "-o", into});
        EXPECT_EQ(run.exitCode, 1) << jobs;
        EXPECT_EQ(run.out,
                  files["hopper"] + " -> " + into + "/hopper.png\n" + files["small"] + " -> " + into + "/small.png\n");
        // Finding the text at position 0 means that the message starts with it. The number after
        // it is left open, as version 2 files may be refused with either of two.
        EXPECT_EQ(run.err.rfind(
                      "tolvane: " + files["psb"] + ": version 2 (large document) files are not supported (error ", 0),
                  0u)
            << run.err;
        EXPECT_EQ(Entries(into), (std::vector<std::string>{"hopper.png", "small.png"}));
        tool_test::RgbImage image;
        ASSERT_TRUE(tool_test::ReadPngAsRgb(into + "/hopper.png", image));
        EXPECT_EQ(image.rgb, HopperPixels());
    }
}

// On a terminal that takes escapes, a progress line that each status line
// clears first, and that is gone at the end; never when standard error is a
// file, nor under TERM=dumb or NO_COLOR.
TEST(SeveralFiles, ProgressOnATerminalOnly)
{
    Files files;
    std::string into = (files.folder() / "pngs").string();
    const std::string warning = "tolvane: " + files["rgba"] +
        ": warning: the picture is the file's merged picture, matted as the file stores it: its transparency is "
        "not kept (1 alpha or spot channel dropped)";
    // One run with two inputs: {small}, which has no warnings, and {rgba}, which has one.
    struct ProgressCase {
        bool terminal;
        std::map<std::string, std::string> env;
        std::vector<std::string> options;
        std::string err;   // a terminal's line ends are \r\n
    };
    // "\r\033[K" returns to the line's start and erases it. In the first case the count 1 of 2
    // appears after {small}, is erased for the warning of {rgba}, appears again as 2 of 2 and is
    // erased at the end. The arrows for finished files go to standard output and so do not show
    // here.
    const ProgressCase cases[] = {
        {true,
         {{"TERM", "xterm"}},
         {},
         "\r\033[Ktolvane: 1 of 2 files\r\033[K" + warning + "\r\ntolvane: 2 of 2 files\r\033[K"},
        {true, {{"TERM", "dumb"}}, {}, warning + "\r\n"},
        {true, {{"TERM", "xterm"}, {"NO_COLOR", "1"}}, {}, warning + "\r\n"},
        {false, {{"TERM", "xterm"}}, {}, warning + "\n"},
        {false, {{"TERM", "xterm"}}, {"-q"}, ""},
    };
    for (const ProgressCase& c : cases) {
        tool_test::RunOptions options;
        options.stderrTerminal = c.terminal;
        options.env = c.env;
        std::vector<std::string> args{"convert"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        // The options go in before the inputs. All rounds write to the same folder, so later ones
        // replace the pictures of the first; only standard error is compared.
        args.insert(args.end(), {files["small"], files["rgba"], "-o", into});
        tool_test::RunResult run = tool_test::RunWith(args, options);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.err, c.err) << c.terminal << " " << c.env.begin()->second;
    }
}

// The system's reasons for an input it cannot open, in its words.
TEST(SystemErrors, PermissionDenied)
{
    Files files;
    chmod(files["small"].c_str(), 0);
    tool_test::RunOptions options;
    // The number after the message is left open here, where only the wording and the file's name
    // are checked; the {locked} row of the table states it.
    options.unprivileged = true;   // root reads every file
    tool_test::RunResult run = tool_test::RunWith({"info", files["small"]}, options);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(std::regex_match(run.err, std::regex("tolvane: .*small\\.psd: permission denied \\(error [0-9]+\\)\n")))
        << run.err;
}

TEST(SeveralFiles, OneInputIntoAFolderMadeForIt)
{
    Files files;
    // Two levels are missing, so the command has to create the parent as well as the folder
    // itself.
    std::string into = (files.folder() / "new" / "pngs").string();
    tool_test::RunResult run = RunTool({"convert", files["small"], "-o", into});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "");   // one file: no status line
    EXPECT_EQ(Entries(into), std::vector<std::string>{"small.png"});
}

TEST(SeveralFiles, FormatNextToEachInput)
{
    Files files;
    // Without an output folder each picture lands beside its input, with the extension replaced.
    // Several inputs are allowed because --format leaves no doubt about the names.
    tool_test::RunResult run = RunTool({"convert", "--format", "ppm", files["small"], files["rgba"]});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(std::filesystem::exists(files.folder() / "small.ppm"));
    EXPECT_TRUE(std::filesystem::exists(files.folder() / "rgba.ppm"));
    // The first 11 bytes are the whole text header up to the maximum value: 3 for "P6" and its
    // line end, 5 for the size, 3 for "255".
    EXPECT_EQ(ReadFile((files.folder() / "small.ppm").string()).substr(0, 11), "P6\n6 40\n255");
}

TEST(SeveralFiles, InfoLabelsEachAndFailsIfAnyFailed)
{
    SKIP_WITHOUT_SHARED_CORPUS();
    Files files;
    tool_test::RunResult run = RunTool({"info", files["small"], files["missing"], files["hopper"]});
    EXPECT_EQ(run.exitCode, 1);
    // With several inputs each report starts with a line that names its file; the position 0 shows
    // that nothing comes before the first.
    EXPECT_EQ(run.out.rfind(files["small"] + ":\nwidth: 6\n", 0), 0u) << run.out;
    // An empty line separates two reports. The file that failed between them leaves neither a
    // label nor a gap in standard output, only its message on standard error.
    EXPECT_NE(run.out.find("\n\n" + files["hopper"] + ":\nwidth: 128\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find(files["missing"]), std::string::npos);
    EXPECT_EQ(run.err, "tolvane: " + files["missing"] + ": file not found (error 205)\n");
}

// "-" reads standard input and writes standard output.
TEST(StandardStreams, InAndOut)
{
    SKIP_WITHOUT_SHARED_CORPUS();
    Files files;
    tool_test::RunOptions fromInput;
    fromInput.stdinPath = files["hopper"];
    tool_test::RunResult run = tool_test::RunWith({"convert", "-", files["out"]}, fromInput);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    tool_test::RgbImage image;
    ASSERT_TRUE(tool_test::ReadPngAsRgb(files["out"], image));
    // The first run is checked by its pixels. Its file then serves as the reference for the two
    // runs below, which have to give the same bytes and not just the same picture.
    EXPECT_EQ(image.rgb, HopperPixels());

    run = RunTool({"convert", "--format", "png", files["hopper"], "-"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, ReadFile(files["out"]));
    // Both dashes at once: the first is the input, the last the output.
    run = tool_test::RunWith({"convert", "--format", "png", "-", "-"}, fromInput);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, ReadFile(files["out"]));
    EXPECT_EQ(RunTool({"info", "-", "-"}).exitCode, 2);   // standard input is read once

    fromInput.stdinPath = files["half"];
    run = tool_test::RunWith({"info", "-"}, fromInput);
    EXPECT_EQ(run.exitCode, 0);
    // Messages call the input "standard input" and not "-".
    EXPECT_EQ(run.err, "tolvane: standard input: warning: the file ends early: 20 of 40 rows\n");
}

// What the file holds besides its pixels goes into the PNG: the profile
// (resource 1039) as iCCP, the resolution (resource 1005) as pHYs.
std::map<std::string, std::string> PngChunks(const std::string& bytes)
{
    std::map<std::string, std::string> chunks;
    // Skips the 8 signature bytes, then steps from chunk to chunk: 4 bytes of length, 4 of type,
    // the data and 4 of checksum, hence 12 + length. A 13-byte IHDR at 8 leads to the next chunk
    // at 33. Without 12 bytes left the walk ends, so an empty input gives an empty map.
    for (std::size_t at = 8; at + 12 <= bytes.size();) {
        // Goes through uint8_t because char may be signed: the byte 0xC4 would otherwise become
        // 0xFFFFFFC4 and overwrite the higher bytes when the four are combined.
        auto byte = [&](std::size_t i) { return uint32_t(uint8_t(bytes[i])); };
        uint32_t length = byte(at) << 24 | byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3);
        std::string type = bytes.substr(at + 4, 4);
        // Keeps the first chunk of each type. The picture data may be spread over several IDAT
        // chunks, so its entry is not the whole of it.
        if (!chunks.count(type))
            chunks[type] = bytes.substr(at + 8, length);
        at += 12 + length;
    }
    return chunks;
}

// The profile inflated from an iCCP chunk ("" when it does not inflate).
std::string InflatedProfile(const std::string& iccp)
{
    // An iCCP chunk holds a name, a null, one byte for the compression method, and the compressed
    // profile. The checks below make sure that both bytes after the name exist before the data is
    // taken from nameEnd + 2.
    std::size_t nameEnd = iccp.find('\0');
    if (nameEnd == std::string::npos || nameEnd + 2 > iccp.size() || iccp[nameEnd + 1] != '\0')   // deflate
        return "";
    // Room for 64 KiB. A profile that inflates to more does not fit, uncompress fails, and the
    // result is empty as for damaged data.
    std::string profile(1 << 16, '\0');
    // Holds the room on the way in and the inflated size on the way out, which then trims the
    // string.
    uLongf size = profile.size();
    if (uncompress(reinterpret_cast<Bytef*>(profile.data()), &size,
                   reinterpret_cast<const Bytef*>(iccp.data() + nameEnd + 2), uLong(iccp.size() - nameEnd - 2)) != Z_OK)
        return "";
    profile.resize(size);
    return profile;
}

TEST(KeptInPng, ProfileAndResolution)
{
    SKIP_WITHOUT_SHARED_CORPUS();
    Files files;
    // The standard sRGB profile becomes PNG's own sRGB chunk; others that fit
    // the PNG's colours go in whole; the rest are left out.
    struct ProfileCase {
        const char* input;
        const char* keptAs;    // "iCCP", "sRGB" or "" for neither
        std::string profile;   // what the iCCP holds
    };
    // The expected profiles are the bytes the fixtures were built from, as both come from Profile.
    // The temporaries live until the string beside them has copied their bytes. {small} has no
    // profile, so it shows that none is invented.
    const ProfileCase cases[] = {
        {"hopper", "sRGB", ""},
        {"rgbicc", "iCCP", std::string(reinterpret_cast<const char*>(Profile("RGB ").data()), Profile("RGB ").size())},
        {"greyicc", "iCCP", std::string(reinterpret_cast<const char*>(Profile("GRAY").data()), Profile("GRAY").size())},
        {"cmykicc", "", ""},
        {"greyrgbicc", "", ""},
        {"small", "", ""},
    };
    for (const ProfileCase& c : cases) {
        SCOPED_TRACE(c.input);
        ASSERT_EQ(RunTool({"convert", "-q", files[c.input], files["out"]}).exitCode, 0);
        auto chunks = PngChunks(ReadFile(files["out"]));
        // Both chunk types are counted in each case, so a file that carried the two together would
        // fail.
        EXPECT_EQ(chunks.count("iCCP"), std::string(c.keptAs) == "iCCP" ? 1u : 0u);
        EXPECT_EQ(chunks.count("sRGB"), std::string(c.keptAs) == "sRGB" ? 1u : 0u);
        if (chunks.count("iCCP")) {
            EXPECT_EQ(InflatedProfile(chunks["iCCP"]), c.profile);
        }
    }

    // The loop left another picture at {out}, so hopper is converted once more for its exact chunk
    // contents.
    ASSERT_EQ(RunTool({"convert", files["hopper"], files["out"]}).exitCode, 0);
    auto chunks = PngChunks(ReadFile(files["out"]));
    EXPECT_EQ(chunks["sRGB"], std::string(1, '\1'));   // the profile's intent: relative colorimetric
    // Asserted before the value is read, because looking up a missing key in the map would add an
    // empty one. The nine bytes are 0x0EC4 = 3780 twice, from 96 / 0.0254 rounded, and the unit.
    // Their text needs its explicit length because it contains zero bytes.
    ASSERT_TRUE(chunks.count("pHYs"));
    // 96 pixels an inch: 3780 a metre, both ways, unit the metre.
    EXPECT_EQ(chunks["pHYs"], std::string("\0\0\x0e\xc4\0\0\x0e\xc4\x01", 9));
    ASSERT_EQ(RunTool({"convert", files["small"], files["out"]}).exitCode, 0);
    // Without a resolution in the file no chunk is written, rather than one with a default.
    EXPECT_FALSE(PngChunks(ReadFile(files["out"])).count("pHYs"));
}

// --version, and help that explains every option with its values.
TEST(Help, VersionAndEveryOption)
{
    tool_test::RunResult run = RunTool({"--version"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "tolvane, the command of Tolvane " TOLVANE_VERSION_TEXT " (" TOLVANE_DATE ")\n");

    // Each mention has to occur somewhere in the help; neither its place nor the text around it is
    // checked.
    struct HelpCase {
        std::vector<std::string> args;
        std::vector<std::string> mentions;
    };
    const std::vector<std::string> common = {"--prefs TEXT",
                                             "--env DIR",
                                             "--super-version 43|44",
                                             "--screen DEPTH",
                                             "--dither poor|good|best",
                                             "--retry N",
                                             "--limit-pixels N",
                                             "178956970",
                                             "-j, --jobs N",
                                             "-q, --quiet"};
    std::vector<std::string> convert = common;
    convert.insert(convert.end(), {"-o, --output-dir DIR", "--format png|ppm|pgm|pam", "--allow-truncated"});
    std::vector<std::string> info = common;
    info.insert(info.end(), {"--json", "--header"});
    // Help may be asked for in several ways with the same result. The case with x.psd names a file
    // that does not exist, so the request for help has to win before any input is opened. Each row
    // has at least two arguments, which the failure message prints.
    const HelpCase cases[] = {
        {{"help", "convert"}, convert}, {{"convert", "--help"}, convert}, {{"convert", "x.psd", "-h"}, convert},
        {{"help", "info"}, info},       {{"info", "--help"}, info},
    };
    for (const HelpCase& c : cases) {
        run = RunTool(c.args);
        EXPECT_EQ(run.exitCode, 0);
        for (const std::string& mention : c.mentions)
            EXPECT_NE(run.out.find(mention), std::string::npos) << c.args[0] << " " << c.args[1] << ": " << mention;
    }
    // Help for an unknown command is a usage error like any other.
    EXPECT_EQ(RunTool({"help", "show"}).exitCode, 2);
}

// The keys the help lists are the lines `info` prints, in their order, and
// the members of its JSON, in both forms: all come from one table.
TEST(Help, InfoKeysAsInfoShowsThem)
{
    // One key as the help describes it: its name in the text report, its name in the JSON, and
    // whether it appears only with or only without --header.
    struct Listed {
        std::string text, json;   // text "" for a member of the JSON only
        bool loadedOnly, headerOnly;
    };
    std::string help = RunTool({"help", "info"}).out;
    // The list of keys stands between these two headings. The leading line feed makes sure that
    // the words are found at the start of a line.
    std::size_t from = help.find("\nkeys"), to = help.find("\noptions:");
    ASSERT_TRUE(from != std::string::npos && to != std::string::npos) << help;
    std::vector<Listed> listed;
    std::istringstream lines(help.substr(from + 1, to - from - 1));
    std::string line;
    // Drops the heading itself, so that it is not taken for a key.
    std::getline(lines, line);
    // A key's line, then what it means, on as many lines as the help's width takes.
    std::vector<std::pair<std::string, std::string>> entries;
    while (std::getline(lines, line)) {
        // Six spaces mark a line of explanation, and less indentation starts a new key. The pieces
        // are joined with a space, so a note that the help broke across lines can be recognised
        // below.
        if (line.starts_with("      ") && !entries.empty())
            entries.back().second += (entries.back().second.empty() ? "" : " ") + line.substr(6);
        else
            entries.push_back({line, ""});
    }
    // Three forms are accepted: a JSON-only name (group 2), a text name (group 3), or a text name
    // with a different JSON name (groups 3 and 5). A line "  extra channels (JSON:
    // extra_channels)" gives "extra channels" and "extra_channels".
    const std::regex entry("  (\\(JSON only: ([a-z_]+)\\)|([a-z ]+?)( \\(JSON: ([a-z_]+)\\))?)");
    std::vector<std::string> helpNames;
    for (const auto& [name, line] : entries) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(name, m, entry)) << name;
        helpNames.push_back(name.substr(2));
        // Without a JSON name of its own a key uses the text name in both forms. For a JSON-only
        // key group 3 did not match, so its text stays empty.
        std::string text = m[3].str(), json = m[2].matched ? m[2].str() : m[5].matched ? m[5].str() : text;
        // The note at the end of an explanation decides in which of the two reports the key is
        // expected; a key without a note belongs to both.
        listed.push_back({text, json, line.ends_with("(not with --header)"), line.ends_with("(with --header only)")});
    }
    // A change in the help's layout could leave the list nearly empty, and the comparisons below
    // would then have little to compare.
    ASSERT_GT(listed.size(), 10u);

    // The manual page, written from the help, names the same keys in the same order.
    std::ifstream man(TOLVANE_MAN_PAGE);
    ASSERT_TRUE(man) << TOLVANE_MAN_PAGE;
    std::vector<std::string> manNames;
    bool inKeys = false;
    // Collects the bold lines between the heading "Keys" and the next heading, then stops. Bold
    // lines in other sections, such as those of options, must not be counted.
    for (std::string roff; std::getline(man, roff);) {
        if (roff.starts_with(".SS ") || roff.starts_with(".SH ")) {
            if (inKeys)
                break;
            inKeys = roff == ".SS Keys";
        } else if (inKeys && roff.starts_with(".B ")) {
            // The page writes a hyphen as a backslash and a hyphen; the help has the plain
            // character, so the backslash is removed before the comparison.
            manNames.push_back(std::regex_replace(roff.substr(3), std::regex("\\\\-"), "-"));
        }
    }
    EXPECT_EQ(manNames, helpNames);

    Files files;
    for (bool header : {false, true}) {
        SCOPED_TRACE(header ? "--header" : "loaded");
        // The JSON begins with the file's name, which the help does not list among the keys, so it
        // is put in by hand.
        std::vector<std::string> wantText, wantJson{"file"}, gotText, gotJson;
        for (const Listed& key : listed) {
            // Leaves out the keys that belong only to the other kind of report.
            if (header ? key.loadedOnly : key.headerOnly)
                continue;
            if (!key.text.empty())
                wantText.push_back(key.text);
            wantJson.push_back(key.json);
        }
        std::vector<std::string> args{"info", files["small"]};
        if (header)
            args.insert(args.begin() + 1, "--header");
        for (const auto& [key, value] : tool_test::ParseInfo(RunTool(args).out))
            gotText.push_back(key);
        // Goes in right after "info", in front of --header if that is present, and turns the same
        // request into its JSON form.
        args.insert(args.begin() + 1, "--json");
        std::string json = RunTool(args).out;
        // Takes any quoted lower-case name that is followed by a colon and a space as a member. A
        // nested object's members would be counted too, so the comparison expects them all on one
        // level.
        const std::regex member("\"([a-z_]+)\": ");
        for (auto it = std::sregex_iterator(json.begin(), json.end(), member); it != std::sregex_iterator(); ++it)
            gotJson.push_back((*it)[1].str());
        EXPECT_EQ(gotText, wantText);
        EXPECT_EQ(gotJson, wantJson) << json;
    }
}

}   // namespace

namespace {

// An input that cannot be sought is read like a file: a FIFO by its name,
// /dev/stdin and - over one; the report and the limits are the file's own.
// A stream that goes on after the file is copied only as far as a load
// reads: past the rows, or up to them for a picture over the pixel limit.
TEST(UnseekableInputs, ReadLikeTheFile)
{
    Files files;
    std::string fifo = files.folder() / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The command reads the fixture through the FIFO, and a second run with the same arguments
    // reads the ordinary file; the two have to agree in everything but the name.
    struct InputCase {
        const char* input;   // the argument
        bool fifoOnStdin;    // the FIFO is standard input
        std::vector<std::string> args;   // before the input
        const char* file;                // fixture fed through the FIFO
        bool endless = false;            // zeros follow without end
        std::vector<std::string> after = {};   // after the input
    };
    const std::vector<std::string> ppm = {"convert", "--format", "ppm"};
    const InputCase cases[] = {
        {"{fifo}", false, {"info"}, "small"},
        {"/dev/stdin", true, {"info"}, "small"},
        {"-", true, {"info"}, "small"},
        {"{fifo}", false, {"info"}, "half"},
        {"{fifo}", false, {"info", "--json"}, "rgba"},
        {"{fifo}", false, {"info", "--limit-pixels", "100"}, "small"},
        {"{fifo}", false, {"info"}, "small", true},
        {"{fifo}", false, ppm, "small", true, {"-"}},
        {"-", true, {"info", "--json"}, "rgba", true},   // PackBits, and a channel after the colours
        {"{fifo}", false, {"info"}, "huge", true},
        {"{fifo}", false, {"info", "--header", "--limit-pixels", "100"}, "small", true},
        {"{fifo}", false, {"info"}, "lab", true},   // refused at its header
        {"-", true, {"info"}, "text", true},
    };
    for (const InputCase& c : cases) {
        std::string input = std::string(c.input) == "{fifo}" ? fifo : c.input;
        SCOPED_TRACE(input + " " + c.file + (c.endless ? " without end" : ""));
        // Two argument lists that differ only in the input. The expected results come from the
        // direct run, so no messages need to be written out here.
        std::vector<std::string> args = c.args, direct = c.args;
        args.push_back(input);
        direct.push_back(files[c.file]);
        args.insert(args.end(), c.after.begin(), c.after.end());
        direct.insert(direct.end(), c.after.begin(), c.after.end());
        tool_test::RunOptions options;
        // Temporary copies are made in the empty output folder, where the last check of this test
        // would find one that was not removed.
        options.env["TMPDIR"] = files["dir"];
        if (c.fifoOnStdin)
            options.stdinPath = fifo;
        std::string bytes = ReadFile(files[c.file]);
        std::thread feeder;
        std::size_t taken = 0;
        // The feeder gets its own thread so that the callback returns at once while the FIFO is
        // still being filled. The descriptor and the writes block whenever the command is slower
        // than the feeder.
        options.whileRunning = [&](int) {
            feeder = std::thread([&] {
                if (c.endless)
                    taken = FeedFifoWithoutEnd(fifo, bytes, 64u << 20);
                else
                    FeedFifo(fifo, bytes);
            });
        };
        tool_test::RunResult run = tool_test::RunWith(args, options);
        // Has to come before the count is read, since the feeder writes it from another thread. It
        // also makes sure that the FIFO is free for the next case.
        feeder.join();
        tool_test::RunResult want = RunTool(direct);
        EXPECT_EQ(run.exitCode, want.exitCode);
        // Messages and JSON name standard input differently, "standard input" and "-", so the
        // direct run's path is replaced by one or the other. An input given as /dev/stdin keeps
        // that name in both.
        std::string name = std::string(c.input) == "-" ? "standard input" : input;
        std::string jsonName = std::string(c.input) == "-" ? "-" : input;
        auto named = [&](std::string text, const std::string& as) {
            for (std::size_t at; (at = text.find(files[c.file])) != std::string::npos;)
                text.replace(at, files[c.file].size(), as);
            return text;
        };
        EXPECT_EQ(run.out, named(want.out, jsonName));
        EXPECT_EQ(run.err, named(want.err, name));
        // Two silent runs would also agree, so at least one stream has to contain something.
        EXPECT_NE(run.out + run.err, "");
        if (c.endless) {
            // Not a byte past the file is read; the FIFO's buffer holds some more.
            EXPECT_LT(taken, bytes.size() + (1u << 20));
        }
    }
    // No copy is left behind.
    EXPECT_EQ(Entries(files.folder() / "out"), std::vector<std::string>{});
}

// A batch ended by SIGINT: every output that was put in place is listed, in
// input order, before the command ends by the signal; nothing else is on
// disk, whether the status lines go to a file or to a pipe.
TEST(Interrupted, BatchListsWhatItFinished)
{
    // Sixteen pictures of this size give three jobs enough work that the signal normally arrives
    // while some are still waiting.
    psd::PsdPlan plan = psd::MakePlan(psd::kRgb, 8, psd::kRaw, 1200, 1200);
    plan.sample = [](uint32_t c, uint32_t x, uint32_t y) { return (x * 7 + y * 13 + c * 101 + (x * y >> 3)) & 255; };
    std::vector<uint8_t> bytes = psd::BuildPsd(plan);
    Files files;
    std::vector<std::string> inputs;
    for (int i = 0; i < 16; ++i) {
        // Counting from 10 gives each name two digits, big10 to big25, so the order of the
        // arguments is also the order of the sorted names.
        inputs.push_back((files.folder() / ("big" + std::to_string(10 + i) + ".psd")).string());
        WriteFile(inputs.back(), bytes);
    }
    std::string into = (files.folder() / "pngs").string();
    enum class To { File, Pipe, Terminal };   // standard output; with Terminal, standard error on one
    for (To to : {To::File, To::Pipe, To::Terminal}) {
        bool pipe = to == To::Pipe;
        SCOPED_TRACE(pipe ? "to a pipe" : to == To::File ? "to a file" : "errors on a terminal");
        std::filesystem::remove_all(into);
        // The callback lists this folder from the first moment, and listing a folder that does not
        // exist would throw.
        std::filesystem::create_directories(into);
        std::string fifo = (files.folder() / "status").string();
        // Each round starts without the FIFO, because mkfifo refuses a name that is already there.
        std::filesystem::remove(fifo);
        tool_test::RunOptions options;
        if (to == To::Terminal) {
            options.stderrTerminal = true;
            options.env["TERM"] = "xterm";
        }
        int ended = 0;
        // Receives the signal that ended the command, which shows that it ended by SIGINT itself
        // and not with an ordinary exit code.
        options.signalled = &ended;
        std::string piped;
        std::thread reader;
        if (pipe) {
            ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
            options.stdoutPath = fifo;
            // Opening a FIFO for reading waits until someone opens it for writing, so it has to
            // happen in a thread that is started before the command.
            reader = std::thread([&] {
                std::ifstream in(fifo, std::ios::binary);
                piped.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            });
        }
        bool caught = false;
        options.whileRunning = [&](int pid) {
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!caught && std::chrono::steady_clock::now() < deadline) {
                // The first name ending in .png means that one output has been put in place. This
                // relies on temporary files having names that end differently.
                for (const std::string& name : Entries(into))
                    caught = caught || name.ends_with(".png");
                // Sent once: the flag that leads here also ends the loop.
                if (caught)
                    kill(pid, SIGINT);
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
        };
        std::vector<std::string> args{"convert", "-j", "3", "-o", into};
        args.insert(args.end(), inputs.begin(), inputs.end());
        tool_test::RunResult run = tool_test::RunWith(args, options);
        // The text that came through the pipe is complete only when the reader has met its end, so
        // it must not be used before.
        if (reader.joinable())
            reader.join();
        ASSERT_TRUE(caught);
        EXPECT_EQ(ended, SIGINT);
        std::string out = pipe ? piped : run.out;
        std::vector<std::string> left = Entries(into);
        std::string listed;
        std::size_t done = 0;
        // The expected list is derived from what is on disk, as nobody can say beforehand how many
        // files are finished. Going through the inputs in order gives the lines their order, and
        // each listed picture is opened to show that it is complete.
        for (const std::string& input : inputs) {
            std::string png = std::filesystem::path(input).stem().string() + ".png";
            if (std::find(left.begin(), left.end(), png) == left.end())
                continue;
            ++done;
            listed += input + " -> " + into + "/" + png + "\n";
            tool_test::RgbImage image;
            EXPECT_TRUE(tool_test::ReadPngAsRgb(into + "/" + png, image)) << png;
        }
        EXPECT_GE(done, 1u);
        EXPECT_EQ(out, listed);
        // Each finished picture was counted once, so any other name in the folder makes the two
        // numbers differ.
        EXPECT_EQ(left.size(), done) << "a temporary file is left";
        // With 3 of the 16 finished this reads "interrupted: 13 of 16 files not done".
        std::string said = "tolvane: interrupted: " + std::to_string(inputs.size() - done) + " of " +
            std::to_string(inputs.size()) + " files not done";
        // The signal may arrive when the last file is already in place. Then there is nothing to
        // report as not done, and the message is not required.
        if (to != To::Terminal && done < inputs.size()) {
            EXPECT_EQ(run.err, said + "\n");
        }
        if (to == To::Terminal) {
            // The progress line is cleared, never left standing before the end.
            std::string ending = done < inputs.size() ? "\r\033[K" + said + "\r\n" : "\r\033[K";
            // Only the end is compared, since the number of progress lines before it depends on
            // the timing.
            EXPECT_TRUE(run.err.ends_with(ending)) << run.err;
        }
    }
}

// Each file's lines arrive whole, in input order, on a shared file for both
// streams as on a terminal: a status line is not held back behind the
// errors that follow it.
TEST(SeveralFiles, BothStreamsToOneFileInOrder)
{
    Files files;
    std::string into = (files.folder() / "pngs").string();
    std::string log = (files.folder() / "log").string();
    tool_test::RunOptions options;
    options.stdoutPath = log;
    // Both streams share the one log, so the order in which the command wrote to them can be read
    // from it; separate captures would lose it.
    options.sameFileForBoth = true;
    tool_test::RunResult run = tool_test::RunWith(
        {"convert", "-j", "2", files["small"], files["missing"], files["rgba"], files["psb"], files["rgb16"], "-o",
         into},
        options);
    EXPECT_EQ(run.exitCode, 1);
    // Escapes the dots and brackets of the literal parts, because they are joined with real
    // patterns such as "[^\n]*" into a single expression.
    auto quoted = [](std::string text) { return std::regex_replace(text, std::regex("[.()\\[\\]]"), "\\$&"); };
    // For a file with a warning, the warning comes before its arrow line. The missing file and the
    // version 2 file have an error line and no arrow.
    std::string want = quoted(files["small"] + " -> " + into + "/small.png\n") +
        quoted("tolvane: " + files["missing"] + ": file not found (error 205)\n") +
        quoted("tolvane: " + files["rgba"] + ": warning: ") + "[^\n]*\n" +
        quoted(files["rgba"] + " -> " + into + "/rgba.png\n") + quoted("tolvane: " + files["psb"] + ": ") +
        "[^\n]*\n" + quoted("tolvane: " + files["rgb16"] + ": warning: 16 bits per channel reduced to 8\n") +
        quoted(files["rgb16"] + " -> " + into + "/rgb16.png\n");
    std::string got = ReadFile(log);
    EXPECT_TRUE(std::regex_match(got, std::regex(want))) << got;
}

}   // namespace

#include "tools/jobs.h"

namespace {

// Loads start while they fit: below the count, within the budget beside
// those running, and one alone whatever it needs, so no batch waits forever.
TEST(JobLimit, StartsWhatFitsAndAlwaysOne)
{
    // The loads of one round, each given by its need in the budget's unit, and the bound on how
    // many may overlap.
    struct LimitCase {
        unsigned most;
        std::uint64_t budget;
        std::vector<std::uint64_t> needs;
        unsigned mostAtOnce;   // the most that may run together
    };
    // With a budget of 300, three loads of 100 fit and a fourth would make 400. A load of 500 can
    // only run alone. A budget of 0 leaves the count as the only limit. With 250, a 200 and a 50
    // fill it, and both 50s leave no room for a 200, so two is the most.
    const LimitCase cases[] = {
        {8, 300, {100, 100, 100, 100, 100, 100, 100, 100}, 3},
        {8, 300, {500, 500, 500}, 1},   // each alone over the budget
        {2, 0, {1000, 1000, 1000, 1000}, 2},   // -j 2: the count only
        {8, 250, {200, 50, 200, 50}, 2},
    };
    for (const LimitCase& c : cases) {
        tool::JobLimit limit(c.most, c.budget);
        std::mutex lock;
        unsigned now = 0, most = 0;
        std::uint64_t held = 0, mostHeld = 0, largest = 0;
        std::vector<std::thread> threads;
        for (std::uint64_t need : c.needs) {
            largest = std::max(largest, need);
            // The need is copied into the thread because the loop moves on; the counters are
            // shared by reference and stay alive until the threads are joined below.
            threads.emplace_back([&, need] {
                // Blocks until the load may begin. The counters are raised only after it returns.
                limit.Start(need);
                {
                    // Held only while the counters change. Keeping it during the pause would let
                    // one thread through at a time and hide any overlap.
                    std::lock_guard guard(lock);
                    ++now;
                    held += need;
                    most = std::max(most, now);
                    mostHeld = std::max(mostHeld, held);
                }
                // Holds the place long enough for the others to try to start, so that loads
                // running together are seen by the counters.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                {
                    std::lock_guard guard(lock);
                    // Lowered before Finish and not after it: once the place is given back another
                    // load may start at once, and it would be counted together with this one
                    // although the two never overlapped in the limiter.
                    --now;
                    held -= need;
                }
                limit.Finish(need);
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        // Only the upper bound is firm, as the scheduler may let fewer loads overlap than would
        // fit.
        EXPECT_LE(most, c.mostAtOnce) << c.budget;
        EXPECT_GE(most, 1u);
        if (c.budget) {
            // A single load may exceed the budget when it runs alone, so the bound is the larger
            // of the two: 500 for needs of 500 under a budget of 300.
            EXPECT_LE(mostHeld, std::max(c.budget, largest));
        }
        // Each Start has been matched by a Finish, so no place may remain taken.
        EXPECT_EQ(limit.running(), 0u);
    }
    // A file's need grows with its picture.
    tool::FileFacts small, large;
    small.mode = large.mode = PSD_MODE_RGB;
    small.width = small.height = 100;
    large.width = large.height = 5000;
    // Twice the picture's raw RGB bytes: 2 * 5000 * 5000 * 3 = 150000000. The small picture has to
    // stay under 8 MiB, so the estimate may have a fixed part, but only a modest one.
    EXPECT_GT(tool::LoadNeed(large), 2 * 5000ull * 5000 * 3);
    EXPECT_LT(tool::LoadNeed(small), 8u << 20);
    tool::FileFacts grey = large;
    grey.mode = PSD_MODE_GRAYSCALE;
    // Grey has one channel where RGB has three, so its need has to fall below half and not merely
    // be smaller.
    EXPECT_LT(tool::LoadNeed(grey), tool::LoadNeed(large) / 2);
}

}   // namespace
