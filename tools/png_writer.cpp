// PNG written here, with zlib for the compression: LUT8 as a palette picture
// (tRNS for the transparent colour; 1 bit a pixel for Bitmap files), GREY8
// as grey, RGB as RGB, with the file's colour profile (iCCP) and resolution
// (pHYs). The picture is cut into bands of rows that are filtered and
// compressed on several threads, each band primed with the 32 KiB before it
// and ended on a byte boundary, so that the bands joined in order are one
// zlib stream, as pigz does; each band is its own IDAT chunk, written as soon
// as the bands before it are, so only a few bands wait in memory.
#include "tools/writers.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace tool {

namespace {

// Chosen by measurement on the benchmark pictures, the noisy one too: level 4
// with the strategy for filtered data (more literals, fewer short matches)
// gives files 1 to 3 % larger than ImageMagick's (level 7) at the time of
// plain level 4, which was 6 to 10 % larger; level 6 saves no more than the
// strategy does, for two to three times the time on noise.
constexpr int kLevel = 4;
constexpr int kStrategy = Z_FILTERED;
constexpr std::size_t kBandBytes = 256 * 1024;   // filtered input a band, roughly
constexpr std::size_t kStepBytes = 64 * 1024;    // filtered input a deflate call, roughly
constexpr std::size_t kWindow = 32768;
// Each thread costs about 1 MiB (its deflate state and buffers); beyond 8 a
// 4096 x 4096 picture was not written faster, only in more memory.
constexpr unsigned kMostThreads = 8;

void PutBE32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    out.push_back(std::uint8_t(value >> 24));
    out.push_back(std::uint8_t(value >> 16));
    out.push_back(std::uint8_t(value >> 8));
    out.push_back(std::uint8_t(value));
}

// A whole chunk: length, type, data, CRC of type and data.
std::vector<std::uint8_t> Chunk(const char* type, const std::vector<std::uint8_t>& data)
{
    std::vector<std::uint8_t> out;
    out.reserve(data.size() + 12);
    PutBE32(out, static_cast<std::uint32_t>(data.size()));
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    uLong crc = crc32(0, out.data() + 4, static_cast<uInt>(data.size() + 4));
    PutBE32(out, static_cast<std::uint32_t>(crc));
    return out;
}

struct Layout {
    int colourType = 2;   // 0 grey, 2 RGB, 3 palette
    int bitDepth = 8;
    unsigned filterStep = 3;             // bytes a pixel, at least 1
    std::size_t lineBytes = 0;           // a scanline without its filter byte
    std::vector<std::uint8_t> palette;   // RGB triples
    std::vector<std::uint8_t> alphas;
};

Layout MakeLayout(const Picture& picture, const Keep& keep)
{
    Layout layout;
    if (picture.format == PixelFormat::Grey8) {
        layout.colourType = 0;
        layout.filterStep = 1;
    } else if (picture.format == PixelFormat::Lut8) {
        layout.colourType = 3;
        layout.filterStep = 1;
        // Every index in the picture needs a palette entry, or readers refuse it.
        std::size_t entries = std::clamp<std::size_t>(picture.palette.size(), 1, 256);
        std::vector<std::uint8_t> scratch;
        std::uint8_t highest = 0;
        for (unsigned y = 0; y < picture.height; ++y) {
            const std::uint8_t* row = picture.Row(y, scratch);
            highest = std::max(highest, *std::max_element(row, row + picture.width));
        }
        entries = std::max<std::size_t>(entries, std::size_t(highest) + 1);
        layout.palette.assign(entries * 3, 0);
        for (std::size_t i = 0; i < entries && i < picture.palette.size(); ++i) {
            layout.palette[i * 3] = picture.palette[i].red;
            layout.palette[i * 3 + 1] = picture.palette[i].green;
            layout.palette[i * 3 + 2] = picture.palette[i].blue;
        }
        if (picture.transparent && *picture.transparent < entries) {
            layout.alphas.assign(*picture.transparent + 1, 255);
            layout.alphas[*picture.transparent] = 0;
        }
        if (keep.bitmap && highest <= 1 && entries <= 2)
            layout.bitDepth = 1;
    }
    unsigned samples = layout.colourType == 2 ? 3 : 1;
    layout.lineBytes = (std::size_t(picture.width) * samples * layout.bitDepth + 7) / 8;
    return layout;
}

