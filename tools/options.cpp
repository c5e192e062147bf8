#include "tools/options.h"

#include "tools/formats.h"
#include "tools/help.h"
#include "tools/info.h"
#include "tools/option_table.h"
#include "tools/output_file.h"
#include "tools/suggest.h"

#include <algorithm>
#include <filesystem>
#include <getopt.h>

namespace tool {

namespace {

// getopt_long's value for the option at index i of the table; above any
// character, so that a short form's letter never collides.
constexpr int kLongValue = 256;

std::string Quoted(const std::string& text)
{
    return "'" + text + "'";
}

std::vector<std::string> CommandNames()
{
    std::vector<std::string> names;
    for (const CommandEntry& entry : Commands())
        names.push_back(entry.name);
    return names;
}

const CommandEntry* FindCommand(const std::string& name)
{
    for (const CommandEntry& entry : Commands())
        if (name == entry.name)
            return &entry;
    return nullptr;
}

// The rules of a command whose long name is name or starts with it, exact
// matches alone when there is one.
std::vector<const OptionRule*> Matching(const std::string& name, std::optional<Command> command)
{
    std::vector<const OptionRule*> exact, begun;
    for (const OptionRule& rule : OptionRules()) {
        if (command && !AllowedWith(rule, *command))
            continue;
        std::string full = rule.name;
        if (full == name)
            exact.push_back(&rule);
        else if (full.starts_with(name))
            begun.push_back(&rule);
    }
    return exact.empty() ? begun : exact;
}

// Why "--name" is not taken by command, with what was likely meant.
std::string UnknownLongOption(const std::string& name, Command command)
{
    std::vector<const OptionRule*> own = Matching(name, command);
    if (own.size() > 1) {
        std::string text = "option " + Quoted("--" + name) + " is ambiguous: it starts ";
        for (std::size_t i = 0; i < own.size(); ++i)
            text += (i == 0 ? "" : i + 1 == own.size() ? " and " : ", ") + LongForm(*own[i]);
        return text;
    }
    std::vector<const OptionRule*> any = Matching(name, std::nullopt);
    if (any.size() == 1)
        return "option " + LongForm(*any[0]) + " is not one of " + CommandName(command) + "'s";
    std::vector<std::string> candidates;
    for (const OptionRule& rule : OptionRules())
        if (AllowedWith(rule, command))
            candidates.push_back(rule.name);
    std::vector<std::string> near = Closest(name, candidates);
    for (std::string& option : near)
        option = "--" + option;
    return "unknown option " + Quoted("--" + name) + DidYouMean(near);
}

// --version and help; nothing when the line is a command's.
std::optional<ParseResult> TopLevel(const std::vector<std::string>& args)
{
    ParseResult result;
    const std::string& first = args[0];
    if (first == "version") {
        result.help = VersionText();
        return result;
    }
    if (first == "help") {
        if (args.size() == 1)
            result.help = TopHelp();
        else if (const CommandEntry* entry = FindCommand(args[1]))
            result.help = CommandHelp(entry->command);
        else
            result.error = "no help for " + Quoted(args[1]) + ": the commands are convert and info" +
                DidYouMean(Closest(args[1], CommandNames()));
        return result;
    }
    if (first.size() < 2 || first[0] != '-')
        return std::nullopt;
    // Before a command only --help (-h) and --version, in any unambiguous
    // beginning; the rest of the line is not looked at, as with a command's --help.
    const option topOptions[] = {
        {"help", no_argument, nullptr, 'h'}, {"version", no_argument, nullptr, 'V'}, {nullptr, 0, nullptr, 0}};
    std::string program = "tolvane", word = first;
    char* argv[] = {program.data(), word.data(), nullptr};
    opterr = 0;
    optind = 0;
    int code = getopt_long(2, argv, "+:h", topOptions, nullptr);
    if (code == 'h')
        result.help = TopHelp();
    else if (code == 'V')
        result.help = VersionText();
    else if (code == '?' && (optopt == 'V' || optopt == 'h'))
        result.error = std::string("option ") + (optopt == 'V' ? "--version" : "--help") + " takes no value";
    else if (std::string near = DidYouMean(Closest(first, {"--help", "--version"})); !near.empty())
        result.error = "unknown option " + Quoted(first) + near;
    else
        result.error = "unknown option " + Quoted(first) + " before the command: options follow convert or info";
    return result;
}

// One option and its value, into options; "" or what is wrong. separate:
// the value was the next argument, not joined to the option.
std::string ApplyOption(const OptionRule& rule, const char* value, bool separate, Options& options)
{
    std::string name = LongForm(rule);
    if (rule.takes() == Takes::Nothing)
        return rule.set(options, "");
    std::string why = rule.set(options, value);
    if (std::string(rule.name) == "prefs")
        options.prefsNamesInput = separate && NamesFile(value);
    if (why.empty())
        return "";
    // A value that is not valid but names a file was surely meant as an
    // input: say so rather than report a strange value.
    if (separate && !rule.valueMayNameFile && NamesFile(value))
        return "option " + name + " needs a value (" + ValuesOf(rule) + ") before the input " + Quoted(value);
    return "bad value " + Quoted(value) + " for " + name + ": " + why;
}

// What getopt_long reported as wrong with argument at (the one it stopped
// in), for its return code and optopt.
std::string OptionFault(int code, int shortOption, const char* at, Command command)
{
    std::span<const OptionRule> rules = OptionRules();
    const OptionRule* rule = nullptr;
    if (shortOption >= kLongValue && std::size_t(shortOption - kLongValue) < rules.size())
        rule = &rules[std::size_t(shortOption - kLongValue)];
    for (const OptionRule& r : rules)
        if (shortOption > 0 && r.shortName == shortOption && AllowedWith(r, command))
            rule = &r;
    if (code == ':' && rule)
        return "option " + LongForm(*rule) + " needs a value (" + ValuesOf(*rule) + ")";
    if (rule && rule->takes() == Takes::Nothing)
        return "option " + LongForm(*rule) + " takes no value";
    if (shortOption > 0 && shortOption < kLongValue) {
        for (const OptionRule& r : rules)
            if (r.shortName == shortOption)
                return "option -" + std::string(1, char(shortOption)) + " (" + LongForm(r) + ") is not one of " +
                    CommandName(command) + "'s";
        return "unknown option " + Quoted("-" + std::string(1, char(shortOption)));
    }
    std::string text = at ? at : "";
    if (!text.starts_with("--"))
        return "unknown option " + Quoted(text);
    return UnknownLongOption(
        text.substr(2, text.find('=') == std::string::npos ? std::string::npos : text.find('=') - 2), command);
}

// For an unknown option: the way to read a file whose name starts with a
// dash, when there is one among the arguments; "" otherwise.
std::string DashedInput(const std::vector<std::string>& args)
{
    for (std::size_t i = 1; i < args.size() && args[i] != "--"; ++i)
        if (args[i].size() > 1 && args[i][0] == '-' && NamesFile(args[i]))
            return "; to read the file " + Quoted(args[i]) + ", put -- before it";
    return "";
}

// The options after the command into options, the rest into operands, in
// GNU's way: options and operands in any order, short options bundled
// (-qj4), a value joined or separate (-j4, -j 4, --jobs=4, --jobs 4), any
// unambiguous beginning of a long option, and "--" before operands only.
// "" or what is wrong; *help is set for --help.
std::string ReadOptions(const std::vector<std::string>& args, Options& options, std::vector<std::string>& operands,
                        bool& help)
{
    std::span<const OptionRule> rules = OptionRules();
    std::vector<option> longOptions;
    // '-': operands handed back in place, so that their order is kept and
    // POSIXLY_CORRECT cannot end the options at the first input; ':': a
    // missing value reported as ':', not '?'.
    std::string shortOptions = "-:";
    for (std::size_t i = 0; i < rules.size(); ++i) {
        const OptionRule& rule = rules[i];
        if (!AllowedWith(rule, options.command))
            continue;
        int hasArg = rule.takes() == Takes::Value ? required_argument : no_argument;
        longOptions.push_back({rule.name, hasArg, nullptr, kLongValue + int(i)});
        if (rule.shortName)
            shortOptions += std::string(1, rule.shortName) + (hasArg == required_argument ? ":" : "");
    }
    longOptions.push_back({nullptr, 0, nullptr, 0});

    // getopt_long takes a writable vector and keeps pointers into it.
    std::vector<std::string> storage(args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : storage)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    int argc = int(storage.size());

    opterr = 0;
    optind = 0;   // glibc's full restart, as the parse may run more than once
    for (;;) {
        int index = -1;
        int code = getopt_long(argc, argv.data(), shortOptions.c_str(), longOptions.data(), &index);
        if (code == -1)
            break;
        if (code == 1) {
            operands.push_back(optarg);
            continue;
        }
        if (code == ':')
            return OptionFault(code, optopt, nullptr, options.command);
        if (code == '?')
            return OptionFault(code, optopt, optind > 0 && optind <= argc ? argv[optind - 1] : nullptr,
                               options.command) +
                DashedInput(args);
        const OptionRule* rule = nullptr;
        if (code >= kLongValue)
            rule = &rules[std::size_t(code - kLongValue)];
        for (const OptionRule& r : rules)
            if (code < kLongValue && r.shortName == code)
                rule = &r;
        if (!rule->set) {
            help = true;
            return "";
        }
        // A value that is a whole argument of its own came separately.
        bool separate = optarg && optind > 0 && argv[optind - 1] == optarg;
        if (std::string error = ApplyOption(*rule, optarg ? optarg : "", separate, options); !error.empty())
            return error;
    }
    for (int i = optind; i < argc; ++i)   // after "--"
        operands.push_back(argv[std::size_t(i)]);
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
    if (const CommandEntry* entry = FindCommand(args[0]))
        options.command = entry->command;
    else
        result.error = "unknown command " + Quoted(args[0]) + DidYouMean(Closest(args[0], CommandNames()));

    std::vector<std::string> operands;
    bool help = false;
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
