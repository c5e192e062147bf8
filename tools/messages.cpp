#include "tools/messages.h"

namespace tool {

const char* DescribeError(long errorNumber)
{
    switch (errorNumber) {
    case 103: return "out of memory";
    case 202: return "the file is in use";
    case 205: return "file not found";
    case 212: return "not a file";
    case 219: return "seek error";
    case 2000: return "not a PSD file";
    case 2006: return "unsupported or damaged PSD";
    }
    return "could not load the picture";
}

}  // namespace tool