// Scanline y as PNG wants it (1-bit rows packed, highest bit first).
const std::uint8_t* Scanline(const Picture& picture, const Layout& layout, unsigned y,
                             std::vector<std::uint8_t>& scratch, std::vector<std::uint8_t>& packed)
{
    const std::uint8_t* row = picture.Row(y, scratch);
    if (layout.bitDepth == 8)
        return row;
    packed.assign(layout.lineBytes, 0);
    for (unsigned x = 0; x < picture.width; ++x)
        if (row[x])
            packed[x >> 3] |= std::uint8_t(0x80 >> (x & 7));
    return packed.data();
}

// The four predicting filters of one line into their rows of trial, each
// with the sum of its bytes' magnitudes. Written as plain loops over the
// line without branches, so that the compiler runs them in vector lanes.
void TrialFilters(const std::uint8_t* __restrict line, const std::uint8_t* __restrict prev, std::size_t n,
                  unsigned step, std::uint8_t* __restrict trial, unsigned long* sums)
{
    std::uint8_t* __restrict sub = trial;
    std::uint8_t* __restrict up = trial + n;
    std::uint8_t* __restrict average = trial + 2 * n;
    std::uint8_t* __restrict paeth = trial + 3 * n;
    std::size_t lead = std::min<std::size_t>(step, n);
    for (std::size_t i = 0; i < lead; ++i) {
        sub[i] = line[i];
        up[i] = std::uint8_t(line[i] - prev[i]);
        average[i] = std::uint8_t(line[i] - (prev[i] >> 1));
        paeth[i] = std::uint8_t(line[i] - prev[i]);   // the predictor is b when a and c are 0
    }
    const std::uint8_t* __restrict left = line;   // line[i - step] at i + step
    const std::uint8_t* __restrict upperLeft = prev;
    for (std::size_t i = lead; i < n; ++i) {
        std::int16_t a = left[i - lead], b = prev[i], c = upperLeft[i - lead], x = line[i];
        sub[i] = std::uint8_t(x - a);
        up[i] = std::uint8_t(x - b);
        average[i] = std::uint8_t(x - ((a + b) >> 1));
        std::int16_t pa = std::int16_t(b - c), pb = std::int16_t(a - c), pc = std::int16_t(a + b - 2 * c);
        pa = pa < 0 ? std::int16_t(-pa) : pa;
        pb = pb < 0 ? std::int16_t(-pb) : pb;
        pc = pc < 0 ? std::int16_t(-pc) : pc;
        std::int16_t predictor = pb <= pc ? b : c;
        predictor = (pa <= pb && pa <= pc) ? a : predictor;
        paeth[i] = std::uint8_t(x - predictor);
    }
    auto weigh = [](const std::uint8_t* __restrict bytes, std::size_t count) {
        unsigned long sum = 0;
        for (std::size_t i = 0; i < count; ++i) {
            int v = static_cast<std::int8_t>(bytes[i]);
            sum += unsigned(v < 0 ? -v : v);
        }
        return sum;
    };
    sums[0] = weigh(line, n);
    for (int f = 0; f < 4; ++f)
        sums[f + 1] = weigh(trial + f * n, n);
}

// Filters one line into out (filter byte first), choosing the filter whose
// output has the smallest sum of magnitudes; prev is a line of zeros for the
// first line.
void FilterLine(const std::uint8_t* line, const std::uint8_t* prev, std::size_t n, unsigned step, std::uint8_t* out,
                std::vector<std::uint8_t>& trial)
{
    trial.resize(n * 4);
    unsigned long sums[5];
    TrialFilters(line, prev, n, step, trial.data(), sums);
    int best = int(std::min_element(sums, sums + 5) - sums);
    out[0] = std::uint8_t(best);
    const std::uint8_t* chosen = best == 0 ? line : trial.data() + (best - 1) * n;
    std::memcpy(out + 1, chosen, n);
}

struct Band {
    unsigned first = 0;
    unsigned end = 0;
    bool done = false;
    std::vector<std::uint8_t> chunk;   // the IDAT chunk
    uLong adler = 1;
    std::size_t filteredBytes = 0;
    std::string error;
};

