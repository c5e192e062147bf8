/*
 * Turns the command line into an Options value with its list of jobs, or into help text or an
 * error. ParseArguments handles the top-level words first; then ReadOptions looks up each option
 * in the kOptions table, whose setters store the values, and collects the rest as operands.
 * Operands become jobs, through ConvertJobs for convert, and CheckJobs refuses clashes and drops
 * repeats. These steps report by string, empty for success or else the reason, and the first
 * reason stops the rest. The table also feeds the option lists of the help, so the two cannot
 * drift apart.
 */
#include "tools/options.h"

#include "tools/formats.h"
#include "tools/info.h"
#include "tools/output_file.h"

#include "lib/library.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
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
    // from_chars takes no blanks and no sign here, and end != last rejects what follows the
    // digits: "12k" stops at the k. A number too big for 64 bits comes back as an error, not
    // wrapped.
    if (text.empty() || error != std::errc() || end != last || value < low || value > high)
        return std::nullopt;
    return value;
}

std::string Lower(std::string text)
{
    // The lambda takes an unsigned char because tolower is undefined for negative values other
    // than EOF, which a plain char can hold.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool NamesFile(const std::string& text)
{
    struct stat info;
    return !text.empty() && stat(text.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool IsFolder(const std::string& text)
{
    struct stat info;
    return stat(text.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

enum class Takes { Nothing, Value };

// Sets what an option says; "" or why its value is bad.
using Setter = std::string (*)(Options& options, const std::string& value);

struct OptionRule {
    const char* name;
    const char* alias;   // a short form, or null
    Takes takes;
    bool convert;         // allowed with convert
    bool info;            // allowed with info
    const char* values;   // what the help shows as its values; null: FormatNameChoice()
    const char* help;
    Setter set;
    bool valueMayNameFile = false;   // a file is a fair value, not a forgotten one
};

// A count within [low, high] into *into, or the words of the range.
std::string SetNumber(const std::string& value, std::uint64_t low, std::uint64_t high, std::uint64_t& into,
                      const char* range)
{
    std::optional<std::uint64_t> n = ParseNumber(value, low, high);
    if (!n)
        return range;
    into = *n;
    return "";
}

template <typename T>
std::string SetSmall(const std::string& value, std::uint64_t low, std::uint64_t high, T& into, const char* range)
{
    // Parsed at full width first and narrowed only once the range has passed; high must therefore
    // fit T, or the cast would cut the value.
    std::uint64_t n = 0;
    std::string why = SetNumber(value, low, high, n, range);
    if (why.empty())
        into = static_cast<T>(n);
    return why;
}

// The flag is a template argument, so each option gets a plain function of its own that fits the
// Setter type. It can only switch a flag on; giving the option twice changes nothing.
template <bool Options::*flag>
std::string SetFlag(Options& options, const std::string&)
{
    options.*flag = true;
    return "";
}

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
    // The place in words is the number stored: "Good" is lowered to "good", matches words[1] and
    // stores 1, as the value "1" does through to_string.
    std::string word = Lower(value);
    const char* words[] = {"poor", "good", "best"};
    for (unsigned q = 0; q < 3; ++q)
        if (word == words[q] || word == std::to_string(q))
            options.dither = q;
    return options.dither ? "" : "use poor, good or best";
}

std::string SetEnv(Options& options, const std::string& value)
{
    if (!IsFolder(value))
        return "no such folder";
    options.envDir = value;
    return "";
}

std::string SetScreen(Options& options, const std::string& value)
{
    unsigned depth = 0;
    std::string why = SetSmall(value, 1, 32, depth, "a depth from 1 to 32");
    if (why.empty())
        options.screenDepth = depth;
    return why;
}

// One row an option; the help prints the rows in this order. Rows that leave out the last field
// get valueMayNameFile false, so only --output-dir is exempt from the check for a forgotten value:
// its own setter already has words for a file.
constexpr OptionRule kOptions[] = {
    {"--output-dir", "-o", Takes::Value, true, false, "DIR",
     "write each output into DIR (made if missing), named after its input", SetOutputDir, true},
    {"--format", nullptr, Takes::Value, true, false, nullptr,
     "the output format; without -o each output goes next to its input", SetFormat},
    {"--allow-truncated", nullptr, Takes::Nothing, true, false, nullptr,
     "write a picture whose file ends early (missing rows black) instead of failing",
     SetFlag<&Options::allowTruncated>},
    {"--json", nullptr, Takes::Nothing, false, true, nullptr, "one JSON object a file (an array for several files)",
     SetFlag<&Options::json>},
    {"--header", nullptr, Takes::Nothing, false, true, nullptr,
     "only what the file's header and sections declare, read without creating an object: fast on any size",
     SetFlag<&Options::headerOnly>},
    {"--limit-pixels", nullptr, Takes::Value, true, true, "N",
     "refuse pictures of more than N pixels, from the header, before loading (default 178956970; 0: no limit)",
     [](Options& o, const std::string& v) {
         // limitPixels is 64 bits wide, so SetNumber fills it without the narrowing of SetSmall. 0
         // must stay in range because Runner::Run reads it as no limit.
         return SetNumber(v, 0, UINT64_MAX, o.limitPixels, "a number of pixels, 0 for no limit");
     }},
    {"--jobs", "-j", Takes::Value, true, true, "N", "files loaded at once (default: one per core)",
     [](Options& o, const std::string& v) { return SetSmall(v, 1, 1024, o.parallel, "a count from 1 to 1024"); }},
    {"--quiet", "-q", Takes::Nothing, true, true, nullptr, "no warnings, no status or progress lines",
     SetFlag<&Options::quiet>},
    {"--prefs", nullptr, Takes::Value, true, true, "TEXT",
     "the preferences for this run, as in Datatypes/Tolvane.prefs: "
     "DITHER_OVERRIDE=nothing|defaults|apps|everything DITHER_QUALITY=poor|good|best DITHER_DEPTH=N",
     [](Options& o, const std::string& v) {
         // Any text is accepted here; Prepare has the session parse it later, before the first
         // file, and reports a bad one.
         o.prefs = v;
         return std::string();
     }},
    {"--env", nullptr, Takes::Value, true, true, "DIR",
     "the environment folder that holds Datatypes/Tolvane.prefs (default $TOLVANE_ENV)", SetEnv},
    {"--super-version", nullptr, Takes::Value, true, true, "43|44",
     "the version of picture.datatype the class meets (default 44; 43 has no GREY8 and no preferences)",
     [](Options& o, const std::string& v) { return SetSmall(v, 43, 44, o.superVersion, "use 43 or 44"); }},
    {"--screen", nullptr, Takes::Value, true, true, "DEPTH",
     "load for a screen of DEPTH bits, 1 to 32 (the dither preferences apply to it)", SetScreen},
    {"--dither", nullptr, Takes::Value, true, true, "poor|good|best",
     "the application's dither quality (0, 1, 2 also accepted)", SetDither},
    {"--retry", nullptr, Takes::Value, true, true, "N", "answer Retry to the first N read errors (default 0)",
     [](Options& o, const std::string& v) { return SetSmall(v, 0, 1000000, o.retry, "a count from 0 to 1000000"); }},
};

std::string ValuesOf(const OptionRule& rule)
{
    // A null also stands in rows that take no value, so callers ask only for options that take
    // one; otherwise the format names would come out.
    return rule.values ? rule.values : FormatNameChoice();
}

bool Allowed(const OptionRule& rule, Command command)
{
    return command == Command::Convert ? rule.convert : rule.info;
}

const OptionRule* FindOption(const std::string& name)
{
    // Only a full match counts: there are no shortened names, so "--out" is unknown. The alias is
    // tested for null before it is compared.
    for (const OptionRule& rule : kOptions)
        if (name == rule.name || (rule.alias && name == rule.alias))
            return &rule;
    return nullptr;
}

std::string OptionLines(Command command)
{
    std::string text;
    for (const OptionRule& rule : kOptions) {
        if (!Allowed(rule, command))
            continue;
        std::string left = std::string("  ") + (rule.alias ? std::string(rule.alias) + ", " : "") + rule.name;
        if (rule.takes == Takes::Value)
            left += " " + ValuesOf(rule);
        text += left + "\n      " + rule.help + "\n";
    }
    text += "  --help\n      this text\n";
    return text;
}

std::string CommandHelp(Command command)
{
    if (command == Command::Convert)
        return "usage: tolvane convert [OPTIONS] INPUT OUTPUT\n"
               "       tolvane convert [OPTIONS] INPUT... -o DIR\n"
               "       tolvane convert [OPTIONS] --format FORMAT INPUT...\n"
               "Converts PSD files through Tolvane.datatype. OUTPUT's extension (" +
            FormatExtensionList() +
            ")\n"
            "names the format unless --format does. INPUT - reads standard input; OUTPUT - (with\n"
            "--format) writes standard output. An existing output is replaced only by a whole new file.\n"
            "A file that ends early is an error unless --allow-truncated. With several inputs, one\n"
            "status line a file, in input order. Exit 0 when every file converted, 1 when any failed,\n"
            "2 for a bad command line.\n"
            "formats:\n" +
            FormatHelpLines() + "options:\n" + OptionLines(command);
    return "usage: tolvane info [OPTIONS] INPUT...\n"
           "Shows what the class delivers for each file, then what the file itself holds. With --header,\n"
           "only what the file declares, from its header and sections, without creating an object.\n"
           "Exit 1 when any file failed.\n"
           "keys:\n" +
        InfoKeyHelp() + "options:\n" + OptionLines(command);
}

std::string VersionText()
{
    std::string id = ResidentTag.rt_IdString ? ResidentTag.rt_IdString : "";
    while (!id.empty() && (id.back() == '\n' || id.back() == '\r'))
        id.pop_back();
    return "tolvane, the command of " + id + "\n";
}

// --version and help; nothing when the line is a command's.
std::optional<ParseResult> TopLevel(const std::vector<std::string>& args)
{
    ParseResult result;
    const std::string& first = args[0];
    if (first == "--version" || first == "version") {
        result.help = VersionText();
        return result;
    }
    if (first != "--help" && first != "-h" && first != "help")
        return std::nullopt;
    // Only the word help looks at a second argument; "--help convert" gives the general text. The
    // size test also guards args[1] in the branches below.
    if (first != "help" || args.size() == 1)
        result.help = std::string(UsageText()) + "Run 'tolvane help convert' or 'tolvane help info' for the options.\n";
    else if (args[1] == "convert")
        result.help = CommandHelp(Command::Convert);
    else if (args[1] == "info")
        result.help = CommandHelp(Command::Info);
    else
        result.error = "no help for '" + args[1] + "': the commands are convert and info";
    return result;
}

const char* CommandName(Command command)
{
    return command == Command::Convert ? "convert" : "info";
}

// One option and its value, into options; "" or what is wrong.
std::string ApplyOption(const OptionRule& rule, const std::optional<std::string>& value, bool separate,
                        Options& options)
{
    std::string name = rule.name;
    if (rule.takes == Takes::Nothing) {
        if (value)
            return "option " + name + " takes no value";
        return rule.set(options, "");
    }
    if (!value)
        return "option " + name + " needs a value (" + ValuesOf(rule) + ")";
    std::string why = rule.set(options, *value);
    // The setter accepts any --prefs text, so a file name swallowed as the value cannot be caught
    // below. It is noted here instead: in "tolvane info --prefs a.psd" no operand is left, and
    // ParseArguments uses the note to explain why.
    if (name == "--prefs")
        options.prefsNamesInput = separate && NamesFile(*value);
    if (why.empty())
        return "";
    // A value that is not valid but names a file was surely meant as an
    // input: say so rather than report a strange value.
    if (separate && !rule.valueMayNameFile && NamesFile(*value))
        return "option " + name + " needs a value (" + ValuesOf(rule) + ") before the input '" + *value + "'";
    // An attached value such as "--jobs=a.psd" ends here even if it names a file: it was plainly
    // given to the option, while in "--jobs a.psd" the number may have been forgotten.
    return "bad value '" + *value + "' for " + name + ": " + why;
}

// The options after the command into options, the rest into operands; ""
// or what is wrong. *help is set for --help.
std::string ReadOptions(const std::vector<std::string>& args, Options& options, std::vector<std::string>& operands,
                        bool& help)
{
    bool optionsEnded = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" is shorter than two characters and so an operand, standing for a standard
        // stream; after "--" even "-x.psd" is one. The size test also keeps arg[1] below within
        // the text.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // Returns at once, so mistakes after --help do not matter, but one before it has already
        // been reported.
        if (arg == "--help" || arg == "-h") {
            help = true;
            return "";
        }
        // "--name value", "--name=value", and "-j4" for the short forms.
        std::string name = arg;
        std::optional<std::string> value;
        // Splits at the first equals sign, so "--prefs=DITHER_DEPTH=8" gives the name --prefs and
        // the value DITHER_DEPTH=8.
        if (std::size_t equals = arg.find('='); arg[1] == '-' && equals != std::string::npos) {
            name = arg.substr(0, equals);
            value = arg.substr(equals + 1);
        } else if (arg[1] != '-' && arg.size() > 2) {
            name = arg.substr(0, 2);
            value = arg.substr(2);
        }
        const OptionRule* rule = FindOption(name);
        if (!rule)
            return "unknown option '" + name + "'";
        if (!Allowed(*rule, options.command))
            return std::string("option ") + rule->name + " is not one of " + CommandName(options.command) + "'s";
        // Worked out before value is filled, because afterwards the two forms look alike. At the
        // end of the line nothing is fetched and ApplyOption reports the missing value.
        bool separate = !value && rule->takes == Takes::Value;
        if (separate && i + 1 < args.size())
            value = args[++i];
        if (std::string error = ApplyOption(*rule, value, separate, options); !error.empty())
            return error;
    }
    return "";
}

std::string OutputFor(const Options& options, const std::string& input, const std::filesystem::path& folder)
{
    const OutputFormat& format = options.format ? *options.format : DefaultOutputFormat();
    // stem drops only the last extension, so "in/a.b.psd" gives "a.b". With -o, two inputs from
    // different folders can thus get one output name, which CheckJobs looks for.
    std::string stem = input == "-" ? "stdin" : std::filesystem::path(input).stem().string();
    return (folder / (stem + format.extensions[0])).string();
}

std::string CannotTell(const std::string& output)
{
    return "cannot tell the output format of '" + output + "': use " + FormatExtensionList();
}

// The jobs of convert: one input and output, several into -o's folder, or
// each next to its input in --format's format; "" or what is wrong.
std::string ConvertJobs(const std::vector<std::string>& operands, Options& options)
{
    if (!options.outputDir.empty()) {
        for (const std::string& input : operands)
            options.jobs.push_back({input, OutputFor(options, input, options.outputDir)});
        return "";
    }
    // Two operands are read as INPUT OUTPUT only if the second is "-" or has a known extension.
    // Otherwise they fall through, and with --format both are inputs.
    if (operands.size() == 2 && (operands[1] == "-" || OutputFormatForPath(operands[1]))) {
        const std::string& output = operands[1];
        if (output == "-" && !options.format)
            return "writing to standard output needs --format";
        const OutputFormat* named = OutputFormatForPath(output);
        // Compares addresses, so FindOutputFormat and OutputFormatForPath have to return pointers
        // to the same format objects.
        if (options.format && named && named != options.format)
            return std::string("--format ") + options.format->name + " and the output '" + output +
                "' disagree: name it " + options.format->extensions[0] + " or leave out --format";
        options.jobs.push_back({operands[0], output});
        return "";
    }
    if (options.format) {
        for (const std::string& input : operands) {
            // Standard input has no folder to write next to, so its picture goes to standard
            // output.
            std::string output =
                input == "-" ? "-" : OutputFor(options, input, std::filesystem::path(input).parent_path());
            options.jobs.push_back({input, output});
        }
        return "";
    }
    // Without -o or --format, the second of two operands is taken for an output whose extension is
    // unknown; three or more are taken for inputs with no place to go.
    if (operands.size() == 2)
        return CannotTell(operands[1]);
    return operands.size() == 1 ? "convert needs INPUT and OUTPUT" : "several inputs need -o DIR or --format";
}

// Standard input read once, standard output and every output name taken
// once; the same file listed twice is converted once.
std::string CheckJobs(Options& options)
{
    std::vector<Job>& jobs = options.jobs;
    // Counted before repeats are dropped, since "-" given twice is refused even though the same
    // file given twice is not.
    if (std::count_if(jobs.begin(), jobs.end(), [](const Job& job) { return job.input == "-"; }) > 1)
        return "standard input can be read only once";
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const std::string& output = jobs[i].output;
        if (output == "-" && jobs.size() > 1)
            return "standard output can take one picture only";
        for (std::size_t k = 0; k < i; ++k) {
            // The jobs of info have empty outputs and are passed over here, so a file listed twice
            // there is shown twice.
            if (output.empty() || output == "-" || jobs[k].output != output)
                continue;
            const std::string& input = jobs[i].input;
            // With -o out, "a/x.psd" and "b/x.psd" both get the name out/x plus the extension.
            // That is an error unless the two are one file, and then one job is enough.
            if (input != jobs[k].input && !SameFile(input, jobs[k].input))
                return "'" + jobs[k].input + "' and '" + input + "' would both be written to '" + output + "'";
            // i is at least 1 here, as k is below it, so the step back cannot wrap. With a repeat
            // at 2, i becomes 1 and the loop's ++i brings it to 2 again, where the next job now
            // sits. The erase leaves the references output and input invalid, so nothing may use
            // them before the break.
            jobs.erase(jobs.begin() + long(i--));
            break;
        }
    }
    return "";
}

}   // namespace

const char* UsageText()
{
    return "usage: tolvane convert [OPTIONS] INPUT OUTPUT | INPUT... -o DIR | --format FORMAT INPUT...\n"
           "       tolvane info [OPTIONS] INPUT...\n"
           "       tolvane help [convert|info]    tolvane --version\n";
}

const OutputFormat& FormatOf(const Options& options, const Job& job)
{
    // --format wins over the extension; ConvertJobs has already refused a named output whose
    // extension stands for another format.
    if (options.format)
        return *options.format;
    const OutputFormat* named = OutputFormatForPath(job.output);
    return named ? *named : DefaultOutputFormat();
}

ParseResult ParseArguments(const std::vector<std::string>& args, const char* envDefault)
{
    ParseResult result;
    if (args.empty()) {
        result.error = "no command given";
        return result;
    }
    if (std::optional<ParseResult> top = TopLevel(args))
        return *top;

    Options options;
    if (envDefault)
        options.envDir = envDefault;
    if (args[0] == "convert")
        options.command = Command::Convert;
    else if (args[0] == "info")
        options.command = Command::Info;
    else
        result.error = "unknown command '" + args[0] + "'";

    std::vector<std::string> operands;
    bool help = false;
    // Each step from here on runs only while error is empty, so the first reason is the one shown
    // and CheckJobs sees only a finished list.
    if (result.error.empty())
        result.error = ReadOptions(args, options, operands, help);
    if (help && result.error.empty()) {
        result.help = CommandHelp(options.command);
        return result;
    }
    if (result.error.empty() && operands.empty())
        result.error = options.prefsNamesInput ?
            "option --prefs needs a value (TEXT) before the input '" + *options.prefs + "'" :
            std::string(CommandName(options.command)) + " needs an INPUT";
    if (result.error.empty() && options.command == Command::Info)
        for (const std::string& input : operands)
            options.jobs.push_back({input, ""});
    if (result.error.empty() && options.command == Command::Convert)
        result.error = ConvertJobs(operands, options);
    if (result.error.empty())
        result.error = CheckJobs(options);
    if (result.error.empty())
        result.options = std::move(options);
    return result;
}

}   // namespace tool
