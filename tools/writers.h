// Writing a picture to a file, in the format that the file's extension names.
#ifndef TOOLS_WRITERS_H
#define TOOLS_WRITERS_H

#include "tools/picture.h"

#include <cstdio>
#include <optional>
#include <string>

namespace tool {

enum class OutputFormat { Png, Ppm, Pgm, Pam };

// By extension, ignoring case; nothing for an extension we do not write.
std::optional<OutputFormat> OutputFormatForPath(const std::string& path);

// Writes the picture to path. Returns "" on success, else what went wrong;
// a failed write leaves no file behind.
std::string WritePicture(const Picture& picture, OutputFormat format, const std::string& path);

// The writers, each to an open file. They return "" or what went wrong;
// the caller checks the stream's own errors afterwards.
std::string WritePng(const Picture& picture, std::FILE* file);
std::string WritePpm(const Picture& picture, std::FILE* file);
std::string WritePgm(const Picture& picture, std::FILE* file);
std::string WritePam(const Picture& picture, std::FILE* file);

}  // namespace tool

#endif
