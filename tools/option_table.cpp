/*
 * Turns the text given to a command-line option into a checked field of Options, and holds the
 * tables that say which options and commands exist. Each row of the option table pairs its
 * description with a setter; the parser in tools/options.cpp finds the row and calls the setter
 * through its pointer, and an empty string back means the value was taken. Numeric setters share
 * one strict parser and differ only in range and wording. The help option has no setter, so a
 * caller must test for null before the call. The tables are constant, and the functions at the end
 * only read them; the setters write nothing but the Options they are handed.
 */
#include "tools/option_table.h"

#include "tools/formats.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <sys/stat.h>

namespace tool {

namespace {

// A whole decimal number within [low, high]; nothing else is accepted.
std::optional<std::uint64_t> ParseNumber(const std::string& text, std::uint64_t low, std::uint64_t high)
{
    std::uint64_t value = 0;
    const char* first = text.data();
    const char* last = first + text.size();
    auto [end, error] = std::from_chars(first, last, value);
    // from_chars skips no spaces and takes no plus sign, and for an unsigned type no minus either.
    // It stops at the first character that is no digit, so "4x" leaves end before last and is
    // refused; a number too big for 64 bits comes back as an error, not wrapped.
    if (text.empty() || error != std::errc() || end != last || value < low || value > high)
        return std::nullopt;
    return value;
}

std::string Lower(std::string text)
{
    // The lambda takes unsigned char because tolower is undefined for negative values, which a
    // plain char above 127 may be.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// stat follows links, so a link to a folder counts as one; a missing path or an empty text does
// not.
bool IsFolder(const std::string& text)
{
    struct stat info;
    return stat(text.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A count within [low, high] into *into, or the words of the range.
std::string SetNumber(const std::string& value, std::uint64_t low, std::uint64_t high, std::uint64_t& into,
                      const char* range)
{
    std::optional<std::uint64_t> n = ParseNumber(value, low, high);
    if (!n)
        return range;
    // Reached only for a valid number: on a bad one the caller's variable keeps its value.
    into = *n;
    return "";
}

// For fields narrower than 64 bits: the range is checked at full width before the cast, so high
// must fit in T or the cast would cut the number.
template <typename T>
std::string SetSmall(const std::string& value, std::uint64_t low, std::uint64_t high, T& into, const char* range)
{
    std::uint64_t n = 0;
    std::string why = SetNumber(value, low, high, n, range);
    if (why.empty())
        into = static_cast<T>(n);
    return why;
}

// The field is a template argument, so each flag gets a plain function of its own that fits the
// Setter pointer. The value is ignored; the parser passes an empty one.
template <bool Options::*flag>
std::string SetFlag(Options& options, const std::string&)
{
    options.*flag = true;
    return "";
}

// A folder that does not exist yet passes. An empty name is refused because an empty outputDir
// means that -o was not given.
std::string SetOutputDir(Options& options, const std::string& value)
{
    if (value.empty())
        return "an empty folder name";
    if (NamesFile(value))
        return "a file, not a folder";
    options.outputDir = value;
    return "";
}

std::string SetFormat(Options& options, const std::string& value)
{
    options.format = FindOutputFormat(value);
    return options.format ? "" : "use " + FormatNameList();
}

std::string SetDither(Options& options, const std::string& value)
{
    // The index in words is the number stored: "Good" is lowered to "good" and stores 1, as "1"
    // does.
    std::string word = Lower(value);
    const char* words[] = {"poor", "good", "best"};
    for (unsigned q = 0; q < 3; ++q)
        if (word == words[q] || word == std::to_string(q))
            options.dither = q;
    return options.dither ? "" : "use poor, good or best";
}

// Unlike the output folder, this one must exist already. The default from the environment is put
// into envDir by ParseArguments without passing here.
std::string SetEnv(Options& options, const std::string& value)
{
    if (!IsFolder(value))
        return "no such folder";
    options.envDir = value;
    return "";
}

std::string SetScreen(Options& options, const std::string& value)
{
    // screenDepth is optional, so the number goes through a local and the field stays unset when
    // the value is bad.
    unsigned depth = 0;
    std::string why = SetSmall(value, 1, 32, depth, "a depth from 1 to 32");
    if (why.empty())
        options.screenDepth = depth;
    return why;
}

// Any text is taken here, even an empty one, which still differs from the option not being given.
// As no value fails, ApplyOption notes separately whether the text also names a file.
std::string SetPrefs(Options& options, const std::string& value)
{
    options.prefs = value;
    return "";
}

std::string SetLimit(Options& options, const std::string& value)
{
    return SetNumber(value, 0, UINT64_MAX, options.limitPixels, "a number of pixels, 0 for no limit");
}

std::string SetJobs(Options& options, const std::string& value)
{
    // Starts at 1 because 0 is the field's default, meaning that no count was asked for.
    return SetSmall(value, 1, 1024, options.parallel, "a count from 1 to 1024");
}

std::string SetSuperVersion(Options& options, const std::string& value)
{
    return SetSmall(value, 43, 44, options.superVersion, "use 43 or 44");
}

std::string SetRetry(Options& options, const std::string& value)
{
    return SetSmall(value, 0, 1000000, options.retry, "a count from 0 to 1000000");
}

using enum OptionGroup;
using enum ValueKind;

// What the last four change was measured, not assumed: no combination of
// them changes a pixel of any output; they change what `info` shows.
constexpr OptionRule kOptions[] = {
    {"output-dir", 'o', true, false, Everyday, Folder, "DIR",
     "write each output into DIR (made if missing), named after its input", SetOutputDir, true},
    {"format", 0, true, false, Everyday, Choice, nullptr,
     "the output format; without -o each output goes next to its input", SetFormat},
    {"allow-truncated", 0, true, false, Everyday, None, nullptr,
     "write a picture whose file ends early (missing rows black) instead of failing",
     SetFlag<&Options::allowTruncated>},
    {"json", 0, false, true, Everyday, None, nullptr, "one JSON object a file (an array for several files)",
     SetFlag<&Options::json>},
    {"header", 0, false, true, Everyday, None, nullptr,
     "only what the file's header and sections declare, read without loading the picture: fast on any size",
     SetFlag<&Options::headerOnly>},
    {"limit-pixels", 0, true, true, Everyday, Free, "N",
     "refuse pictures of more than N pixels, from the header, before loading (default 178956970; 0: no limit)",
     SetLimit},
    {"jobs", 'j', true, true, Everyday, Free, "N",
     "files loaded at once (default: up to one per core, while the pictures being loaded fit in a "
     "quarter of the available memory and 32 MiB a core)",
     SetJobs},
    {"quiet", 'q', true, true, Everyday, None, nullptr, "no warnings, no status or progress lines",
     SetFlag<&Options::quiet>},
    {"retry", 0, true, true, Everyday, Free, "N",
     "when reading a file fails, try again up to N times before giving up (default 0)", SetRetry},
    {"help", 'h', true, true, Everyday, None, nullptr, "this text", nullptr},
    {"super-version", 0, true, true, TestingTheClass, Choice, "43|44",
     "the version of picture.datatype the class meets (default 44). With 43 a grey picture comes as a colour "
     "table of 256 greys (info's format and colors lines; a PNG gets a palette, the same pixels) and the "
     "preferences are not read",
     SetSuperVersion},
    {"dither", 0, true, true, TestingTheClass, Choice, "poor|good|best",
     "the dither quality the application asks for (0, 1, 2 also accepted): shown on info's dither line; "
     "nothing is dithered",
     SetDither},
    {"screen", 0, true, true, TestingTheClass, Free, "DEPTH",
     "make each object for a screen of DEPTH bits, 1 to 32: on a screen deeper than the preferences' "
     "DITHER_DEPTH (default 8) their DITHER_OVERRIDE may set the dither quality, shown on info's dither line",
     SetScreen},
    {"prefs", 0, true, true, TestingTheClass, Free, "TEXT",
     "the preferences for this run, as in Datatypes/Tolvane.prefs: "
     "DITHER_OVERRIDE=nothing|defaults|apps|everything DITHER_QUALITY=poor|good|best DITHER_DEPTH=N; "
     "they act only with --screen",
     SetPrefs},
    {"env", 0, true, true, TestingTheClass, Folder, "DIR",
     "the environment folder that holds Datatypes/Tolvane.prefs (default $TOLVANE_ENV)", SetEnv},
};

constexpr CommandEntry kCommands[] = {
    {Command::Convert, "convert", "convert PSD files to PNG, PPM, PGM or PAM"},
    {Command::Info, "info", "show what a load gives and what the file holds"},
};

}   // namespace

// Anything there that is not a folder counts, a device or a pipe too, and links are followed.
bool NamesFile(const std::string& text)
{
    struct stat info;
    return !text.empty() && stat(text.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

std::span<const OptionRule> OptionRules()
{
    // The parser encodes a long option as 256 plus its row's index here, so the index must come
    // from this same span. The array is static, so pointers to its rows stay valid.
    return kOptions;
}

std::string LongForm(const OptionRule& rule)
{
    return std::string("--") + rule.name;
}

std::string Forms(const OptionRule& rule)
{
    // The dash is made a std::string first so that adding the letter appends it; on a bare literal
    // it would move the pointer. Gives "-o, --output-dir", or "--format" alone.
    return (rule.shortName ? std::string("-") + rule.shortName + ", " : std::string()) + LongForm(rule);
}

std::string ValuesOf(const OptionRule& rule)
{
    // Among the rows that take a value only --format's has null here. Rows without a value have
    // null too, so check takes() before asking.
    return rule.values ? rule.values : FormatNameChoice();
}

bool AllowedWith(const OptionRule& rule, Command command)
{
    return command == Command::Convert ? rule.convert : rule.info;
}

const char* CommandName(Command command)
{
    for (const CommandEntry& entry : kCommands)
        if (entry.command == command)
            return entry.name;
    return "";
}

std::span<const CommandEntry> Commands()
{
    return kCommands;
}

}   // namespace tool
