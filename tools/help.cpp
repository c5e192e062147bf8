/*
 * Puts together the text the command prints about itself. CommandHelp joins a command's usage
 * lines, its description, its listing of formats or keys and its options in two groups, with the
 * entries drawn from the option, format and info key tables. UsageText and TopHelp build on the
 * same UsageLines, so a changed usage line shows in each of them. Wrap does the folding for
 * descriptions and meanings, while usage, option and name lines go out as they are.
 */
#include "tools/help.h"

#include "tools/formats.h"
#include "tools/info.h"
#include "tools/option_table.h"

#include "lib/library.h"

#include <sstream>

namespace tool {

namespace {

constexpr std::size_t kHelpWidth = 80;

// Entries keep the order of the option table, and a rule allowed with both commands appears in the
// help of each.
std::string OptionEntries(Command command, OptionGroup group)
{
    std::string text;
    for (const OptionRule& rule : OptionRules()) {
        if (!AllowedWith(rule, command) || rule.group != group)
            continue;
        text += "  " + Forms(rule) + (rule.takes() == Takes::Value ? " " + ValuesOf(rule) : "") + "\n";
        text += Wrap(rule.help, "      ", kHelpWidth);
    }
    return text;
}

// "  name\n      meaning\n" entries with each meaning folded to the width.
std::string WrapEntries(const std::string& entries)
{
    std::istringstream lines(entries);
    std::string text;
    // Six leading spaces mark a meaning: they are cut off here because Wrap puts the indent back
    // on each line it folds. A name line, with its two spaces, passes through unfolded.
    for (std::string line; std::getline(lines, line);)
        text += line.starts_with("      ") ? Wrap(line.substr(6), "      ", kHelpWidth) : line + "\n";
    return text;
}

}   // namespace

std::vector<std::string> UsageLines(Command command)
{
    if (command == Command::Convert)
        return {"tolvane convert [OPTIONS] INPUT OUTPUT", "tolvane convert [OPTIONS] INPUT... -o DIR",
                "tolvane convert [OPTIONS] --format FORMAT INPUT..."};
    return {"tolvane info [OPTIONS] INPUT..."};
}

std::vector<std::string> OtherUsageLines()
{
    return {"tolvane help [convert|info]", "tolvane --version"};
}

std::string Description(Command command)
{
    if (command == Command::Convert)
        return "Converts PSD files through Tolvane.datatype. OUTPUT's extension (" + FormatExtensionList() +
            ") names the format unless --format does. INPUT - reads standard input; OUTPUT - (with --format) "
            "writes standard output. An existing output is replaced only by a whole new file. A file that ends "
            "early is an error unless --allow-truncated. With several inputs, one status line a file, in input "
            "order.";
    return "Shows the picture that a load through Tolvane.datatype gives for each file, then what the file "
           "itself holds. With --header, only what the file declares, from its header and sections, without "
           "loading the picture.";
}

Listing CommandListing(Command command)
{
    if (command == Command::Convert)
        return {"formats", FormatHelpLines()};
    return {"keys", InfoKeyHelp()};
}

std::string CommandHelp(Command command)
{
    std::string text;
    // The later lead is seven spaces, as wide as "usage: ", so the usage lines stay aligned.
    const char* lead = "usage: ";
    for (const std::string& line : UsageLines(command)) {
        text += lead + line + "\n";
        lead = "       ";
    }
    text += Wrap(Description(command), "", kHelpWidth);
    text += command == Command::Convert ? "Exit 0 when every file converted, 1 when any failed, 2 for a bad "
                                          "command line.\n" :
                                          "Exit 1 when any file failed, 2 for a bad command line.\n";
    Listing listing = CommandListing(command);
    text += std::string(listing.heading) + ":\n" + WrapEntries(listing.entries);
    text += "options:\n" + OptionEntries(command, OptionGroup::Everyday);
    text += "options for testing the class (they change what info shows, no pixel):\n" +
        OptionEntries(command, OptionGroup::TestingTheClass);
    return text;
}

const char* UsageText()
{
    // Built once, on the first call, and kept until the program ends, so the returned pointer
    // stays valid for callers that hold it.
    static const std::string text = [] {
        std::string lines;
        const char* lead = "usage: ";
        for (const CommandEntry& command : Commands())
            for (const std::string& line : UsageLines(command.command)) {
                lines += lead + line + "\n";
                // lead is declared outside both loops, so only the very first line says "usage: "
                // and the second command's lines are indented like the rest.
                lead = "       ";
            }
        for (const std::string& line : OtherUsageLines())
            lines += "       " + line + "\n";
        return lines;
    }();
    return text.c_str();
}

std::string TopHelp()
{
    return std::string(UsageText()) + "Run 'tolvane help convert' or 'tolvane help info' for the options.\n";
}

std::string VersionText()
{
    // A null id string must not reach std::string, so it becomes empty. Line ends at its tail are
    // then cut, leaving the one added below.
    std::string id = ResidentTag.rt_IdString ? ResidentTag.rt_IdString : "";
    while (!id.empty() && (id.back() == '\n' || id.back() == '\r'))
        id.pop_back();
    return "tolvane, the command of " + id + "\n";
}

// Fills each line greedily and keeps it to width - 1 bytes, indent included. With a width of 80
// and an indent of 6, a line of 70 takes a word of 2 (79 in all), but a word of 3 starts a new
// line. A word too long for a line is not split and stands alone. width must be at least 1, since
// the subtraction is unsigned.
std::string Wrap(const std::string& text, const std::string& indent, std::size_t width)
{
    std::string out, line;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string::npos)
            end = text.size();
        std::string word = text.substr(start, end - start);
        // After the last word this lies one past the end of the text, which ends the loop.
        start = end + 1;
        // Empty words come from leading or doubled spaces, which therefore fold into one.
        if (word.empty())
            continue;
        if (!line.empty() && indent.size() + line.size() + 1 + word.size() > width - 1) {
            out += indent + line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    // The last line is still pending here; text that is empty or all spaces gives "" and not a
    // blank line.
    if (!line.empty())
        out += indent + line + "\n";
    return out;
}

}   // namespace tool
