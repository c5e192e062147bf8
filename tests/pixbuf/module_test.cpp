// The module inside the real gdk-pixbuf: how it registers, the errors its
// callers act on, the size before the pixels, the options, the thumbnailer,
// and loads on eight threads at once.
#ifndef TOLVANE_PIXBUF_MODULE
#include <gtest/gtest.h>

// One skipped test stands in for the suite, so a build without the module says why nothing was
// tested.
TEST(PixbufModule, NeedsGdkPixbufsHeaders)
{
    GTEST_SKIP() << "gdk-pixbuf's headers (libgdk-pixbuf-2.0-dev) are absent: the module is not built";
}
#else
#include "pixbuf_support.h"

#include "support/paths.h"
#include "support/psd_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <malloc.h>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using pixbuf_test::Outcome;
using testing_support::RgbPicture;
using testing_support::TempFile;

// Tests that load through the module build on this fixture, because the module path has to be in
// the environment before gdk-pixbuf first looks for its loaders.
class PixbufModule : public testing::Test {
protected:
    void SetUp() override { pixbuf_test::UseBuiltModule(); }
};

// Gives null when no loader is called psd. The format belongs to gdk-pixbuf and outlives the list,
// so the caller must not free it; the list itself and the copied names are freed here.
GdkPixbufFormat* FindPsdFormat()
{
    GSList* formats = gdk_pixbuf_get_formats();
    GdkPixbufFormat* found = nullptr;
    for (GSList* f = formats; f != nullptr; f = f->next) {
        gchar* name = gdk_pixbuf_format_get_name(static_cast<GdkPixbufFormat*>(f->data));
        if (std::strcmp(name, "psd") == 0)
            found = static_cast<GdkPixbufFormat*>(f->data);
        g_free(name);
    }
    g_slist_free(formats);
    return found;
}

// Takes over a null-terminated list and frees it with its strings, so a getter's result can be
// passed straight in. A null list gives an empty vector.
std::vector<std::string> Strings(gchar** list)
{
    std::vector<std::string> out;
    for (gchar** s = list; s && *s; ++s)
        out.push_back(*s);
    g_strfreev(list);
    return out;
}

TEST_F(PixbufModule, RegistersPsdReadOnlyAndThreadSafe)
{
    GdkPixbufFormat* format = FindPsdFormat();
    ASSERT_NE(format, nullptr) << "the cache " TOLVANE_PIXBUF_CACHE " has no psd loader";
    const std::vector<std::string> mimeTypes = Strings(gdk_pixbuf_format_get_mime_types(format));
    for (const char* type : {"image/vnd.adobe.photoshop", "image/x-psd", "image/photoshop", "application/x-photoshop"})
        EXPECT_NE(std::find(mimeTypes.begin(), mimeTypes.end(), type), mimeTypes.end()) << type;
    // The extensions must be exactly this one, while the MIME types above are looked up one by one
    // and may have others beside them.
    EXPECT_EQ(Strings(gdk_pixbuf_format_get_extensions(format)), std::vector<std::string>{"psd"});
    EXPECT_FALSE(gdk_pixbuf_format_is_writable(format));
    EXPECT_FALSE(gdk_pixbuf_format_is_disabled(format));

    // gdk-pixbuf picks it by the signature: "8BPS" and version 1, whatever the name.
    psd::Bytes file = psd::BuildPsd(psd::MakePlan(psd::kRgb, 8, psd::kRaw, 3, 2));
    // The .data ending gives no hint of the type, so the load can succeed only through the file's
    // content.
    TempFile named(file, ".data");
    Outcome loaded = pixbuf_test::LoadWhole(named.path());
    EXPECT_NE(loaded.pixbuf, nullptr) << loaded.message();
    psd::PsdPlan version2 = psd::MakePlan(psd::kRgb, 8, psd::kRaw, 3, 2);
    version2.version = 2;
    TempFile other(psd::BuildPsd(version2));
    // Taken for a PSD file by its MIME type all the same, and refused in words.
    Outcome refused = pixbuf_test::LoadWhole(other.path());
    EXPECT_EQ(refused.code(), GDK_PIXBUF_ERROR_UNKNOWN_TYPE);
    EXPECT_EQ(pixbuf_test::ModuleWords(refused.message()), "version 2 (large document) files are not supported");
}

