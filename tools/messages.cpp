/*
 * Turns an error number into the words and suffixes of the command's messages: DescribeError
 * supplies a reason, FailureLine joins a reason to the file's name, and kNoErrorNumber leaves the
 * number out of the line and becomes null in JSON.
 */
#include "tools/messages.h"

#include "platform/datatypes.h"
#include "platform/dos.h"

namespace tool {

// The texts are literals, so the pointer stays valid for the whole run.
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
    // A number not listed above ends here, so the caller gets a text and not null.
    return "could not load the picture";
}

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

}   // namespace tool
