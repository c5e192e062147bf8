#include "tools/psd_file.h"

#include "decode/psd_kinds.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tool {

namespace {

constexpr unsigned kHeaderSize = 26;
constexpr std::uint32_t kLargestSide = 65535;            // the bitmap header's 16-bit sizes
constexpr std::uint32_t kLargestResources = 64u << 20;   // more is no picture of ours
constexpr unsigned kResourceResolution = 1005;
constexpr unsigned kResourceIccProfile = 1039;
constexpr unsigned kResourceVersionInfo = 1057;
constexpr unsigned kResourceColourCount = 1046;
constexpr unsigned kResourceTransparent = 1047;

std::uint32_t BE32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

unsigned BE16(const std::uint8_t* p)
{
    return unsigned(p[0]) << 8 | p[1];
}

// Reads at an offset; bytes beyond the end of the file are not delivered.
class Reader {
public:
    explicit Reader(int fd)
        : fd_(fd)
    {
    }
    std::size_t Read(std::uint64_t offset, void* into, std::size_t size)
    {
        std::size_t got = 0;
        while (got < size) {
            ssize_t n = pread(fd_, static_cast<char*>(into) + got, size - got, off_t(offset + got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += std::size_t(n);
        }
        return got;
    }
    // A signed big-endian length as the class reads it: missing bytes are 0.
    std::int32_t Length(std::uint64_t offset)
    {
        std::uint8_t bytes[4] = {};
        Read(offset, bytes, 4);
        return std::int32_t(BE32(bytes));
    }

private:
    int fd_;
};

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
    return std::strerror(error);
}

// A refusal of the class's table of kinds in its words, the file's values in
// place of their names; "" for a kind the class reads.
std::string KindRefusal(enum PsdParseStatus status, unsigned depth, unsigned mode, unsigned compression)
{
    if (status == PSD_PARSE_READY)
        return "";
    const std::pair<std::string, std::string> values[] = {
        {"{mode number}", std::to_string(mode)},
        {"{mode}", ColourModeName(mode)},
        {"{depth}", std::to_string(depth)},
        {"{compression number}", std::to_string(compression)},
        {"{compression}", CompressionName(compression)},
    };
    std::string words = PsdStatusWords(status);
    for (const auto& [name, value] : values)
        for (std::size_t at = words.find(name); at != std::string::npos; at = words.find(name, at + value.size()))
            words.replace(at, name.size(), value);
    return words;
}

std::string DepthAndModeRefusal(unsigned depth, unsigned mode)
{
    return KindRefusal(CheckPsdKind(mode, depth), depth, mode, 0);
}

std::string CompressionRefusal(unsigned depth, unsigned mode, unsigned compression)
{
    if (CheckPsdKind(mode, depth) != PSD_PARSE_READY)
        return "";   // the kind's own refusal says why
    return KindRefusal(CheckPsdCompression(mode, depth, compression), depth, mode, compression);
}

// Walks the image resources for what `info` shows and what the class checks
// in Indexed files. False when the blocks do not add up to the section.
bool WalkResources(const std::vector<std::uint8_t>& data, FileFacts& facts)
{
    std::size_t at = 0;
    while (at + 4 <= data.size() && std::memcmp(data.data() + at, "8BIM", 4) == 0) {
        if (at + 7 > data.size())
            return false;
        unsigned id = BE16(data.data() + at + 4);
        std::size_t nameSkip = std::size_t(data[at + 6]) | 1;
        std::size_t sizeAt = at + 7 + nameSkip;
        if (sizeAt + 4 > data.size())
            return false;
        std::uint32_t size = BE32(data.data() + sizeAt);
        std::size_t dataAt = sizeAt + 4;
        if (size > data.size() - dataAt)
            return false;
        const std::uint8_t* bytes = data.data() + dataAt;
        if (id == kResourceIccProfile && size > 0)
            facts.iccProfile.assign(bytes, bytes + size);
        if (id == kResourceResolution && size >= 16) {
            Resolution r;
            r.horizontal = BE32(bytes) / 65536.0;
            r.vertical = BE32(bytes + 8) / 65536.0;
            r.shownInCentimetres = BE16(bytes + 4) == 2;
            // Below 1 pixel an inch is no resolution anyone set.
            if (r.horizontal >= 1 && r.vertical >= 1)
                facts.resolution = r;
        }
        if (id == kResourceVersionInfo && size >= 5)
            facts.mergedPicture = bytes[4] != 0;
        at = dataAt + size + (size & 1);
        if (at > data.size())
            return false;
    }
    return at == data.size();
}

}   // namespace

unsigned FileFacts::ColourChannels() const
{
    switch (mode) {
    case 3:
        return 3;
    case 4:
        return 4;
    case 9:
        return 3;
    }
    return 1;
}

unsigned FileFacts::ExtraChannels() const
{
    return channels > ColourChannels() ? channels - ColourChannels() : 0;
}

const char* ColourModeName(unsigned mode)
{
    switch (mode) {
    case 0:
        return "Bitmap";
    case 1:
        return "Grayscale";
    case 2:
        return "Indexed";
    case 3:
        return "RGB";
    case 4:
        return "CMYK";
    case 7:
        return "Multichannel";
    case 8:
        return "Duotone";
    case 9:
        return "Lab";
    }
    return "unknown";
}

const char* CompressionName(unsigned compression)
{
    switch (compression) {
    case 0:
        return "raw";
    case 1:
        return "PackBits";
    case 2:
        return "ZIP";
    case 3:
        return "ZIP with prediction";
    }
    return "unknown";
}

FileFacts ReadFileFacts(const std::string& path)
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
    Reader file(fd);
    auto refuse = [&facts](std::string why) {
        if (facts.refusal.empty())
            facts.refusal = std::move(why);
    };

