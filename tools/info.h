// The `info` report: one "key: value" line each.
#ifndef TOOLS_INFO_H
#define TOOLS_INFO_H

#include "tools/picture.h"

#include <string>

namespace tool {

std::string FormatInfo(const Picture& picture);

}  // namespace tool

#endif
