// The output formats the command writes, one row each: the help, the error
// messages, the guess from an output's extension and the choice of writer
// all come from the table, so a new format is one row and its writer.
#ifndef TOOLS_FORMATS_H
#define TOOLS_FORMATS_H

#include "tools/writers.h"

#include <array>
#include <cstdio>
#include <span>
#include <string>

namespace tool {

using Writer = std::string (*)(const Picture& picture, const Keep& keep, std::FILE* file, unsigned threads);
// What the format cannot keep of what the file holds, as a warning ("" for nothing).
using LeftOut = std::string (*)(const Picture& picture, const Keep& keep);

struct OutputFormat {
    const char* name;                        // as --format takes it
    std::array<const char*, 3> extensions;   // the first is the one written; null-ended when shorter
    bool greyOnly;                           // holds grey pictures only
    const char* holds;                       // what the help says it keeps
    Writer write;
    LeftOut leavesOut;   // null: the format keeps the pixels only, and no one expects more
};

std::span<const OutputFormat> OutputFormats();
const OutputFormat& DefaultOutputFormat();

// By name, or by a path's extension, ignoring case; null for one we do not write.
const OutputFormat* FindOutputFormat(const std::string& name);
const OutputFormat* OutputFormatForPath(const std::string& path);

// "png|ppm|pgm|pam"; "png, ppm, pgm or pam"; ".png, .ppm, .pgm or .pam".
std::string FormatNameChoice();
std::string FormatNameList();
std::string FormatExtensionList();
// One line a format, for the help.
std::string FormatHelpLines();

// Why the picture cannot go into the format at all ("" when it can); checked
// before any file is made.
std::string RefusalFor(const Picture& picture, const OutputFormat& format);

}   // namespace tool

#endif
