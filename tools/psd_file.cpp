#include "tools/psd_file.h"

#include "decode/decode.h"
#include "decode/psd_format.h"
#include "decode/psd_kinds.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <span>
#include <sys/stat.h>
#include <unistd.h>

namespace tool {

namespace {

// Sections above this size, 67,108,864 bytes, are skipped unread, which bounds what a length field
// can make FileCursor allocate for resources.
constexpr std::uint32_t kLargestResources = 64u << 20;   // more is no picture of ours

using Bytes = std::span<const std::uint8_t>;

// Big-endian, as PSD and ICC store their numbers: 00 00 02 58 gives 600. The caller must have four
// bytes at p. The casts come before the shifts because a byte of 0x80 or more, promoted to int,
// would overflow when shifted by 24.
std::uint32_t BE32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

unsigned BE16(const std::uint8_t* p)
{
    return unsigned(p[0]) << 8 | p[1];
}

// Bytes in memory read front to back; a Take past the end fails and takes
// nothing.
class SpanCursor {
public:
    explicit SpanCursor(Bytes bytes)
        : bytes_(bytes)
    {
    }
    std::optional<Bytes> Take(std::size_t n)
    {
        // at_ stays within the size, so the subtraction cannot wrap, while at_ + n could for a
        // huge n. The span handed out points into the caller's memory and lasts as long as that
        // does.
        if (n > bytes_.size() - at_)
            return std::nullopt;
        at_ += n;
        return bytes_.subspan(at_ - n, n);
    }
    std::size_t left() const { return bytes_.size() - at_; }

private:
    Bytes bytes_;
    std::size_t at_ = 0;
};

// The file read front to back, one piece at a time: a Take or Skip past
// the end of the file fails and moves nothing, and the length the file
// would have needed is kept, for a file that is still arriving.
class FileCursor {
public:
    FileCursor(int fd, std::uint64_t size)
        : fd_(fd)
        , size_(size)
    {
    }
    std::optional<Bytes> Take(std::size_t n)
    {
        if (!Has(n))
            return std::nullopt;
        buffer_.resize(n);
        std::size_t got = 0;
        while (got < n) {
            ssize_t r = pread(fd_, buffer_.data() + got, n - got, off_t(at_ + got));
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                return std::nullopt;   // shorter than fstat said
            got += std::size_t(r);
        }
        at_ += n;
        return Bytes(buffer_);
    }
    bool Skip(std::uint64_t n)
    {
        if (!Has(n))
            return false;
        at_ += n;
        return true;
    }
    // Whether n more bytes are there.
    bool Has(std::uint64_t n)
    {
        if (n <= left())
            return true;
        wanted_ = std::max(wanted_, at_ + n);
        return false;
    }
    std::optional<std::uint32_t> U32()
    {
        std::optional<Bytes> b = Take(4);
        return b ? std::optional(BE32(b->data())) : std::nullopt;
    }
    std::optional<unsigned> U16()
    {
        std::optional<Bytes> b = Take(2);
        return b ? std::optional(BE16(b->data())) : std::nullopt;
    }
    std::uint64_t left() const { return size_ - at_; }
    std::uint64_t size() const { return size_; }
    std::uint64_t at() const { return at_; }
    // The longest the file was asked to be; beyond size() when it fell short.
    std::uint64_t wanted() const { return wanted_; }

private:
    int fd_;
    std::uint64_t size_;
    std::uint64_t at_ = 0;
    std::uint64_t wanted_ = 0;
    std::vector<std::uint8_t> buffer_;
};

// The first refusal stands and later ones are dropped, so the order of the checks decides which
// reason the user sees. An empty text leaves the place free for a later check.
void Refuse(FileFacts& facts, std::string why)
{
    if (facts.refusal.empty())
        facts.refusal = std::move(why);
}

std::string SystemWords(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
        return "permission denied";
    case ENAMETOOLONG:
        return "file name too long";
    case ENOENT:
        return "file not found";
    case ENOTDIR:
        return "a folder in the name is not a folder";
    case ELOOP:
        return "too many symbolic links";
    case EISDIR:
        return "not a file";
    }
    // Errors without wording of their own get the C library's text.
    return std::strerror(error);
}

// A refusal of the class's in its words, the file's values in place of
// their names; "" for PSD_PARSE_READY.
std::string Explain(enum PsdParseStatus status, const FileFacts& facts, unsigned compression = 0)
{
    // The empty text lets callers pass the result straight to Refuse, where it changes nothing.
    if (status == PSD_PARSE_READY)
        return "";
    const std::pair<std::string, std::string> values[] = {
        {"{mode number}", std::to_string(facts.mode)},   {"{mode}", ColourModeName(facts.mode)},
        {"{depth}", std::to_string(facts.depth)},        {"{compression number}", std::to_string(compression)},
        {"{compression}", CompressionName(compression)}, {"{version}", std::to_string(facts.version)},
        {"{channels}", std::to_string(facts.channels)},  {"{needed}", std::to_string(facts.ColourChannels())},
        {"{width}", std::to_string(facts.width)},        {"{height}", std::to_string(facts.height)},
    };
    std::string words = PsdStatusWords(status);
    // Replaces every occurrence of each name. The search resumes behind the inserted value, so
    // replaced text is not scanned again for the same name. The closing brace is part of the name,
    // which keeps "{mode}" from matching inside "{mode number}".
    for (const auto& [name, value] : values)
        for (std::size_t at = words.find(name); at != std::string::npos; at = words.find(name, at + value.size()))
            words.replace(at, name.size(), value);
    return words;
}

void Refuse(FileFacts& facts, enum PsdParseStatus status, unsigned compression = 0)
{
    if (facts.refusal.empty() && status != PSD_PARSE_READY)
        facts.refusalStatus = status;
    Refuse(facts, Explain(status, facts, compression));
}

void AppendUtf8(std::string& text, std::uint32_t code)
{
    if (code < 0x80) {
        text += char(code);
    } else if (code < 0x800) {
        text += char(0xC0 | code >> 6);
        text += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        text += char(0xE0 | code >> 12);
        text += char(0x80 | (code >> 6 & 0x3F));
        text += char(0x80 | (code & 0x3F));
    } else {
        text += char(0xF0 | code >> 18);
        text += char(0x80 | (code >> 12 & 0x3F));
        text += char(0x80 | (code >> 6 & 0x3F));
        text += char(0x80 | (code & 0x3F));
    }
}

// Big-endian UTF-16 as UTF-8; a surrogate without its other half becomes
// the replacement character, an odd last byte is dropped.
std::string Utf16Text(Bytes units)
{
    std::string text;
    for (std::size_t i = 0; i + 1 < units.size(); i += 2) {
        std::uint32_t unit = BE16(units.data() + i);
        if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < units.size()) {
            std::uint32_t low = BE16(units.data() + i + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                AppendUtf8(text, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        AppendUtf8(text, unit >= 0xD800 && unit < 0xE000 ? 0xFFFD : unit);
    }
    return text;
}

// What a colour profile says of itself: the colour space of its header and
// its description tag, a v2 'desc' (ASCII) or a v4 'mluc' (UTF-16, the
// first record).
std::string ProfileText(Bytes tag)
{
    SpanCursor in(tag);
    std::optional<Bytes> head = in.Take(8);
    if (!head)
        return "";
    std::string type(head->begin(), head->begin() + 4), text;
    if (type == "desc") {
        std::optional<Bytes> count = in.Take(4);
        std::optional<Bytes> ascii = count ? in.Take(std::min<std::size_t>(BE32(count->data()), in.left())) : count;
        if (ascii)
            text.assign(ascii->begin(), ascii->end());
    } else if (type == "mluc") {
        std::optional<Bytes> counts = in.Take(8);
        std::optional<Bytes> record = counts && BE32(counts->data()) > 0 ? in.Take(12) : std::nullopt;
        std::size_t length = record ? BE32(record->data() + 4) : 0, offset = record ? BE32(record->data() + 8) : 0;
        if (record && offset <= tag.size())
            text = Utf16Text(tag.subspan(offset, std::min(length, tag.size() - offset)));
    }
    text.resize(std::strlen(text.c_str()));
    return text;
}

// The extra channels' names: for each, its length in UTF-16 units, then
// the units, often with a closing null. No more names than channels are
// kept, whatever the resource holds.
void ReadChannelNames(Bytes data, FileFacts& facts)
{
    SpanCursor in(data);
    facts.channelNames.clear();
    while (facts.channelNames.size() < facts.channels) {
        std::optional<Bytes> count = in.Take(4);
        std::optional<Bytes> units = count && BE32(count->data()) <= in.left() / 2 ?
            in.Take(std::size_t(BE32(count->data())) * 2) :
            std::nullopt;
        if (!units)
            return;
        std::string name = Utf16Text(*units);
        while (!name.empty() && name.back() == '\0')
            name.pop_back();
        facts.channelNames.push_back(std::move(name));
    }
}

void ReadProfile(Bytes profile, FileFacts& facts)
{
    // The raw profile is kept whole even if its header or tag table turns out too short to
    // describe it.
    facts.iccProfile.assign(profile.begin(), profile.end());
    SpanCursor in(profile);
    std::optional<Bytes> header = in.Take(128);
    std::optional<Bytes> count = header ? in.Take(4) : std::nullopt;
    if (!count)
        return;
    // Four characters padded with blanks, so "RGB " becomes "RGB".
    facts.iccColourSpace.assign(header->begin() + 16, header->begin() + 20);
    while (!facts.iccColourSpace.empty() && facts.iccColourSpace.back() == ' ')
        facts.iccColourSpace.pop_back();
    // An entry is a signature, an offset and a size of four bytes each. A false tag count does no
    // harm, as the loop ends when the entries run out. A 'desc' entry reaching outside the profile
    // is passed over and the search goes on.
    for (std::uint32_t i = 0, n = BE32(count->data()); i < n; ++i) {
        std::optional<Bytes> entry = in.Take(12);
        if (!entry)
            return;
        std::uint32_t offset = BE32(entry->data() + 4), size = BE32(entry->data() + 8);
        if (std::memcmp(entry->data(), "desc", 4) == 0 && offset <= profile.size() && size <= profile.size() - offset) {
            facts.iccDescription = ProfileText(profile.subspan(offset, size));
            return;
        }
    }
}

void UseResource(unsigned id, Bytes data, FileFacts& facts)
{
    if (id == PSD_RESOURCE_ICC_PROFILE && !data.empty())
        ReadProfile(data, facts);
    if (id == PSD_RESOURCE_RESOLUTION && data.size() >= 16) {
        Resolution r;
        r.horizontal = BE32(data.data()) / 65536.0;
        r.vertical = BE32(data.data() + 8) / 65536.0;
        r.shownInCentimetres = BE16(data.data() + 4) == 2;
        // Below 1 pixel an inch is no resolution anyone set.
        if (r.horizontal >= 1 && r.vertical >= 1)
            facts.resolution = r;
    }
    if (id == PSD_RESOURCE_ALPHA_NAMES)
        ReadChannelNames(data, facts);
    if (id == PSD_RESOURCE_VERSION_INFO && data.size() >= 5)
        facts.mergedPicture = data[4] != 0;
}

// Walks the image resources for what `info` shows and what the class checks
// in Indexed files. False when the blocks do not add up to the section.
bool WalkResources(Bytes section, FileFacts& facts)
{
    SpanCursor in(section);
    while (in.left() >= 4) {
        // Signature, id and the length byte of the block's name.
        std::optional<Bytes> head = in.Take(7);
        if (!head || BE32(head->data()) != PSD_RESOURCE_SIGNATURE)
            return false;
        unsigned id = BE16(head->data() + 4);
        // Length byte and name together are padded to an even size, so what follows the length
        // byte is odd: 0 takes 1 byte, 3 takes 3 and 4 takes 5.
        std::optional<Bytes> name = in.Take(std::size_t((*head)[6]) | 1);
        std::optional<Bytes> size = name ? in.Take(4) : std::nullopt;
        std::optional<Bytes> data = size ? in.Take(BE32(size->data())) : std::nullopt;
        // Data of odd size has a padding byte behind it that its length leaves out. A block
        // lacking it counts as broken and is not used.
        if (!data || !in.Take(data->size() & 1))
            return false;
        UseResource(id, *data, facts);
    }
    // One to three bytes left over are too few for a block and make the section false.
    return in.left() == 0;
}

// The header, in the order the file has it, and the class's own checks of
// it; false when it is not a whole PSD header.
bool ReadHeader(FileCursor& file, FileFacts& facts)
{
    std::optional<Bytes> header = file.Take(std::size_t(std::min<std::uint64_t>(PSD_HEADER_SIZE, file.size())));
    if (!header || header->size() < 4 || BE32(header->data()) != PSD_SIGNATURE) {
        if (header && header->size() < 4)
            file.Has(4 - header->size());   // too short to tell
        Refuse(facts, PSD_REFUSED_SIGNATURE);
        return false;
    }
    if (!file.Has(PSD_HEADER_SIZE - header->size())) {
        // More than the class can say: how far the header goes.
        Refuse(facts,
               "the file is damaged: the header ends after " + std::to_string(file.size()) + " of " +
                   std::to_string(PSD_HEADER_SIZE) + " bytes");
        return false;
    }
    const std::uint8_t* h = header->data();
    facts.isPsd = true;
    facts.version = BE16(h + PSD_HEADER_VERSION);
    facts.channels = BE16(h + PSD_HEADER_CHANNELS);
    facts.height = BE32(h + PSD_HEADER_HEIGHT);
    facts.width = BE32(h + PSD_HEADER_WIDTH);
    facts.depth = BE16(h + PSD_HEADER_DEPTH);
    facts.mode = BE16(h + PSD_HEADER_MODE);
    Refuse(facts, CheckPsdHeader(h));
    return true;
}

// A section's signed length as the class reads it; false when the file
// ends before it.
bool SectionLength(FileCursor& file, std::int32_t& length)
{
    std::optional<std::uint32_t> word = file.U32();
    // The zero for a missing word matters: ReadColourModeData compares the length before it looks
    // at the result.
    length = word ? std::int32_t(*word) : 0;
    return word.has_value();
}

bool ReadColourModeData(FileCursor& file, FileFacts& facts)
{
    std::int32_t length = 0;
    bool whole = SectionLength(file, length);
    // Tested before the end of file, so an Indexed file that stops here is refused for its palette
    // and not left without a reason.
    if (facts.mode == PSD_MODE_INDEXED && length < std::int32_t(PSD_PALETTE_SIZE))
        Refuse(facts, PSD_REFUSED_PALETTE);
    if (!whole)
        return false;
    if (length > 0 && !file.Skip(std::uint64_t(length))) {
        Refuse(facts, PSD_REFUSED_COLOR_DATA);
        return false;
    }
    return true;
}

bool ReadResources(FileCursor& file, FileFacts& facts)
{
    std::int32_t length = 0;
    if (!SectionLength(file, length))
        return false;
    if (length <= 0)
        return true;
    if (!file.Has(std::uint64_t(length))) {
        Refuse(facts, PSD_REFUSED_RESOURCES_SKIP);
        return false;
    }
    if (std::uint32_t(length) > kLargestResources)
        return file.Skip(std::uint64_t(length));
    std::optional<Bytes> section = file.Take(std::size_t(length));
    if (!section)
        return false;
    if (!WalkResources(*section, facts) && facts.mode == PSD_MODE_INDEXED)
        Refuse(facts, PSD_REFUSED_RESOURCES);
    return true;
}

// The layer information: its own length, then the layer count (negative
// when the first alpha channel holds the merged picture's transparency).
bool ReadLayerCount(FileCursor& file, FileFacts& facts)
{
    std::int32_t length = 0;
    if (!SectionLength(file, length))
        return false;
    facts.layers = 0;
    if (length < 0)
        return true;
    std::uint64_t rest = std::uint64_t(length);
    if (length >= 6 && file.Has(6)) {
        std::optional<std::uint32_t> infoLength = file.U32();
        auto count = static_cast<std::int16_t>(file.U16().value_or(0));
        facts.layers = *infoLength == 0 ? 0 : count < 0 ? -long(count) : long(count);
        facts.mergedTransparency = *infoLength != 0 && count < 0;
        rest -= 6;
    }
    return file.Skip(rest);
}

// The bytes of the colour channels' rows, which come first in the data:
// whole rows for raw data, the row-length table's sum for PackBits.
std::optional<std::uint64_t> ColourDataSize(FileCursor& file, const FileFacts& facts, unsigned compression)
{
    std::uint64_t rows = std::uint64_t(facts.ColourChannels()) * facts.height;
    if (compression == PSD_COMPRESSION_RAW) {
        std::uint64_t row = facts.depth == 1 ? (std::uint64_t(facts.width) + 7) / 8 : std::uint64_t(facts.width) * (facts.depth / 8);
        return rows * row;
    }
    std::uint64_t table = std::uint64_t(facts.channels) * facts.height * 2;
    std::optional<Bytes> lengths = file.Take(std::size_t(rows * 2));
    if (!lengths || !file.Skip(table - rows * 2))
        return std::nullopt;
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < lengths->size(); i += 2)
        sum += BE16(lengths->data() + i);
    return sum;
}

// The compression word, the row table and how far the rows go; the rows
// themselves are not read.
void ReadCompression(FileCursor& file, FileFacts& facts)
{
    std::optional<unsigned> compression = file.U16();
    if (!compression) {
        facts.shortData = "the file ends early: it holds no image data";
        return;
    }
    facts.compression = *compression;
    // A kind refused already says why.
    if (CheckPsdKind(facts.mode, facts.depth) == PSD_PARSE_READY)
        Refuse(facts, CheckPsdCompression(facts.mode, facts.depth, *compression), *compression);
    if (!facts.refusal.empty())
        return;
    if (*compression == PSD_COMPRESSION_PACKBITS && !file.Has(std::uint64_t(facts.channels) * facts.height * 2)) {
        Refuse(facts, PSD_REFUSED_ROW_TABLE);
        return;
    }
    std::optional<std::uint64_t> needed = ColourDataSize(file, facts, *compression);
    if (!needed)
        return;
    facts.rowsStart = file.at();
    facts.rowsEnd = file.at() + *needed;
    if (*needed > file.left())
        facts.shortData = "the file ends early: it holds " + std::to_string(file.left()) + " of the " +
            std::to_string(*needed) + " bytes of image data its header declares";
}

}   // namespace

unsigned FileFacts::ColourChannels() const
{
    if (const PsdModeFacts* facts = FindModeFacts(mode))
        return facts->pixelStride;
    return mode == PSD_MODE_LAB ? 3 : 1;   // of the modes the class does not read, only Lab has three
}

unsigned FileFacts::ExtraChannels() const
{
    // The comparison keeps the unsigned difference from wrapping when a file has too few channels:
    // RGB with 5 gives 2, CMYK with 3 gives 0.
    return channels > ColourChannels() ? channels - ColourChannels() : 0;
}

const char* ColourModeName(unsigned mode)
{
    switch (mode) {
    case PSD_MODE_BITMAP:
        return "Bitmap";
    case PSD_MODE_GRAYSCALE:
        return "Grayscale";
    case PSD_MODE_INDEXED:
        return "Indexed";
    case PSD_MODE_RGB:
        return "RGB";
    case PSD_MODE_CMYK:
        return "CMYK";
    case PSD_MODE_MULTICHANNEL:
        return "Multichannel";
    case PSD_MODE_DUOTONE:
        return "Duotone";
    case PSD_MODE_LAB:
        return "Lab";
    }
    return "unknown";
}

const char* CompressionName(unsigned compression)
{
    switch (compression) {
    case PSD_COMPRESSION_RAW:
        return "raw";
    case PSD_COMPRESSION_PACKBITS:
        return "PackBits";
    case PSD_COMPRESSION_ZIP:
        return "ZIP";
    case PSD_COMPRESSION_ZIP_PREDICTION:
        return "ZIP with prediction";
    }
    return "unknown";
}

std::string PixelLimitRefusal(const FileFacts& facts, std::uint64_t limitPixels)
{
    if (limitPixels == 0 || facts.Pixels() <= limitPixels)
        return "";
    return "the picture has " + std::to_string(facts.Pixels()) + " pixels (" + std::to_string(facts.width) + " x " +
        std::to_string(facts.height) + "), more than the limit of " + std::to_string(limitPixels) +
        " (--limit-pixels)";
}

std::optional<std::uint64_t> LoadLength(const FileFacts& facts, std::uint64_t limitPixels)
{
    if (facts.rowsStart && !PixelLimitRefusal(facts, limitPixels).empty())
        return facts.rowsStart;
    return facts.readLength;
}

std::string LoadRefusal(const FileFacts& facts, std::uint64_t limitPixels)
{
    if (!facts.refusal.empty())
        return facts.refusal;
    std::string limit = PixelLimitRefusal(facts, limitPixels);
    return limit.empty() ? facts.shortData : limit;
}

FileFacts ReadFileFacts(const std::string& path, FactsReach reach)
{
    FileFacts facts;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        facts.systemError = SystemWords(errno);
        return facts;
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        facts.systemError = "not a file";
        close(fd);
        return facts;
    }
    facts.opened = true;
    facts.size = std::uint64_t(info.st_size);
    FileCursor file(fd, facts.size);
    if (ReadHeader(file, facts)) {
        // Of a file still arriving, only the header is there yet.
        if (reach == FactsReach::Everything) {
            if (ReadColourModeData(file, facts) && ReadResources(file, facts) && ReadLayerCount(file, facts))
                ReadCompression(file, facts);
            else
                facts.shortData = "the file ends early: it holds no image data";
        }
    }
    if (file.wanted() > facts.size)
        facts.lengthToTell = file.wanted();
    else if (reach == FactsReach::Everything)
        facts.readLength = facts.rowsEnd.value_or(file.at());
    close(fd);
    return facts;
}

}   // namespace tool