// One way to spoil a good file: change edits the plan before the file is built, and code and words
// are what each way of loading must then report.
struct ErrorCase {
    const char* name;
    std::function<void(psd::PsdPlan&)> change;
    GdkPixbufError code;
    std::string words;
};

// Three channels of 8 rows give 24 packed rows, and so a table of 24 two-byte lengths, 48 bytes,
// which the RowTableCut case below cuts into.
psd::PsdPlan SmallRgb()
{
    return psd::MakePlan(psd::kRgb, 8, psd::kPackBits, 5, 8);
}

// PixbufModule already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring a second Test base.
class PixbufErrors : public PixbufModule, public testing::WithParamInterface<ErrorCase> { };

// The module's own words for each, whether the file comes whole or in steps.
TEST_P(PixbufErrors, GivesTheCodeCallersActOn)
{
    // The plan is made afresh for each case, so one case's change cannot reach the next.
    const ErrorCase& c = GetParam();
    psd::PsdPlan plan = SmallRgb();
    c.change(plan);
    const psd::Bytes file = psd::BuildPsd(plan);
    TempFile temp(file);
    Outcome whole = pixbuf_test::LoadWhole(temp.path());
    EXPECT_EQ(whole.pixbuf, nullptr);
    EXPECT_EQ(whole.domain(), GDK_PIXBUF_ERROR);
    EXPECT_EQ(whole.code(), c.code);
    // The whole-file load wraps the module's words in a sentence with the file's name, which
    // ModuleWords takes off. The stepped loads below are compared as they come, since the loader
    // adds no such sentence.
    EXPECT_EQ(pixbuf_test::ModuleWords(whole.message()), c.words);
    for (std::size_t step : {std::size_t{1}, std::size_t{4096}}) {
        Outcome stepped = pixbuf_test::LoadInSteps(file, step, true);
        EXPECT_EQ(stepped.domain(), GDK_PIXBUF_ERROR) << step;
        EXPECT_EQ(stepped.code(), c.code) << step;
        EXPECT_EQ(stepped.message(), c.words) << step;
    }
}

// In RowTableCut the cut falls at byte 50: 26 bytes of header, 12 for the lengths of three empty
// sections, 2 for the compression word, and 10 of the 48 bytes of row lengths. HeaderCut stops at
// byte 20, inside the header itself. The words are compared exactly, so a changed message in the
// module needs its row changed here.
const ErrorCase kErrorCases[] = {
    {"LabColour", [](psd::PsdPlan& p) { p.headerMode = PSD_MODE_LAB; }, GDK_PIXBUF_ERROR_UNKNOWN_TYPE,
     "Lab colour is not supported"},
    {"ZipData", [](psd::PsdPlan& p) { p.compressionWord = PSD_COMPRESSION_ZIP; }, GDK_PIXBUF_ERROR_UNKNOWN_TYPE,
     "ZIP-compressed data is not supported"},
    {"SixteenBitPackBits", [](psd::PsdPlan& p) { p.depth = 16; }, GDK_PIXBUF_ERROR_UNKNOWN_TYPE,
     "16-bit PackBits data is not supported"},
    {"NoChannels", [](psd::PsdPlan& p) { p.headerChannels = 0; }, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
     "the file is damaged: 0 channels"},
    {"NoWidth", [](psd::PsdPlan& p) { p.headerWidth = 0; }, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
     "the file is damaged: the picture is 0 x 8"},
    {"HeaderCut", [](psd::PsdPlan& p) { p.truncateAt = 20; }, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
     "the file is damaged: the header ends after 20 of 26 bytes"},
    {"IndexedWithoutPalette",
     [](psd::PsdPlan& p) {
         // An Indexed picture takes its colours from the colour mode data, which is left empty
         // here.
         p.mode = psd::kIndexed;
         p.colorModeData = psd::Bytes{};
     },
     GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "the file is damaged: the palette is missing or short"},
    {"RowTableCut", [](psd::PsdPlan& p) { p.truncateAt = 26 + 12 + 2 + 10; }, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
     "the file is damaged: the table of row lengths ends early"},
    {"OverThePixelLimit",
     [](psd::PsdPlan& p) {
         // 20000 x 10000 is 200000000 pixels, above the limit of 178956970. The header alone
         // claims that size, so the refusal must come from its numbers without a large file being
         // written.
         p.compression = psd::kRaw;
         p.headerWidth = 20000;
         p.headerHeight = 10000;
     },
     GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
     "the picture has 200000000 pixels (20000 x 10000), more than the limit of 178956970"},
};