// One thread's tools: a deflate stream kept across bands, and buffers.
class Compressor {
public:
    Compressor(const Picture& picture, const Layout& layout)
        : picture_(picture)
        , layout_(layout)
    {
        ok_ = deflateInit2(&z_, kLevel, Z_DEFLATED, -15, 8, kStrategy) == Z_OK;
    }
    ~Compressor()
    {
        if (ok_)
            deflateEnd(&z_);
    }

    void Run(Band& band, bool last, bool zlibHeader)
    {
        if (!ok_ || deflateReset(&z_) != Z_OK) {
            band.error = "out of memory for the compression";
            return;
        }
        std::size_t lineOut = layout_.lineBytes + 1;
        Prime(band.first, lineOut);

        std::vector<std::uint8_t>& out = band.chunk;
        std::size_t rows = band.end - band.first;
        out.clear();
        out.reserve(rows * lineOut / 4 + 4096);
        out.resize(8);   // length and type, filled at the end
        if (zlibHeader) {
            // Deflate with a 32 KiB window; the check bits make the pair divisible by 31.
            unsigned cmf = 0x78, flg = 1u << 6;
            flg += 31 - (cmf * 256 + flg) % 31;
            out.push_back(std::uint8_t(cmf));
            out.push_back(std::uint8_t(flg));
        }
        filtered_.resize(std::max<std::size_t>(kStepBytes / lineOut, 1) * lineOut);
        std::size_t pending = 0;
        for (unsigned y = band.first; y < band.end; ++y) {
            FilterRow(y, filtered_.data() + pending);
            pending += lineOut;
            bool end = y + 1 == band.end;
            if (pending + lineOut > filtered_.size() || end) {
                band.adler = adler32(band.adler, filtered_.data(), uInt(pending));
                band.filteredBytes += pending;
                if (!Deflate(filtered_.data(), pending, end ? (last ? Z_FINISH : Z_SYNC_FLUSH) : Z_NO_FLUSH, out)) {
                    band.error = "the compression failed";
                    return;
                }
                pending = 0;
            }
        }
        std::uint32_t length = static_cast<std::uint32_t>(out.size() - 8);
        out[0] = std::uint8_t(length >> 24);
        out[1] = std::uint8_t(length >> 16);
        out[2] = std::uint8_t(length >> 8);
        out[3] = std::uint8_t(length);
        std::memcpy(out.data() + 4, "IDAT", 4);
        uLong crc = crc32(0, out.data() + 4, uInt(out.size() - 4));
        PutBE32(out, static_cast<std::uint32_t>(crc));
    }

private:
    void FilterRow(unsigned y, std::uint8_t* into)
    {
        const std::uint8_t* line = Scanline(picture_, layout_, y, scratch_, packed_);
        zeros_.resize(layout_.lineBytes, 0);
        const std::uint8_t* prev = zeros_.data();
        if (y > 0) {
            if (layout_.bitDepth == 8 && line != scratch_.data()) {
                prev = Scanline(picture_, layout_, y - 1, prevScratch_, prevPacked_);
            } else {
                // The scratch buffers hold this line: keep it apart from the one above.
                current_.assign(line, line + layout_.lineBytes);
                prev = Scanline(picture_, layout_, y - 1, prevScratch_, prevPacked_);
                line = current_.data();
            }
        }
        FilterLine(line, prev, layout_.lineBytes, layout_.filterStep, into, trial_);
    }

    // The decoder's window at a band's start holds the filtered lines before
    // it; the band is compressed against the same bytes.
    void Prime(unsigned first, std::size_t lineOut)
    {
        if (first == 0)
            return;
        unsigned count = unsigned(std::min<std::size_t>(first, (kWindow + lineOut - 1) / lineOut));
        dictionary_.resize(std::size_t(count) * lineOut);
        for (unsigned i = 0; i < count; ++i)
            FilterRow(first - count + i, dictionary_.data() + i * lineOut);
        std::size_t take = std::min(dictionary_.size(), kWindow);
        deflateSetDictionary(&z_, dictionary_.data() + dictionary_.size() - take, uInt(take));
    }

