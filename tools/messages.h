// Our short words for the platform's error numbers, and how a number goes
// into a line and into JSON: only where the platform gives one.
#ifndef TOOLS_MESSAGES_H
#define TOOLS_MESSAGES_H

#include "platform/datatypes.h"

#include <string>

namespace tool {

struct FileFacts;   // tools/psd_file.h

// A refusal the command makes itself (a limit, a file that ends early): the
// platform has no number for it, and none is shown.
constexpr long kNoErrorNumber = 0;

const char* DescribeError(long errorNumber);

// The class's number for a file it will not read, and datatypes' when it
// found no class for a file.
constexpr long kClassRefused = DTERROR_UNKNOWN_COMPRESSION;
constexpr long kNotRecognised = DTERROR_UNKNOWN_DATATYPE;

// Why a load failed, in words: the file's own reasons first, then the
// platform's number.
std::string LoadFailureWords(const FileFacts& facts, long errorNumber);

// " (error N)", or "" for kNoErrorNumber.
std::string ErrorSuffix(long errorNumber);
// "tolvane: NAME: WHAT (error N)".
std::string FailureLine(const std::string& name, const std::string& what, long errorNumber);
// The number as a JSON value: null for kNoErrorNumber.
std::string JsonErrorNumber(long errorNumber);

// A file's name as the command's lines show it: "-" as "standard input", and
// a name with control characters quoted as the shell would take it back, the
// way ls shows it ('a'$'\n''b'), so that no name can break a line or play a
// terminal's escape.
std::string ShownName(const std::string& name);
// Any name so quoted, "-" too: a channel's, say.
std::string EscapedName(const std::string& name);

// Whether standard error is a terminal that takes cursor escapes: TERM names
// one other than "dumb", and NO_COLOR is not set.
bool TerminalTakesEscapes();

}   // namespace tool

#endif
