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
// shows only the keys the file declares, and refusal, why a load would not
// go ahead (LoadRefusal). warnings: the file's, as LoadWarnings gives them;
// JSON carries them.
std::string FormatInfo(const Picture* picture, const FileFacts& facts, const std::string& refusal = "");
std::string FormatInfoJson(const std::string& name, const Picture* picture, const FileFacts& facts,
                           const std::vector<std::string>& warnings, const std::string& refusal = "");
// errorNumber: the platform's, or kNoErrorNumber (null) for the command's own refusals.
std::string FormatFailureJson(const std::string& name, const std::string& message, long errorNumber);

// The keys and what they mean, for the help.
std::string InfoKeyHelp();

// Every warning a load of the file gives, one each, for the text, the JSON
// and a conversion alike: a picture that ends early (endsEarlyTail after
// the rows: what a conversion made of the rest), what the class does not
// read, and leftOut, what the output format cannot keep ("" for nothing).
// picture: null in the header-only form.
std::vector<std::string> LoadWarnings(const Picture* picture, const FileFacts& facts, const char* endsEarlyTail,
                                      const std::string& leftOut);
// "the file ends early: R of H rows".
std::string EndsEarly(const Picture& picture);

// Text as a JSON string, quotes included.
std::string JsonString(const std::string& text);

}   // namespace tool

#endif
