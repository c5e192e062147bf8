#include "tools/options.h"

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
    if (text.empty() || error != std::errc() || end != last || value < low || value > high)
        return std::nullopt;
    return value;
}

std::string Lower(std::string text)
{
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

struct OptionRule {
    const char* name;
    const char* alias;   // a short form, or null
    Takes takes;
    bool convert;         // allowed with convert
    bool info;            // allowed with info
    const char* values;   // what the help shows as its values
    const char* help;
};

constexpr OptionRule kOptions[] = {
    {"--output-dir", "-o", Takes::Value, true, false, "DIR",
     "write each output into DIR (made if missing), named after its input"},
    {"--format", nullptr, Takes::Value, true, false, "png|ppm|pgm|pam",
     "the output format; without -o each output goes next to its input"},
    {"--allow-truncated", nullptr, Takes::Nothing, true, false, nullptr,
     "write a picture whose file ends early (missing rows black) instead of failing"},
    {"--json", nullptr, Takes::Nothing, false, true, nullptr, "one JSON object a file (an array for several files)"},
    {"--limit-pixels", nullptr, Takes::Value, true, true, "N",
     "refuse pictures of more than N pixels, from the header, before loading (default 178956970; 0: no limit)"},
    {"--jobs", "-j", Takes::Value, true, true, "N", "files loaded at once (default: one per core)"},
    {"--quiet", "-q", Takes::Nothing, true, true, nullptr, "no warnings, no progress line"},
    {"--prefs", nullptr, Takes::Value, true, true, "TEXT",
     "the preferences for this run, as in Datatypes/Tolvane.prefs: "
     "DITHER_OVERRIDE=nothing|defaults|apps|everything DITHER_QUALITY=poor|good|best DITHER_DEPTH=N"},
    {"--env", nullptr, Takes::Value, true, true, "DIR",
     "the environment folder that holds Datatypes/Tolvane.prefs (default $TOLVANE_ENV)"},
    {"--super-version", nullptr, Takes::Value, true, true, "43|44",
     "the version of picture.datatype the class meets (default 44; 43 has no GREY8 and no preferences)"},
    {"--screen", nullptr, Takes::Value, true, true, "DEPTH",
     "load for a screen of DEPTH bits, 1 to 32 (the dither preferences apply to it)"},
    {"--dither", nullptr, Takes::Value, true, true, "poor|good|best",
     "the application's dither quality (0, 1, 2 also accepted)"},
    {"--retry", nullptr, Takes::Value, true, true, "N", "answer Retry to the first N read errors (default 0)"},
};

const OptionRule* FindOption(const std::string& name)
{
    for (const OptionRule& rule : kOptions)
        if (name == rule.name || (rule.alias && name == rule.alias))
            return &rule;
    return nullptr;
}

std::string OptionLines(Command command)
{
    std::string text;
    for (const OptionRule& rule : kOptions) {
        if (command == Command::Convert ? !rule.convert : !rule.info)
            continue;
        std::string left = std::string("  ") + (rule.alias ? std::string(rule.alias) + ", " : "") + rule.name;
        if (rule.values)
            left += std::string(" ") + rule.values;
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
               "Converts PSD files through Tolvane.datatype. OUTPUT's extension (.png, .ppm, .pgm, .pam)\n"
               "names the format unless --format does. INPUT - reads standard input; OUTPUT - (with\n"
               "--format) writes standard output. An existing output is replaced only by a whole new file.\n"
               "A file that ends early is an error unless --allow-truncated. With several inputs, one\n"
               "status line a file, in input order. Exit 0 when every file converted, 1 when any failed,\n"
               "2 for a bad command line.\n"
               "options:\n" +
            OptionLines(command);
    return "usage: tolvane info [OPTIONS] INPUT...\n"
           "Shows what the class delivers for each file, then what the file itself holds.\n"
           "The first seven keys describe the delivered picture: width, height, depth (the bitmap\n"
           "header's), format (RGB, GREY8 or LUT8), colors (palette entries), transparent, dither\n"
           "(the quality set on the object). Then the file's own: mode, bits, compression, channels,\n"
           "extra channels (alpha and spot), layers, merged, resolution, icc profile, rows (delivered).\n"
           "Exit 1 when any file failed.\n"
           "options:\n" +
        OptionLines(command);
}

std::string VersionText()
{
    std::string id = ResidentTag.rt_IdString ? ResidentTag.rt_IdString : "";
    while (!id.empty() && (id.back() == '\n' || id.back() == '\r'))
        id.pop_back();
    return "tolvane, the command of " + id + "\n";
}

}   // namespace

const char* UsageText()
{
    return "usage: tolvane convert [OPTIONS] INPUT OUTPUT | INPUT... -o DIR | --format FORMAT INPUT...\n"
           "       tolvane info [OPTIONS] INPUT...\n"
           "       tolvane help [convert|info]    tolvane --version\n";
}

std::optional<OutputFormat> OutputFormatForPath(const std::string& path)
{
    std::string extension = Lower(std::filesystem::path(path).extension().string());
    if (extension == ".png")
        return OutputFormat::Png;
    if (extension == ".ppm")
        return OutputFormat::Ppm;
    if (extension == ".pgm")
        return OutputFormat::Pgm;
    if (extension == ".pam")
        return OutputFormat::Pam;
    return std::nullopt;
}

const char* FormatExtension(OutputFormat format)
{
    switch (format) {
    case OutputFormat::Ppm:
        return ".ppm";
    case OutputFormat::Pgm:
        return ".pgm";
    case OutputFormat::Pam:
        return ".pam";
    case OutputFormat::Png:
        break;
    }
    return ".png";
}

ParseResult ParseArguments(const std::vector<std::string>& args, const char* envDefault)
{
    ParseResult result;
    auto fail = [&result](std::string message) {
        result.error = std::move(message);
        return result;
    };

    if (args.empty())
        return fail("no command given");
    const std::string& first = args[0];
    if (first == "--version" || first == "version") {
        result.help = VersionText();
        return result;
    }
    if (first == "--help" || first == "-h" || first == "help") {
        if (first == "help" && args.size() > 1) {
            if (args[1] == "convert")
                result.help = CommandHelp(Command::Convert);
            else if (args[1] == "info")
                result.help = CommandHelp(Command::Info);
            else
                return fail("no help for '" + args[1] + "': the commands are convert and info");
            return result;
        }
        result.help = std::string(UsageText()) + "Run 'tolvane help convert' or 'tolvane help info' for the options.\n";
        return result;
    }

    Options options;
    if (envDefault)
        options.envDir = envDefault;
    if (first == "convert")
        options.command = Command::Convert;
    else if (first == "info")
        options.command = Command::Info;
    else
        return fail("unknown command '" + first + "'");
    const char* commandName = options.command == Command::Convert ? "convert" : "info";

    std::vector<std::string> operands;
    std::optional<std::string> outputDir;
    bool optionsEnded = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            result.help = CommandHelp(options.command);
            return result;
        }
        // "--name value", "--name=value", and "-j4" for the short forms.
        std::string name = arg;
        std::optional<std::string> value;
        if (std::size_t equals = arg.find('='); arg[1] == '-' && equals != std::string::npos) {
            name = arg.substr(0, equals);
            value = arg.substr(equals + 1);
        } else if (arg[1] != '-' && arg.size() > 2) {
            name = arg.substr(0, 2);
            value = arg.substr(2);
        }
        const OptionRule* rule = FindOption(name);
        if (!rule)
            return fail("unknown option '" + name + "'");
        if (options.command == Command::Convert ? !rule->convert : !rule->info)
            return fail(std::string("option ") + rule->name + " is not one of " + commandName + "'s");
        name = rule->name;
        if (rule->takes == Takes::Nothing) {
            if (value)
                return fail("option " + name + " takes no value");
            if (name == "--allow-truncated")
                options.allowTruncated = true;
            else if (name == "--json")
                options.json = true;
            else
                options.quiet = true;
            continue;
        }
        bool separate = !value;
        if (!value) {
            if (i + 1 >= args.size())
                return fail("option " + name + " needs a value (" + rule->values + ")");
            value = args[++i];
        }
        // A value that is not valid but names a file was surely meant as an
        // input: say so rather than report a strange value.
        auto bad = [&](const std::string& why) {
            if (separate && NamesFile(*value))
                return fail("option " + name + " needs a value (" + rule->values + ") before the input '" + *value +
                            "'");
            return fail("bad value '" + *value + "' for " + name + ": " + why);
        };

        if (name == "--prefs") {
            options.prefs = *value;
            options.prefsNamesInput = separate && NamesFile(*value);
        } else if (name == "--env") {
            if (!IsFolder(*value))
                return bad("no such folder");
            options.envDir = *value;
        } else if (name == "--output-dir") {
            if (value->empty())
                return bad("an empty folder name");
            if (NamesFile(*value))
                return bad("a file, not a folder");
            outputDir = *value;
        } else if (name == "--format") {
            std::optional<OutputFormat> format = OutputFormatForPath("x." + *value);
            if (!format || value->find('.') != std::string::npos)
                return bad("use png, ppm, pgm or pam");
            options.format = format;
        } else if (name == "--dither") {
            std::string word = Lower(*value);
            const char* words[] = {"poor", "good", "best"};
            std::optional<unsigned> quality;
            for (unsigned q = 0; q < 3; ++q)
                if (word == words[q] || word == std::to_string(q))
                    quality = q;
            if (!quality)
                return bad("use poor, good or best");
            options.dither = quality;
        } else if (name == "--super-version") {
            std::optional<std::uint64_t> n = ParseNumber(*value, 43, 44);
            if (!n)
                return bad("use 43 or 44");
            options.superVersion = unsigned(*n);
        } else if (name == "--screen") {
            std::optional<std::uint64_t> n = ParseNumber(*value, 1, 32);
            if (!n)
                return bad("a depth from 1 to 32");
            options.screenDepth = unsigned(*n);
        } else if (name == "--retry") {
            std::optional<std::uint64_t> n = ParseNumber(*value, 0, 1000000);
            if (!n)
                return bad("a count from 0 to 1000000");
            options.retry = static_cast<unsigned long>(*n);
        } else if (name == "--limit-pixels") {
            std::optional<std::uint64_t> n = ParseNumber(*value, 0, UINT64_MAX);
            if (!n)
                return bad("a number of pixels, 0 for no limit");
            options.limitPixels = *n;
        } else {   // --jobs
            std::optional<std::uint64_t> n = ParseNumber(*value, 1, 1024);
            if (!n)
                return bad("a count from 1 to 1024");
            options.parallel = unsigned(*n);
        }
    }

    if (operands.empty() && options.prefsNamesInput)
        return fail("option --prefs needs a value (TEXT) before the input '" + *options.prefs + "'");
    if (operands.empty())
        return fail(std::string(commandName) + " needs an INPUT");

    if (options.command == Command::Info) {
        if (std::count(operands.begin(), operands.end(), "-") > 1)
            return fail("standard input can be read only once");
        for (const std::string& input : operands)
            options.jobs.push_back({input, ""});
        result.options = std::move(options);
        return result;
    }

    auto outputFor = [&](const std::string& input, const std::filesystem::path& folder) {
        OutputFormat format = options.format.value_or(OutputFormat::Png);
        std::string stem = input == "-" ? "stdin" : std::filesystem::path(input).stem().string();
        return (folder / (stem + FormatExtension(format))).string();
    };
    if (outputDir) {
        options.outputDir = *outputDir;
        for (const std::string& input : operands)
            options.jobs.push_back({input, outputFor(input, *outputDir)});
    } else if (operands.size() == 2 && (operands[1] == "-" || OutputFormatForPath(operands[1]))) {
        if (operands[1] == "-" && !options.format)
            return fail("writing to standard output needs --format");
        if (!options.format && !OutputFormatForPath(operands[1]))
            return fail("cannot tell the output format of '" + operands[1] + "': use .png, .ppm, .pgm or .pam");
        options.jobs.push_back({operands[0], operands[1]});
    } else if (options.format) {
        for (const std::string& input : operands) {
            std::string output = input == "-" ? "-" : outputFor(input, std::filesystem::path(input).parent_path());
            options.jobs.push_back({input, output});
        }
    } else if (operands.size() == 2) {
        return fail("cannot tell the output format of '" + operands[1] + "': use .png, .ppm, .pgm or .pam");
    } else {
        return fail(operands.size() == 1 ? "convert needs INPUT and OUTPUT" : "several inputs need -o DIR or --format");
    }
    if (std::count_if(options.jobs.begin(), options.jobs.end(), [](const Job& job) { return job.input == "-"; }) > 1)
        return fail("standard input can be read only once");
    for (std::size_t i = 0; i < options.jobs.size(); ++i) {
        const std::string& output = options.jobs[i].output;
        if (output == "-" && options.jobs.size() > 1)
            return fail("standard output can take one picture only");
        for (std::size_t k = 0; k < i; ++k) {
            if (output == "-" || options.jobs[k].output != output)
                continue;
            const std::string& input = options.jobs[i].input;
            if (input != options.jobs[k].input && !SameFile(input, options.jobs[k].input))
                return fail("'" + options.jobs[k].input + "' and '" + input + "' would both be written to '" + output +
                            "'");
            // The same file listed twice is converted once.
            options.jobs.erase(options.jobs.begin() + long(i--));
            break;
        }
    }
    result.options = std::move(options);
    return result;
}

}   // namespace tool