// The case names become test names unchanged, so they must be unique and hold nothing but letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Files, PixbufErrors, testing::ValuesIn(kErrorCases),
                         [](const testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

// The -1 values remain if the signal never comes, and the size checks then fail instead of passing
// by chance.
struct SizeSeen {
    int width = -1, height = -1;
    std::size_t bytesWritten = 0;   // when the size came
};

// The size comes from the header, before the pixels, and a size asked for
// there is the size of the picture given.
TEST_F(PixbufModule, AnnouncesTheSizeFromTheHeader)
{
    const psd::Bytes file = psd::BuildPsd(psd::MakePlan(psd::kRgb, 8, psd::kPackBits, 40, 30));
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("psd", nullptr);
    ASSERT_NE(loader, nullptr);
    SizeSeen seen;
    std::size_t written = 0;
    // The handler is a plain function without captures, so its state travels through the data
    // pointer. watch and the two locals it points at must stay alive while the loader can still
    // emit the signal.
    struct Watch {
        SizeSeen* seen;
        std::size_t* written;
    } watch{&seen, &written};
    void (*onSize)(GdkPixbufLoader*, int, int, gpointer) = [](GdkPixbufLoader* l, int w, int h, gpointer data) {
        auto* watch = static_cast<Watch*>(data);
        *watch->seen = SizeSeen{w, h, *watch->written};
        // Asking for half of 40 x 30 should give a final picture of 20 x 15, which is checked
        // after the close.
        gdk_pixbuf_loader_set_size(l, w / 2, h / 2);
    };
    g_signal_connect(loader, "size-prepared", G_CALLBACK(onSize), &watch);
    // written goes up only after a write has returned. While the header's 26th byte is being
    // handed over it still reads 25, which is the PSD_HEADER_SIZE - 1 expected below.
    for (; written < file.size(); ++written)
        ASSERT_TRUE(gdk_pixbuf_loader_write(loader, file.data() + written, 1, nullptr));
    ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
    EXPECT_EQ(seen.width, 40);
    EXPECT_EQ(seen.height, 30);
    EXPECT_EQ(seen.bytesWritten, std::size_t{PSD_HEADER_SIZE - 1}) << "announced with the header's last byte";
    // The loader owns this pixbuf, so it is read before the loader is released and gets no unref
    // of its own.
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    ASSERT_NE(pixbuf, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), 20);
    EXPECT_EQ(gdk_pixbuf_get_height(pixbuf), 15);
    g_object_unref(loader);
}

// A file of 8000 x 8000 cut after its first kilobyte: only the header is
// read, or there would be no answer.
TEST_F(PixbufModule, FileInfoReadsOnlyTheHeader)
{
    // The plan is for a single pixel and just the header says 8000 x 8000, so a reader that went
    // on to the pixels would run out of data.
    psd::PsdPlan plan = psd::MakePlan(psd::kRgb, 8, psd::kRaw, 1, 1);
    plan.headerWidth = 8000;
    plan.headerHeight = 8000;
    TempFile file(psd::BuildPsd(plan));
    int width = 0, height = 0;
    // The format returned belongs to gdk-pixbuf; the name asked of it is a copy and is freed.
    GdkPixbufFormat* format = gdk_pixbuf_get_file_info(file.path().c_str(), &width, &height);
    ASSERT_NE(format, nullptr);
    gchar* name = gdk_pixbuf_format_get_name(format);
    EXPECT_STREQ(name, "psd");
    g_free(name);
    EXPECT_EQ(width, 8000);
    EXPECT_EQ(height, 8000);
}

