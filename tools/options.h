// The command line of `tolvane`: what to do, on which files, and how the
// application should set up the datatypes object.
#ifndef TOOLS_OPTIONS_H
#define TOOLS_OPTIONS_H

#include <optional>
#include <string>
#include <vector>

namespace tool {

enum class Command { Convert, Info };

struct Options {
    Command command = Command::Info;
    std::string input;
    std::string output;                 // convert only
    std::optional<std::string> prefs;   // value of Datatypes/Tolvane.prefs for this run
    std::string envDir;                 // environment folder, "" for none
    unsigned superVersion = 44;
    std::optional<unsigned> screenDepth;
    std::optional<unsigned> dither;
    unsigned long retry = 0;
};

struct ParseResult {
    std::optional<Options> options;     // set when the line is good
    bool help = false;                  // --help was asked for
    std::string error;                  // what is wrong with the line otherwise
};

// args excludes the program name. envDefault is $TOLVANE_ENV (null when unset).
ParseResult ParseArguments(const std::vector<std::string>& args, const char* envDefault);

// The usage lines, each ending in a line feed.
const char* UsageText();

}  // namespace tool

#endif
