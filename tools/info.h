// The `info` report of one file: the seven keys of the delivered picture,
// then what the file itself holds; as "key: value" lines or as JSON.
#ifndef TOOLS_INFO_H
#define TOOLS_INFO_H

#include "tools/picture.h"
#include "tools/psd_file.h"

#include <string>

namespace tool {

std::string FormatInfo(const Picture& picture, const FileFacts& facts);
std::string FormatInfoJson(const std::string& name, const Picture& picture, const FileFacts& facts);
std::string FormatFailureJson(const std::string& name, const std::string& message, long errorNumber);

// Text as a JSON string, quotes included.
std::string JsonString(const std::string& text);

}   // namespace tool

#endif
