// What the command says about itself: the help of each command, the usage
// lines after an error, --version. The manual page is made of the same parts.
#ifndef TOOLS_HELP_H
#define TOOLS_HELP_H

#include "tools/options.h"

#include <string>
#include <vector>

namespace tool {

// The usage lines of a command, without "usage: ": "tolvane convert [OPTIONS] INPUT OUTPUT".
std::vector<std::string> UsageLines(Command command);
// The lines of the words that are not commands: help and --version.
std::vector<std::string> OtherUsageLines();
// What a command does, one paragraph of unwrapped text.
std::string Description(Command command);
// The command's own list under a heading ("formats" or "keys"): entries of
// "  name\n      meaning\n".
struct Listing {
    const char* heading;
    std::string entries;
};
Listing CommandListing(Command command);

std::string CommandHelp(Command command);
std::string TopHelp();
std::string VersionText();

// text folded at spaces into lines of at most width columns, each line
// after the first (and the first too) starting with indent.
std::string Wrap(const std::string& text, const std::string& indent, std::size_t width);

}   // namespace tool

#endif
