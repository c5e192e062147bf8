#include "tools/options.h"

#include "tools/writers.h"

#include <charconv>

namespace tool {

namespace {

// A whole decimal number within [low, high]; nothing else is accepted.
std::optional<unsigned long> ParseNumber(const std::string& text, unsigned long low, unsigned long high)
{
    unsigned long value = 0;
    const char* first = text.data();
    const char* last = first + text.size();
    auto [end, error] = std::from_chars(first, last, value);
    if (text.empty() || error != std::errc() || end != last || value < low || value > high)
        return std::nullopt;
    return value;
}

struct OptionRule {
    const char* name;
    unsigned long low;
    unsigned long high;     // numeric options only; high 0 marks a text option
};

constexpr OptionRule kOptions[] = {
    {"--prefs", 0, 0},
    {"--env", 0, 0},
    {"--super-version", 43, 44},
    {"--screen", 1, 32},
    {"--dither", 0, 2},
    {"--retry", 0, 1000000},
};

const OptionRule* FindOption(const std::string& name)
{
    for (const OptionRule& rule : kOptions)
        if (name == rule.name)
            return &rule;
    return nullptr;
}

}  // namespace

const char* UsageText()
{
    return "usage: tolvane convert [OPTIONS] INPUT OUTPUT   (OUTPUT: .png, .ppm, .pgm or .pam)\n"
           "       tolvane info [OPTIONS] INPUT\n"
           "options: --prefs TEXT  --env DIR  --super-version 43|44  --screen DEPTH  --dither 0|1|2  --retry N\n";
}

ParseResult ParseArguments(const std::vector<std::string>& args, const char* envDefault)
{
    ParseResult result;
    auto fail = [&result](std::string message) {
        result.error = std::move(message);
        return result;
    };

    for (const std::string& arg : args) {
        if (arg == "--")
            break;
        if (arg == "--help" || arg == "-h") {
            result.help = true;
            return result;
        }
    }

    if (args.empty())
        return fail("no command given");

    Options options;
    if (envDefault)
        options.envDir = envDefault;
    if (args[0] == "convert")
        options.command = Command::Convert;
    else if (args[0] == "info")
        options.command = Command::Info;
    else
        return fail("unknown command '" + args[0] + "'");

    std::vector<std::string> operands;
    bool optionsEnded = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || arg.size() < 2 || arg.compare(0, 1, "-") != 0) {
            operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // Both "--name value" and "--name=value".
        std::string name = arg;
        std::optional<std::string> value;
        if (std::size_t equals = arg.find('='); equals != std::string::npos) {
            name = arg.substr(0, equals);
            value = arg.substr(equals + 1);
        }
        const OptionRule* rule = FindOption(name);
        if (!rule)
            return fail("unknown option '" + name + "'");
        if (!value) {
            if (i + 1 >= args.size())
                return fail("option " + name + " needs a value");
            value = args[++i];
        }
        if (rule->high == 0) {
            if (name == "--prefs")
                options.prefs = *value;
            else
                options.envDir = *value;
            continue;
        }
        std::optional<unsigned long> number = ParseNumber(*value, rule->low, rule->high);
        if (!number)
            return fail("bad value '" + *value + "' for " + name + " (" + std::to_string(rule->low) +
                        ".." + std::to_string(rule->high) + ")");
        if (name == "--super-version")
            options.superVersion = static_cast<unsigned>(*number);
        else if (name == "--screen")
            options.screenDepth = static_cast<unsigned>(*number);
        else if (name == "--dither")
            options.dither = static_cast<unsigned>(*number);
        else
            options.retry = *number;
    }

    std::size_t wanted = options.command == Command::Convert ? 2 : 1;
    if (operands.size() != wanted)
        return fail(options.command == Command::Convert ? "convert needs INPUT and OUTPUT"
                                                        : "info needs one INPUT");
    options.input = operands[0];
    if (options.command == Command::Convert) {
        options.output = operands[1];
        if (!OutputFormatForPath(options.output))
            return fail("cannot tell the output format of '" + options.output +
                        "': use .png, .ppm, .pgm or .pam");
    }
    result.options = std::move(options);
    return result;
}

}  // namespace tool