    std::uint8_t header[kHeaderSize] = {};
    std::size_t got = file.Read(0, header, kHeaderSize);
    if (got < 4 || std::memcmp(header, "8BPS", 4) != 0) {
        facts.refusal = "not a PSD file";
        close(fd);
        return facts;
    }
    if (got < kHeaderSize) {
        facts.refusal = "the file is damaged: the header ends after " + std::to_string(got) + " of " +
            std::to_string(kHeaderSize) + " bytes";
        close(fd);
        return facts;
    }
    facts.isPsd = true;
    facts.version = BE16(header + 4);
    facts.channels = BE16(header + 12);
    facts.height = BE32(header + 14);
    facts.width = BE32(header + 18);
    facts.depth = BE16(header + 22);
    facts.mode = BE16(header + 24);

    if (facts.version == 2)
        refuse("version 2 (large document) files are not supported");
    else if (facts.version != 1)
        refuse("the file is damaged: unknown version " + std::to_string(facts.version));
    if (facts.channels < 1 || facts.channels > 24)
        refuse("the file is damaged: " + std::to_string(facts.channels) + " channels");
    refuse(DepthAndModeRefusal(facts.depth, facts.mode));
    if (facts.width == 0 || facts.height == 0)
        refuse("the file is damaged: the picture is " + std::to_string(facts.width) + " x " +
               std::to_string(facts.height));
    else if (facts.width > kLargestSide || facts.height > kLargestSide)
        refuse("pictures wider or taller than 65535 pixels are not supported");
    if (facts.refusal.empty() && facts.channels < facts.ColourChannels())
        refuse(std::string("the file is damaged: ") + ColourModeName(facts.mode) + " needs " +
               std::to_string(facts.ColourChannels()) + " channels, the file has " + std::to_string(facts.channels));

    // The sections, each a length and its bytes.
    std::uint64_t at = kHeaderSize;
    std::int32_t colourLength = file.Length(at);
    at += 4;
    if (facts.mode == 2 && colourLength < 768)
        refuse("the file is damaged: the palette is missing or short");
    if (colourLength > 0) {
        if (at + std::uint64_t(colourLength) > facts.size)
            refuse("the file is damaged: the colour mode data runs past the end of the file");
        at += std::uint64_t(colourLength);
    }

    std::int32_t resourcesLength = file.Length(at);
    at += 4;
    if (resourcesLength > 0) {
        std::uint64_t length = std::uint64_t(resourcesLength);
        if (at + length > facts.size) {
            refuse("the file is damaged: the image resources run past the end of the file");
        } else if (length <= kLargestResources) {
            std::vector<std::uint8_t> resources(length);
            file.Read(at, resources.data(), resources.size());
            if (!WalkResources(resources, facts) && facts.mode == 2)
                refuse("the file is damaged: the image resources do not add up to their section");
        }
        at += length;
    }

    // The layer information: its own length, then the layer count (negative
    // when the first alpha channel holds the merged picture's transparency).
    std::int32_t layersLength = file.Length(at);
    if (at + 4 <= facts.size && layersLength >= 0) {
        if (layersLength >= 6 && at + 10 <= facts.size) {
            std::uint8_t count[6] = {};
            file.Read(at + 4, count, 6);
            std::uint32_t infoLength = BE32(count);
            auto layers = static_cast<std::int16_t>(BE16(count + 4));
            facts.layers = infoLength == 0 ? 0 : layers < 0 ? -long(layers) : long(layers);
        } else {
            facts.layers = 0;
        }
    }
    at += 4;
    if (layersLength > 0)
        at += std::uint64_t(layersLength);

    if (at + 2 <= facts.size) {
        std::uint8_t word[2];
        file.Read(at, word, 2);
        unsigned compression = BE16(word);
        facts.compression = compression;
        at += 2;
        std::string why = CompressionRefusal(facts.depth, facts.mode, compression);
        if (!why.empty())
            refuse(why);
        else if (compression == PSD_COMPRESSION_PACKBITS &&
                 at + std::uint64_t(facts.channels) * facts.height * 2 > facts.size)
            refuse("the file is damaged: the table of row lengths ends early");
    }
    close(fd);
    return facts;
}

}   // namespace tool
