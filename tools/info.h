// The `info` report of one file, from one table of keys: the delivered
// picture's keys first, then what the file itself holds; as "key: value"
// lines, as JSON, and as the list of keys in the help.
#ifndef TOOLS_INFO_H
#define TOOLS_INFO_H

#include "tools/picture.h"
#include "tools/psd_file.h"

#include <string>
#include <vector>

namespace tool {

// picture: the delivered picture, or null for the header-only form, which
// shows only the keys the file declares.
std::string FormatInfo(const Picture* picture, const FileFacts& facts);
std::string FormatInfoJson(const std::string& name, const Picture* picture, const FileFacts& facts);
// errorNumber: the platform's, or kNoErrorNumber (null) for the command's own refusals.
std::string FormatFailureJson(const std::string& name, const std::string& message, long errorNumber);

// The keys and what they mean, for the help.
std::string InfoKeyHelp();

// What a conversion loses or cannot show, one warning each.
std::vector<std::string> FileWarnings(const FileFacts& facts);

// Text as a JSON string, quotes included.
std::string JsonString(const std::string& text);

}   // namespace tool

#endif
