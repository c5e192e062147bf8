// The package readme's list of the kinds of picture the class reads against
// what the class decides: every mode, depth and compression PSD defines is
// put to the class's checks, and the readme must list exactly those it
// takes, no more and no fewer.
#include "decode/psd_format.h"
#include "decode/psd_kinds.h"
#include "support/paths.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#ifdef TOLVANE_README_FILE
namespace {

// The readme's words for each mode and compression.
struct Named {
    unsigned value;
    const char* name;
};
const Named kModes[] = {
    {PSD_MODE_BITMAP, "Bitmap"},   {PSD_MODE_GRAYSCALE, "Grayscale"}, {PSD_MODE_INDEXED, "Indexed"},
    {PSD_MODE_RGB, "RGB"},         {PSD_MODE_CMYK, "CMYK"},           {PSD_MODE_MULTICHANNEL, "Multichannel"},
    {PSD_MODE_DUOTONE, "Duotone"}, {PSD_MODE_LAB, "Lab"},
};
const Named kCompressions[] = {
    {PSD_COMPRESSION_RAW, "raw"},
    {PSD_COMPRESSION_PACKBITS, "PackBits"},
    {PSD_COMPRESSION_ZIP, "ZIP"},
    {PSD_COMPRESSION_ZIP_PREDICTION, "ZIP with prediction"},
};
const unsigned kDepths[] = {1, 8, 16, 32};

// "Grayscale 16 raw", one a kind, from the lines indented under "What it
// reads" up to the first empty line after them.
std::set<std::string> ReadmeKinds(const std::string& text)
{
    std::set<std::string> kinds;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line) && line != "What it reads") {
    }
    bool inList = false;
    while (std::getline(in, line)) {
        if (line.rfind("  ", 0) != 0) {
            if (inList)
                break;
            continue;
        }
        inList = true;
        std::istringstream words(line);
        std::string mode, word, rest;
        unsigned depth = 0;
        words >> mode >> depth;
        // "bit" or "bits per channel", then the compressions.
        while (words >> word && word != "bit" && word != "channel") {
        }
        std::getline(words >> std::ws, rest);
        for (std::size_t from = 0; from <= rest.size();) {
            std::size_t end = rest.find(" or ", from);
            kinds.insert(mode + " " + std::to_string(depth) + " " +
                         rest.substr(from, end == std::string::npos ? std::string::npos : end - from));
            if (end == std::string::npos)
                break;
            from = end + 4;
        }
    }
    return kinds;
}

TEST(PackageReadme, ListsExactlyTheKindsTheClassReads)
{
    std::vector<unsigned char> bytes = testing_support::ReadWholeFile(TOLVANE_README_FILE);
    ASSERT_FALSE(bytes.empty());
    std::set<std::string> listed = ReadmeKinds(std::string(bytes.begin(), bytes.end()));
    std::set<std::string> read;
    for (const Named& mode : kModes)
        for (unsigned depth : kDepths)
            for (const Named& compression : kCompressions)
                if (CheckPsdKind(mode.value, depth) == PSD_PARSE_READY &&
                    CheckPsdCompression(mode.value, depth, compression.value) == PSD_PARSE_READY)
                    read.insert(std::string(mode.name) + " " + std::to_string(depth) + " " + compression.name);
    ASSERT_FALSE(listed.empty()) << "no list of kinds under \"What it reads\"";
    EXPECT_EQ(listed, read);
}

}   // namespace
#endif