// An Indexed picture becomes RGB; its transparent colour and the
// resolution go along as options.
TEST_F(PixbufModule, CarriesTransparencyAndResolutionAsOptions)
{
    psd::PsdPlan plan = psd::MakePlan(psd::kIndexed, 8, psd::kRaw, 4, 2);
    // The eight pixels get the indices 0 to 7, one each, so a wrong palette entry or a swapped
    // pixel shows. Index 5, the transparent one, lies at x = 1, y = 1.
    plan.sample = [](uint32_t, uint32_t x, uint32_t y) { return x + 4 * y; };
    plan.resources = {psd::TransparentResource(5), psd::ResolutionResource(300)};
    TempFile file(psd::BuildPsd(plan));
    const RgbPicture expected{4, 2, psd::ExpectedRgb(plan)};
    // Both ways of loading must attach the same options, not just the same pixels.
    for (bool stepped : {false, true}) {
        Outcome loaded =
            stepped ? pixbuf_test::LoadInSteps(psd::BuildPsd(plan), 3) : pixbuf_test::LoadWhole(file.path());
        ASSERT_NE(loaded.pixbuf, nullptr) << loaded.message();
        const RgbPicture got = pixbuf_test::PixbufRgb(loaded.pixbuf);
        EXPECT_EQ(got.rgb, expected.rgb);
        EXPECT_STREQ(gdk_pixbuf_get_option(loaded.pixbuf, "x-dpi"), "300");
        EXPECT_STREQ(gdk_pixbuf_get_option(loaded.pixbuf, "y-dpi"), "300");
        EXPECT_STREQ(gdk_pixbuf_get_option(loaded.pixbuf, "transparent-index"), "5");
        // Colour 5 of the default palette: (5, 250, 35).
        EXPECT_STREQ(gdk_pixbuf_get_option(loaded.pixbuf, "transparent-color"), "#05fa23");
    }
    // The temporary file object lives until the end of this statement, so the file is still there
    // while it is loaded.
    Outcome plain = pixbuf_test::LoadWhole(TempFile(psd::BuildPsd(SmallRgb())).path());
    ASSERT_NE(plain.pixbuf, nullptr);
    // A file without these resources must leave the options unset: null, not a made-up default.
    EXPECT_EQ(gdk_pixbuf_get_option(plain.pixbuf, "x-dpi"), nullptr);
    EXPECT_EQ(gdk_pixbuf_get_option(plain.pixbuf, "transparent-index"), nullptr);
}

// A grey picture arrives as RGB, held so by the superclass from its strips,
// large (3 MiB here) and small: rows of every width that a stride has to get
// right; and the 1 MiB file comes whole, in small steps and in steps larger
// than the module gathers before it writes.
TEST_F(PixbufModule, ConvertsGreyPicturesLargeAndSmall)
{
    // The rows take 3, 99 and 3003 bytes, none a multiple of 4, so with rows padded to four bytes
    // the stride differs from the row length at each width. Code that mixed the two up would shift
    // the picture from the second row on.
    for (uint32_t width : {1u, 33u, 1001u}) {
        psd::PsdPlan plan = psd::MakePlan(psd::kGrayscale, 8, psd::kRaw, width, 1049);
        const psd::Bytes bytes = psd::BuildPsd(plan);
        const psd::Bytes expected = psd::ExpectedRgb(plan);
        TempFile file(bytes);
        // Step 0 stands for the whole-file load. It must not reach LoadInSteps, whose loop would
        // never move forward with it.
        for (std::size_t step : {std::size_t{0}, std::size_t{7}, std::size_t{100000}}) {
            Outcome loaded = step == 0 ? pixbuf_test::LoadWhole(file.path()) : pixbuf_test::LoadInSteps(bytes, step);
            ASSERT_NE(loaded.pixbuf, nullptr) << loaded.message();
            const RgbPicture got = pixbuf_test::PixbufRgb(loaded.pixbuf);
            EXPECT_EQ(got.width, width);
            // Compared inside EXPECT_TRUE so that a failure does not print megabytes of samples;
            // the message names the width and step instead.
            EXPECT_TRUE(got.rgb == expected) << width << " wide, in steps of " << step;
        }
    }
}

