// What a PSD file says about itself, read by the command from the file's own
// header and sections, next to what the class delivers: the reasons a file
// cannot be loaded, in words, and the properties that `info` shows.
#ifndef TOOLS_PSD_FILE_H
#define TOOLS_PSD_FILE_H

#include "decode/psd_kinds.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tool {

struct Resolution {
    double horizontal = 0;   // pixels per inch
    double vertical = 0;
    bool shownInCentimetres = false;
};

struct FileFacts {
    bool opened = false;       // false: systemError says why
    std::string systemError;   // "permission denied", "file name too long", ...
    std::uint64_t size = 0;

    bool isPsd = false;   // signature and a whole header
    unsigned version = 0;
    unsigned channels = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    unsigned depth = 0;
    unsigned mode = 0;
    std::optional<unsigned> compression;   // absent when the file ends before it
    std::optional<long> layers;            // absent when the file has no layer information
    // The layer count is negative: the first extra channel is the merged
    // picture's transparency.
    bool mergedTransparency = false;
    // The extra channels' names (resource 1045), in UTF-8; empty for none.
    std::vector<std::string> channelNames;
    bool mergedPicture = true;             // the file says its merged picture is real
    std::optional<Resolution> resolution;
    std::vector<std::uint8_t> iccProfile;   // empty for none
    std::string iccColourSpace;             // "RGB", "CMYK", "GRAY", ...; "" for none
    std::string iccDescription;             // the profile's description tag, "" for none
    // Why the class will refuse the file, in words; "" when it should load.
    std::string refusal;
    // The class's reason behind the refusal; absent for none, or for what
    // only the file's length says (a header cut short).
    std::optional<enum PsdParseStatus> refusalStatus;
    // How the file falls short of the image data its header declares, in
    // words ("" when it holds all of it): a load delivers fewer rows.
    std::string shortData;

    // Where the rows begin, past the compression word and the row table,
    // and where the colour channels' rows end (the extra channels' follow,
    // never read); absent when the file ends before the row table.
    std::optional<std::uint64_t> rowsStart;
    std::optional<std::uint64_t> rowsEnd;
    // All of the file a load reads: up to rowsEnd, or as far as the checks
    // go when the file is refused (a file that is no PSD file: its first
    // bytes). Absent when the file ends before that can be told, or only
    // the header was read.
    std::optional<std::uint64_t> readLength;
    // When the file ends too early to tell: how long it must be for the
    // next step (a copy still arriving is read again at that length).
    std::uint64_t lengthToTell = 0;

    unsigned ColourChannels() const;   // channels the mode's colours take
    unsigned ExtraChannels() const;    // alpha and spot channels
    std::uint64_t Pixels() const { return std::uint64_t(width) * height; }
};

const char* ColourModeName(unsigned mode);
const char* CompressionName(unsigned compression);

// How far ReadFileFacts reads: the header alone (what a file that is still
// arriving can already say), or on to the row-length table.
enum class FactsReach { Header, Everything };

// Reads only the header, the sections' lengths, the image resources, the
// start of the layer information and the row-length table: never the picture.
FileFacts ReadFileFacts(const std::string& path, FactsReach reach = FactsReach::Everything);

// Why a load would not go ahead, as the command says it: the class's
// refusal, else the pixel limit (limit 0: none), else image data that falls
// short; "" when the file should load whole.
std::string LoadRefusal(const FileFacts& facts, std::uint64_t limitPixels);
// How much of the file a load with the pixel limit reads, past which
// nothing is needed: readLength, or only the sections and the row table of
// a picture over the limit. Absent when the file is too short to tell.
std::optional<std::uint64_t> LoadLength(const FileFacts& facts, std::uint64_t limitPixels);
// The pixel limit's refusal alone, "" within it.
std::string PixelLimitRefusal(const FileFacts& facts, std::uint64_t limitPixels);

}   // namespace tool

#endif