    bool Deflate(const std::uint8_t* data, std::size_t size, int flush, std::vector<std::uint8_t>& out)
    {
        z_.next_in = const_cast<Bytef*>(data);
        z_.avail_in = uInt(size);
        for (;;) {
            std::size_t at = out.size();
            std::size_t room = std::max<std::size_t>(deflateBound(&z_, z_.avail_in), 65536);
            out.resize(at + room);
            z_.next_out = out.data() + at;
            z_.avail_out = uInt(room);
            int status = deflate(&z_, flush);
            out.resize(at + (room - z_.avail_out));
            if (status == Z_STREAM_ERROR)
                return false;
            if (z_.avail_in == 0 && z_.avail_out != 0 && (flush != Z_FINISH || status == Z_STREAM_END))
                return true;
        }
    }

    const Picture& picture_;
    const Layout& layout_;
    z_stream z_{};
    bool ok_ = false;
    std::vector<std::uint8_t> filtered_, dictionary_, trial_, scratch_, packed_, prevScratch_, prevPacked_, current_,
        zeros_;
};

bool Put(std::FILE* file, const std::vector<std::uint8_t>& bytes)
{
    return bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

std::uint32_t BE32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// A profile's four-letter signature as words.
std::string Signature(const std::uint8_t* p)
{
    std::string text(reinterpret_cast<const char*>(p), 4);
    if (text == "RGB ")
        return "RGB";
    if (text == "GRAY")
        return "grey";
    if (text == "CMYK")
        return "CMYK";
    if (text == "Lab ")
        return "Lab";
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
            c = '?';
    return "'" + text + "'";
}

// Whether the profile is the standard sRGB one, by its description: PNG has
// its own chunk for that, which readers take without a profile to check.
bool DescribesSrgb(const std::vector<std::uint8_t>& profile)
{
    const std::uint8_t* p = profile.data();
    std::uint32_t tags = BE32(p + 128);
    const std::string name = "sRGB IEC61966-2";
    for (std::uint32_t i = 0; i < tags; ++i) {
        const std::uint8_t* tag = p + 132 + i * 12;
        std::uint32_t start = BE32(tag + 4), length = BE32(tag + 8);
        if (std::memcmp(tag, "desc", 4) != 0 || length < 12)
            continue;
        const std::uint8_t* text = p + start;
        std::string found;
        if (std::memcmp(text, "desc", 4) == 0) {
            std::size_t count = std::min<std::size_t>(BE32(text + 8), length - 12);
            found.assign(reinterpret_cast<const char*>(text + 12), count);
        } else if (std::memcmp(text, "mluc", 4) == 0 && length >= 28 && BE32(text + 8) > 0) {
            // The first record's UTF-16 text, of which only ASCII can match.
            std::uint64_t size = BE32(text + 20), at = BE32(text + 24);
            for (std::uint64_t k = 0; k + 1 < size && at + k + 1 < length; k += 2)
                found += char(text[at + k + 1]);
        }
        return found.compare(0, name.size(), name) == 0;
    }
    return false;
}

std::vector<std::uint8_t> Header(const Picture& picture, const Layout& layout, const Keep& keep)
{
    static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> out(signature, signature + 8);
    std::vector<std::uint8_t> ihdr;
    PutBE32(ihdr, picture.width);
    PutBE32(ihdr, picture.height);
    ihdr.push_back(std::uint8_t(layout.bitDepth));
    ihdr.push_back(std::uint8_t(layout.colourType));
    ihdr.push_back(0);   // deflate
    ihdr.push_back(0);   // adaptive filtering
    ihdr.push_back(0);   // not interlaced
    auto add = [&out](const std::vector<std::uint8_t>& chunk) { out.insert(out.end(), chunk.begin(), chunk.end()); };
    add(Chunk("IHDR", ihdr));
    const std::vector<std::uint8_t>& profile = keep.iccProfile;
    const bool profileFits = !profile.empty() && PngProfileRefusal(picture, keep).empty();
    if (profileFits && DescribesSrgb(profile)) {
        add(Chunk("sRGB", {profile[67]}));   // the profile's rendering intent
        // sRGB's own gamma and primaries, for readers that do not know sRGB.
        std::vector<std::uint8_t> gama;
        PutBE32(gama, 45455);
        add(Chunk("gAMA", gama));
        std::vector<std::uint8_t> chrm;
        for (std::uint32_t v : {31270u, 32900u, 64000u, 33000u, 30000u, 60000u, 15000u, 6000u})
            PutBE32(chrm, v);
        add(Chunk("cHRM", chrm));
    } else if (profileFits) {
        std::vector<std::uint8_t> iccp;
        const char name[] = "ICC Profile";
        iccp.insert(iccp.end(), name, name + sizeof name);   // with its zero byte
        iccp.push_back(0);                                   // deflate
        uLongf size = compressBound(uLong(profile.size()));
        std::vector<std::uint8_t> packed(size);
        int status = compress2(packed.data(), &size, profile.data(), uLong(profile.size()), 9);
        // libpng takes a profile whose compressed form is shorter than its
        // header for a cut one; stored, it is long enough.
        if (status == Z_OK && size < 132) {
            size = packed.size();
            status = compress2(packed.data(), &size, profile.data(), uLong(profile.size()), 0);
        }
        if (status == Z_OK) {
            iccp.insert(iccp.end(), packed.begin(), packed.begin() + long(size));
            add(Chunk("iCCP", iccp));
        }
    }
    if (keep.resolution) {
        constexpr double kInchesAMetre = 1 / 0.0254;
        std::vector<std::uint8_t> phys;
        PutBE32(phys, static_cast<std::uint32_t>(keep.resolution->horizontal * kInchesAMetre + 0.5));
        PutBE32(phys, static_cast<std::uint32_t>(keep.resolution->vertical * kInchesAMetre + 0.5));
        phys.push_back(1);   // the metre
        add(Chunk("pHYs", phys));
    }
    if (layout.colourType == 3) {
        add(Chunk("PLTE", layout.palette));
        if (!layout.alphas.empty())
            add(Chunk("tRNS", layout.alphas));
    }
    return out;
}

// The picture cut into bands of about kBandBytes of filtered lines.
std::vector<Band> CutIntoBands(const Picture& picture, const Layout& layout)
{
    std::size_t lineOut = layout.lineBytes + 1;
    unsigned rowsABand = unsigned(std::clamp<std::size_t>(kBandBytes / lineOut, 1, picture.height));
    std::vector<Band> bands;
    for (unsigned y = 0; y < picture.height; y += rowsABand) {
        Band band;
        band.first = y;
        band.end = std::min(picture.height, y + rowsABand);
        bands.push_back(band);
    }
    return bands;
}

// Compresses and writes the bands one after the other on this thread;
// "" or the compression's failure. adler: the whole stream's checksum.
std::string WriteBandsAlone(const Picture& picture, const Layout& layout, std::vector<Band>& bands, std::FILE* file,
                            uLong& adler)
{
    Compressor compressor(picture, layout);
    for (std::size_t i = 0; i < bands.size(); ++i) {
        compressor.Run(bands[i], i + 1 == bands.size(), i == 0);
        if (!bands[i].error.empty())
            return bands[i].error;
        adler = adler32_combine(adler, bands[i].adler, z_off_t(bands[i].filteredBytes));
        if (!Put(file, bands[i].chunk))
            break;
        std::vector<std::uint8_t>().swap(bands[i].chunk);
    }
    return "";
}

// The same with `workers` threads compressing a few bands ahead while this
// one writes them in order.
std::string WriteBandsInParallel(const Picture& picture, const Layout& layout, std::vector<Band>& bands,
                                 std::FILE* file, unsigned workers, uLong& adler)
{
    // Bands compressed ahead of the writing: enough to keep every worker busy.
    const std::size_t ahead = workers + 2;
    std::mutex lock;
    std::condition_variable changed;
    std::size_t written = 0;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    auto work = [&] {
        Compressor compressor(picture, layout);
        for (;;) {
            std::size_t index = next.fetch_add(1);
            if (index >= bands.size())
                return;
            {
                std::unique_lock guard(lock);
                changed.wait(guard, [&] { return stop || index < written + ahead; });
                if (stop)
                    return;
            }
            compressor.Run(bands[index], index + 1 == bands.size(), index == 0);
            std::lock_guard guard(lock);
            bands[index].done = true;
            changed.notify_all();
        }
    };
    std::vector<std::thread> pool;
    try {
        for (unsigned i = 0; i < workers; ++i)
            pool.emplace_back(work);
    } catch (const std::system_error&) {
        // Fewer threads than asked for: the ones started do it.
    }
    if (pool.empty())
        return WriteBandsAlone(picture, layout, bands, file, adler);

    std::string error;
    for (std::size_t i = 0; i < bands.size(); ++i) {
        std::unique_lock guard(lock);
        changed.wait(guard, [&] { return bands[i].done; });
        guard.unlock();
        error = bands[i].error;
        bool put = error.empty() && Put(file, bands[i].chunk);
        adler = adler32_combine(adler, bands[i].adler, z_off_t(bands[i].filteredBytes));
        std::vector<std::uint8_t>().swap(bands[i].chunk);
        guard.lock();
        ++written;
        if (!put)
            stop = true;
        changed.notify_all();
        if (!put)
            break;
    }
    for (std::thread& thread : pool)
        thread.join();
    return error;
}

}   // namespace