// A picture the memory cannot hold: gdk-pixbuf's callers learn it as such,
// and the program goes on. In a child held to 64 MiB more address space than
// it has after its set-up, with an 8000 x 8000 picture to make (183 MiB).
TEST_F(PixbufModule, RunningOutOfMemoryIsToldAsSuch)
{
    if (!std::string(TOLVANE_SANITIZED).empty())
        GTEST_SKIP() << "the sanitizers' shadow memory takes more address space than any limit leaves";
    psd::PsdPlan plan = psd::MakePlan(psd::kRgb, 8, psd::kPackBits, 8000, 8000);
    // One row of 8000 equal samples is packed once and used for all 24000 rows, three channels of
    // 8000. The file stays small while the picture needs 192000000 bytes.
    plan.packedRows = std::vector<psd::Bytes>(3 * 8000, psd::PackBitsEncode(psd::Bytes(8000, 0x5A)));
    TempFile large(psd::BuildPsd(plan));
    TempFile small(psd::BuildPsd(SmallRgb()));
    // Starts this same test binary again. The first variable makes it act as the child in
    // pixbuf_support.cpp, which exits before any test runs, with 0 only if the load failed with
    // the expected code and words. 67108864 bytes are the 64 MiB of headroom; the small file is
    // loaded before the limit is set.
    pixbuf_test::Run run =
        pixbuf_test::RunProgram({"/proc/self/exe"},
                                {{"TOLVANE_PIXBUF_CHILD_LOAD", large.path()},
                                 {"TOLVANE_PIXBUF_CHILD_WARM", small.path()},
                                 {"TOLVANE_PIXBUF_CHILD_HEADROOM", "67108864"},
                                 {"TOLVANE_PIXBUF_CHILD_WORDS", "not enough memory for a picture of 8000 x 8000"}});
    EXPECT_EQ(run.exitCode, 0) << run.err;
}

// gdk-pixbuf hands over a pipe with its start read already: refused in
// words, not taken for a file that is no PSD.
TEST_F(PixbufModule, RefusesAPipeForAWholeFileLoad)
{
    // Only the name of the temporary file is borrowed; with .fifo added it gives a path of its
    // own, which has to be unlinked by hand below.
    const std::string fifo = TempFile(psd::Bytes{}).path() + ".fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const psd::Bytes bytes = psd::BuildPsd(SmallRgb());   // within the pipe's buffer
    // Opening a pipe blocks until the other end is opened too, so writer and loader need separate
    // threads. The bytes fit in the pipe's buffer, so the writer can finish even if the loader
    // reads only the start.
    std::thread writer([&] {
        if (FILE* out = std::fopen(fifo.c_str(), "wb")) {
            std::fwrite(bytes.data(), 1, bytes.size(), out);
            std::fclose(out);
        }
    });
    Outcome loaded = pixbuf_test::LoadWhole(fifo);
    writer.join();
    unlink(fifo.c_str());
    EXPECT_EQ(loaded.pixbuf, nullptr);
    EXPECT_EQ(loaded.code(), GDK_PIXBUF_ERROR_FAILED);
    EXPECT_EQ(pixbuf_test::ModuleWords(loaded.message()), "not a plain file: the class reads files it can seek in");
}

