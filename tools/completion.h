// The bash completion of tolvane, written from the table of options: the
// commands, each command's own options, and what each option's value can be.
#ifndef TOOLS_COMPLETION_H
#define TOOLS_COMPLETION_H

#include <string>

namespace tool {

std::string BashCompletion();

}   // namespace tool

#endif
