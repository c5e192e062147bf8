// The command line of `tolvane`: what to do, on which files, and how the
// application should set up the datatypes object.
#ifndef TOOLS_OPTIONS_H
#define TOOLS_OPTIONS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tool {

enum class Command { Convert, Info };
struct OutputFormat;   // tools/formats.h

// Pillow refuses pictures above twice its warning threshold; the same order.
constexpr std::uint64_t kDefaultPixelLimit = 178956970;

struct Job {
    std::string input;    // "-": standard input
    std::string output;   // convert only; "-": standard output
};

struct Options {
    Command command = Command::Info;
    std::vector<Job> jobs;
    const OutputFormat* format = nullptr;   // --format, else by each output's extension
    std::string outputDir;                  // -o, "" for none
    std::optional<std::string> prefs;       // value of Datatypes/Tolvane.prefs for this run
    bool prefsNamesInput = false;           // the --prefs value is also the name of a file
    std::string envDir;                     // environment folder, "" for none
    unsigned superVersion = 44;
    std::optional<unsigned> screenDepth;
    std::optional<unsigned> dither;
    unsigned long retry = 0;
    std::uint64_t limitPixels = kDefaultPixelLimit;   // 0: no limit
    bool allowTruncated = false;
    bool quiet = false;
    bool json = false;
    bool headerOnly = false;   // info from the file's own header, without an object
    unsigned parallel = 0;     // -j; 0: one per core
};

struct ParseResult {
    std::optional<Options> options;   // set when the line is good
    std::string help;                 // text to print on standard output, then exit 0
    std::string error;                // what is wrong with the line otherwise
};

// args excludes the program name. envDefault is $TOLVANE_ENV (null when unset).
ParseResult ParseArguments(const std::vector<std::string>& args, const char* envDefault);

// The short usage lines, each ending in a line feed, printed after an error.
const char* UsageText();

// The format a job's output is written in: --format, else its extension's.
const OutputFormat& FormatOf(const Options& options, const Job& job);

}   // namespace tool

#endif