// Four flat quadrants, so that a scaled picture keeps each colour inside it.
psd::PsdPlan Quadrants(uint32_t width, uint32_t height)
{
    // The right half adds 1 to the colour's index and the lower half adds 2. In a 320 x 240
    // picture the pixel (200, 50) gets index 1, which is (20, 180, 60).
    psd::PsdPlan plan = psd::MakePlan(psd::kRgb, 8, psd::kPackBits, width, height);
    plan.sample = [width, height](uint32_t channel, uint32_t x, uint32_t y) -> uint32_t {
        static const uint8_t colours[4][3] = {{200, 30, 40}, {20, 180, 60}, {30, 40, 220}, {250, 240, 10}};
        return colours[(x >= width / 2 ? 1 : 0) + (y >= height / 2 ? 2 : 0)][channel];
    };
    return plan;
}

TEST_F(PixbufModule, ThumbnailerWritesTheThumbnail)
{
    // CMake leaves a value with NOTFOUND in it when it does not find a program.
    if (std::string(TOLVANE_PIXBUF_THUMBNAILER).find("NOTFOUND") != std::string::npos)
        GTEST_SKIP() << "gdk-pixbuf-thumbnailer is absent (libgdk-pixbuf2.0-bin)";
    TempFile input(psd::BuildPsd(Quadrants(320, 240)));
    const std::string output = input.path() + ".png";
    // The thumbnailer is a separate program that loads the module itself, so it needs the path to
    // the built loader cache and, in a sanitized build, the sanitizer's runtime.
    std::map<std::string, std::string> env = pixbuf_test::SanitizerRuntimeEnv();
    env["GDK_PIXBUF_MODULE_FILE"] = TOLVANE_PIXBUF_CACHE;
    pixbuf_test::Run run =
        pixbuf_test::RunProgram({TOLVANE_PIXBUF_THUMBNAILER, "-s", "128", input.path(), output}, env);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    Outcome thumbnail = pixbuf_test::LoadWhole(output);
    unlink(output.c_str());
    ASSERT_NE(thumbnail.pixbuf, nullptr) << thumbnail.message();
    // The longer side is brought to 128, and 240 x 128 / 320 gives 96 for the other.
    ASSERT_EQ(gdk_pixbuf_get_width(thumbnail.pixbuf), 128);
    ASSERT_EQ(gdk_pixbuf_get_height(thumbnail.pixbuf), 96);
    // The thumbnail comes back through the PNG loader, so its channel count and stride are asked
    // for, not taken to be three bytes and a packed row.
    const int channels = gdk_pixbuf_get_n_channels(thumbnail.pixbuf),
              stride = gdk_pixbuf_get_rowstride(thumbnail.pixbuf);
    const guchar* pixels = gdk_pixbuf_read_pixels(thumbnail.pixbuf);
    // The probes are the centres of the four quadrants of a 128 x 96 picture, far from the edges
    // at x = 64 and y = 48 where scaling blends the colours.
    const struct {
        int x, y;
        uint8_t r, g, b;
    } probes[] = {{32, 24, 200, 30, 40}, {96, 24, 20, 180, 60}, {32, 72, 30, 40, 220}, {96, 72, 250, 240, 10}};
    for (const auto& p : probes) {
        const guchar* at = pixels + p.y * stride + p.x * channels;
        EXPECT_EQ((std::vector<int>{at[0], at[1], at[2]}), (std::vector<int>{p.r, p.g, p.b})) << p.x << "," << p.y;
    }
}

