/*
 * Keeps the table of output formats and answers from it: which format a name or a path means, how
 * the formats are worded in help and messages, and whether a picture suits one. The lists and
 * lookups all walk the same rows, so a new row appears in each of them. Pointers and references
 * handed out lead into this constant table and stay valid while the program runs.
 */
#include "tools/formats.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <strings.h>

namespace tool {

namespace {

std::string PngLeavesOut(const Picture& picture, const Keep& keep)
{
    std::string why = PngProfileRefusal(picture, keep);
    return why.empty() ? "" : "the colour profile is left out: " + why;
}

// Order matters: the first row is the default format, and the lists name the formats in this
// order.
constexpr OutputFormat kFormats[] = {
    {"png",
     {".png"},
     false,
     "RGB, grey or palette (1 bit for Bitmap files), with the profile and resolution",
     WritePng,
     PngLeavesOut},
    {"ppm", {".ppm"}, false, "RGB", WritePpm, nullptr},
    {"pgm", {".pgm"}, true, "grey pictures only", WritePgm, nullptr},
    {"pam", {".pam"}, false, "RGB, grey, or RGB with alpha for a transparent colour", WritePam, nullptr},
};

// last goes before the final word, so three words give "a, b or c"; a single word gets neither
// separator.
std::string Joined(const std::vector<std::string>& words, const char* between, const char* last)
{
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i)
        text += (i == 0 ? "" : i + 1 == words.size() ? last : between) + words[i];
    return text;
}

template <typename Pick>
std::vector<std::string> Each(Pick pick, bool (*keep)(const OutputFormat&) = nullptr)
{
    std::vector<std::string> words;
    for (const OutputFormat& format : kFormats)
        if (!keep || keep(format))
            words.push_back(pick(format));
    return words;
}

std::string Extension(const OutputFormat& format)
{
    return format.extensions[0];
}

}   // namespace

std::span<const OutputFormat> OutputFormats()
{
    return kFormats;
}

const OutputFormat& DefaultOutputFormat()
{
    return kFormats[0];
}

const OutputFormat* FindOutputFormat(const std::string& name)
{
    for (const OutputFormat& format : kFormats)
        if (strcasecmp(name.c_str(), format.name) == 0)
            return &format;
    return nullptr;
}

const OutputFormat* OutputFormatForPath(const std::string& path)
{
    std::string extension = std::filesystem::path(path).extension().string();
    // The extension keeps its dot, as the table's do. A place in extensions may be null, which
    // strcasecmp must not be given.
    for (const OutputFormat& format : kFormats)
        for (const char* known : format.extensions)
            if (known && strcasecmp(extension.c_str(), known) == 0)
                return &format;
    return nullptr;
}

std::string FormatNameChoice()
{
    return Joined(Each([](const OutputFormat& f) { return std::string(f.name); }), "|", "|");
}

std::string FormatNameList()
{
    return Joined(Each([](const OutputFormat& f) { return std::string(f.name); }), ", ", " or ");
}

std::string FormatExtensionList()
{
    return Joined(Each(Extension), ", ", " or ");
}

std::string FormatHelpLines()
{
    std::string text;
    for (const OutputFormat& format : kFormats)
        text += "  " + std::string(format.name) + " (" + Extension(format) + ")\n      " + format.holds + "\n";
    return text;
}

std::string RefusalFor(const Picture& picture, const OutputFormat& format)
{
    if (!format.greyOnly || IsGrey(picture))
        return "";
    std::string name = format.name;
    // toupper is undefined for negative values, hence the unsigned char.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    // Only formats that can take colour are suggested. For an RGB picture and pgm the text ends
    // "this one is RGB (write .png, .ppm or .pam instead)".
    std::vector<std::string> others = Each(Extension, [](const OutputFormat& f) { return !f.greyOnly; });
    const char* kind = picture.format == PixelFormat::Rgb ? "this one is RGB" : "this one has colours in its colour table";
    return "a " + name + " file holds grey pictures only, " + kind + " (write " + Joined(others, ", ", " or ") +
        " instead)";
}

}   // namespace tool
