// Our short words for the platform's error numbers.
#ifndef TOOLS_MESSAGES_H
#define TOOLS_MESSAGES_H

namespace tool {

const char* DescribeError(long errorNumber);

}   // namespace tool

#endif