// Eight threads loading at once, each its own files whole and in steps.
TEST_F(PixbufModule, LoadsOnEightThreadsAtOnce)
{
    // All threads share the jobs, which are complete before the first thread starts and are only
    // read from then on.
    struct Job {
        psd::PsdPlan plan;
        psd::Bytes bytes;
        RgbPicture expected;
        std::unique_ptr<TempFile> file;
    };
    std::vector<Job> jobs;
    const psd::PsdPlan plans[] = {
        psd::MakePlan(psd::kRgb, 8, psd::kPackBits, 61, 47),
        psd::MakePlan(psd::kIndexed, 8, psd::kRaw, 33, 20),
        psd::MakePlan(psd::kGrayscale, 16, psd::kRaw, 17, 29),
        psd::MakePlan(psd::kCmyk, 8, psd::kPackBits, 40, 9),
    };
    for (const psd::PsdPlan& plan : plans) {
        Job job{plan, psd::BuildPsd(plan), RgbPicture{plan.width, plan.height, psd::ExpectedRgb(plan)}, nullptr};
        job.file = std::make_unique<TempFile>(job.bytes);
        jobs.push_back(std::move(job));
    }
    // gdk-pixbuf and GIO set themselves up on first use behind GLib's own
    // locks, which the thread sanitizer cannot see: that happens here first.
    ASSERT_NE(pixbuf_test::LoadWhole(jobs[0].file->path()).pixbuf, nullptr);
    ASSERT_NE(pixbuf_test::LoadInSteps(jobs[0].bytes, 97).pixbuf, nullptr);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 6; ++round) {
                // The jobs rotate, so threads 0 and 4 begin on the same file while their
                // neighbours take others. With four jobs and odd rounds stepped, even threads load
                // jobs 0 and 2 whole and 1 and 3 in steps, and odd threads the reverse; together
                // the threads cover each job both ways.
                const Job& job = jobs[std::size_t(t + round) % jobs.size()];
                Outcome loaded =
                    round % 2 ? pixbuf_test::LoadInSteps(job.bytes, 97) : pixbuf_test::LoadWhole(job.file->path());
                // A failed load counts as wrong too, and is tested first because PixbufRgb needs a
                // pixbuf.
                if (loaded.pixbuf == nullptr || pixbuf_test::PixbufRgb(loaded.pixbuf).rgb != job.expected.rgb)
                    ++wrong;
            }
        });
    }
    // Every thread must be joined before wrong is judged and before the jobs they refer to go
    // away.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

// glibc counts blocks it maps separately in hblkhd and the rest in uordblks, so the sum is needed
// to see large and small blocks alike.
std::size_t HeapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Thread pools come and go in long-running programs: threads that each load
// a file once and end leave no memory behind in the module.
TEST_F(PixbufModule, ThreadsThatEndLeaveNoMemoryBehind)
{
    // One MiB is allocated to find out whether these figures move at all. If an allocator does not
    // report through mallinfo2 they stay flat, and the test would pass without having measured
    // anything.
    const std::size_t probeStart = HeapInUse();
    void* volatile probe = std::malloc(1 << 20);   // volatile: kept, not folded away
    const bool accounted = HeapInUse() >= probeStart + (1 << 20);
    std::free(probe);
    if (!accounted)
        GTEST_SKIP() << "the heap in use is not told by this allocator (sanitizers)";
    const psd::PsdPlan plan = psd::MakePlan(psd::kRgb, 8, psd::kPackBits, 19, 13);
    TempFile file(psd::BuildPsd(plan));
    const std::vector<unsigned char> expected = psd::ExpectedRgb(plan);
    std::atomic<int> wrong{0};
    auto loadOnThreads = [&](int count) {
        for (int n = 0; n < count; ++n) {
            // Joined at once, so the loads run one after another, each on a new thread that has
            // ended before the next begins. This counts what ended threads leave, not what
            // parallel ones hold.
            std::thread([&] {
                Outcome loaded = pixbuf_test::LoadWhole(file.path());
                if (loaded.pixbuf == nullptr || pixbuf_test::PixbufRgb(loaded.pixbuf).rgb != expected)
                    ++wrong;
            }).join();
        }
    };
    // The first 20 loads let one-time set-up and caches settle, so that they are not counted as
    // growth.
    loadOnThreads(20);
    const std::size_t before = HeapInUse();
    constexpr int kThreads = 500;
    loadOnThreads(kThreads);
    const std::size_t after = HeapInUse();
    EXPECT_EQ(wrong.load(), 0);
    // The sizes are unsigned, so a shrunken heap is taken as zero growth instead of wrapping to a
    // huge number. The bound allows just under 32000 bytes over 500 threads: growth of 40000 would
    // be 80 each and fail.
    const double perThread = after > before ? double(after - before) / kThreads : 0.0;
    EXPECT_LT(perThread, 64.0) << "bytes kept for each thread that ended";
}