std::string PngProfileRefusal(const Picture& picture, const Keep& keep)
{
    const std::vector<std::uint8_t>& profile = keep.iccProfile;
    if (profile.empty())
        return "";
    constexpr std::size_t kHeaderBytes = 128;
    constexpr std::size_t kTagBytes = 12;
    const std::uint8_t* p = profile.data();
    std::size_t size = profile.size();
    auto damaged = [](const std::string& why) { return "it is damaged: " + why; };
    if (size < kHeaderBytes + 4)
        return damaged(std::to_string(size) + " bytes, too short for a profile");
    if (BE32(p) != size)
        return damaged("it says it has " + std::to_string(BE32(p)) + " bytes, the file holds " + std::to_string(size));
    if (std::memcmp(p + 36, "acsp", 4) != 0)
        return damaged("it has no profile signature");
    std::uint32_t tags = BE32(p + kHeaderBytes);
    if (tags > (size - kHeaderBytes - 4) / kTagBytes)
        return damaged("its tag table runs past its end");
    for (std::uint32_t i = 0; i < tags; ++i) {
        const std::uint8_t* tag = p + kHeaderBytes + 4 + i * kTagBytes;
        std::uint64_t start = BE32(tag + 4), length = BE32(tag + 8);
        if (start + length > size)
            return damaged("a tag lies outside it");
    }
    if (BE32(p + 64) > 3)
        return damaged("an unknown rendering intent");
    if (std::memcmp(p + 20, "XYZ ", 4) != 0 && std::memcmp(p + 20, "Lab ", 4) != 0)
        return damaged("its connection space is " + Signature(p + 20) + ", neither XYZ nor Lab");
    std::string kind(reinterpret_cast<const char*>(p + 12), 4);
    if (kind != "scnr" && kind != "mntr" && kind != "prtr" && kind != "spac")
        return "it is a profile of the kind " + Signature(p + 12) + ", not one that describes a picture's colours";
    bool grey = picture.format == PixelFormat::Grey8;
    if (std::memcmp(p + 16, grey ? "GRAY" : "RGB ", 4) != 0)
        return "it describes " + Signature(p + 16) + " colour, and the PNG holds " + (grey ? "grey" : "RGB");
    return "";
}

std::string WritePng(const Picture& picture, const Keep& keep, std::FILE* file, unsigned threads)
{
    if (picture.width == 0 || picture.height == 0)
        return "a PNG file cannot hold an empty picture";
    Layout layout = MakeLayout(picture, keep);
    if (!Put(file, Header(picture, layout, keep)))
        return "";   // the caller reports the stream's error

    std::vector<Band> bands = CutIntoBands(picture, layout);
    unsigned workers = std::max(1u, std::min<unsigned>({threads, kMostThreads, unsigned(bands.size())}));
    uLong adler = 1;
    std::string error = workers > 1 ? WriteBandsInParallel(picture, layout, bands, file, workers, adler) :
                                      WriteBandsAlone(picture, layout, bands, file, adler);
    if (!error.empty())
        return error;
    if (std::ferror(file))
        return "";

    std::vector<std::uint8_t> trailer;
    PutBE32(trailer, static_cast<std::uint32_t>(adler));
    Put(file, Chunk("IDAT", trailer));
    Put(file, Chunk("IEND", {}));
    return "";
}

}   // namespace tool
