/*
 * Words the failures and file names that the command shows on standard error and in JSON.
 * LoadFailureWords picks the most telling reason for a failed load and falls back on
 * DescribeError; FailureLine joins that reason with a name and the number. FailureLine takes the
 * name as it is, so callers pass it through ShownName first.
 */
#include "tools/messages.h"

#include "tools/psd_file.h"

#include "platform/datatypes.h"
#include "platform/dos.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace tool {

const char* DescribeError(long errorNumber)
{
    switch (errorNumber) {
    case ERROR_NO_FREE_STORE:
        return "out of memory";
    case ERROR_OBJECT_IN_USE:
        return "the file is in use";
    case ERROR_OBJECT_NOT_FOUND:
        return "file not found";
    case ERROR_OBJECT_WRONG_TYPE:
        return "not a file";
    case ERROR_INVALID_COMPONENT_NAME:
        return "file name too long";
    case ERROR_READ_PROTECTED:
        return "permission denied";
    case ERROR_TOO_MANY_LEVELS:
        return "too many symbolic links";
    case ERROR_SEEK_ERROR:
        return "seek error";
    case DTERROR_UNKNOWN_DATATYPE:
        return "not a PSD file";
    case DTERROR_UNKNOWN_COMPRESSION:
        return "unsupported or damaged PSD";
    }
    // Numbers without a case end here, so the result is never null.
    return "could not load the picture";
}

// The order decides: what the system said on opening comes first, then the refusal found in the
// file's facts, and only then the error number.
std::string LoadFailureWords(const FileFacts& facts, long errorNumber)
{
    if (!facts.opened && !facts.systemError.empty())
        return facts.systemError;
    if (!facts.refusal.empty())
        return facts.refusal;
    if (facts.isPsd && errorNumber == kClassRefused)
        return "the file is damaged: its sections do not hold together";
    if (facts.isPsd && errorNumber == kNotRecognised)
        return "datatypes does not take the file for a PSD file";
    return DescribeError(errorNumber);
}

// 205 gives " (error 205)"; kNoErrorNumber, for refusals without a platform number, gives nothing.
std::string ErrorSuffix(long errorNumber)
{
    return errorNumber == kNoErrorNumber ? "" : " (error " + std::to_string(errorNumber) + ")";
}

std::string FailureLine(const std::string& name, const std::string& what, long errorNumber)
{
    return "tolvane: " + name + ": " + what + ErrorSuffix(errorNumber);
}

std::string JsonErrorNumber(long errorNumber)
{
    return errorNumber == kNoErrorNumber ? "null" : std::to_string(errorNumber);
}

// Suits inputs only: for an output, "-" means standard output, and the caller has to tell that
// case apart itself.
std::string ShownName(const std::string& name)
{
    return name == "-" ? "standard input" : EscapedName(name);
}

// Names with control characters come out in shell quoting: a, newline, b becomes 'a'$'\n''b'.
// Other names are returned unchanged, even with spaces or quotes in them.
std::string EscapedName(const std::string& name)
{
    // With a signed char, bytes from 0x80 up, as in UTF-8 names, would be negative and count as
    // control characters.
    auto control = [](unsigned char c) { return c < 0x20 || c == 0x7F; };
    bool plain = true;
    for (unsigned char c : name)
        plain = plain && !control(c);
    if (plain)
        return name;
    std::string shown;
    bool quoted = false;   // inside '...'
    for (unsigned char c : name) {
        if (control(c)) {
            static const char* const named[] = {"\\a", "\\b", "\\t", "\\n", "\\v", "\\f", "\\r"};
            char octal[8];
            std::snprintf(octal, sizeof octal, "\\%03o", c);
            shown += quoted ? "'$'" : "$'";
            shown += c >= 7 && c <= 13 ? named[c - 7] : c == 0x1B ? "\\e" : octal;
            shown += "'";
            quoted = false;
            continue;
        }
        if (!quoted) {
            shown += "'";
            quoted = true;
        }
        // A single quote cannot stand inside '...', so the quoting is closed, \' added and the
        // quoting opened again.
        shown += c == '\'' ? std::string("'\\''") : std::string(1, char(c));
    }
    return quoted ? shown + "'" : shown;
}

bool TerminalTakesEscapes()
{
    const char* term = std::getenv("TERM");
    const char* noColor = std::getenv("NO_COLOR");
    return isatty(STDERR_FILENO) && term && *term && std::strcmp(term, "dumb") != 0 && !(noColor && *noColor);
}

}   // namespace tool