// An exception inside the module, wherever gdk-pixbuf entered it, comes back
// as a load that failed in the callers' terms, and the module goes on loading.
TEST_F(PixbufModule, AnExceptionInsideTheModuleIsAFailedLoad)
{
    using pixbuf_test::FailingAllocations;
    using pixbuf_test::Thrown;
    const psd::PsdPlan plan = SmallRgb();
    const psd::Bytes bytes = psd::BuildPsd(plan);
    TempFile file(bytes);
    struct Case {
        Thrown thrown;
        int code;
        const char* words;
    };
    // Both kinds of exception must come out as an error in gdk-pixbuf's domain: a failed
    // allocation as lack of memory, one of no standard type as a general failure.
    const Case cases[] = {
        {Thrown::BadAlloc, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "out of memory"},
        {Thrown::Other, GDK_PIXBUF_ERROR_FAILED, "the load failed"},
    };
    // Where the exceptions are switched on: through a whole-file load, during the loader's write,
    // or not until its close.
    enum class Entry { Whole, Begin, Stop };
    for (const Case& c : cases) {
        for (Entry entry : {Entry::Whole, Entry::Begin, Entry::Stop}) {
            SCOPED_TRACE(std::string(c.words) + ", entry " + std::to_string(int(entry)));
            GError* error = nullptr;
            GdkPixbuf* pixbuf = nullptr;
            if (entry == Entry::Whole) {
                // The guard lives just for this call. The checks below allocate as well and would
                // throw themselves if it were still alive.
                FailingAllocations failing(c.thrown);
                pixbuf = gdk_pixbuf_new_from_file(file.path().c_str(), &error);
            } else {
                GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("psd", nullptr);
                ASSERT_NE(loader, nullptr);
                gboolean written;
                {
                    // The optional turns the exceptions on for the entry under test alone, and the
                    // inner braces end them before the next check.
                    std::optional<FailingAllocations> failing;
                    if (entry == Entry::Begin)
                        failing.emplace(c.thrown);
                    written = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &error);
                }
                // With Stop all bytes must still be accepted, so the failure can only come from
                // the close that follows.
                EXPECT_EQ(written != FALSE, entry != Entry::Begin);
                {
                    std::optional<FailingAllocations> failing;
                    if (entry == Entry::Stop)
                        failing.emplace(c.thrown);
                    // A GError that is already set must not be passed on as the place for a second
                    // one, so after a failed write the close gets null.
                    gdk_pixbuf_loader_close(loader, written ? &error : nullptr);
                }
                pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
                // The loader's reference goes with the loader, so a picture that came against
                // expectation is kept alive for the check.
                if (pixbuf != nullptr)
                    g_object_ref(pixbuf);
                g_object_unref(loader);
            }
            EXPECT_EQ(pixbuf, nullptr);
            ASSERT_NE(error, nullptr);
            EXPECT_EQ(error->domain, GDK_PIXBUF_ERROR);
            EXPECT_EQ(error->code, c.code);
            // Searched for, not compared whole, because the whole-file load puts its own words
            // around the module's.
            EXPECT_NE(std::strstr(error->message, c.words), nullptr) << error->message;
            g_error_free(error);
            if (pixbuf != nullptr)
                g_object_unref(pixbuf);
        }
    }
    // With the guards gone, a normal load must give the right pixels again, so no failure left the
    // module in a broken state.
    Outcome after = pixbuf_test::LoadWhole(file.path());
    ASSERT_NE(after.pixbuf, nullptr) << after.message();
    EXPECT_EQ(pixbuf_test::PixbufRgb(after.pixbuf).rgb, psd::ExpectedRgb(plan));
}

}   // namespace
#endif
