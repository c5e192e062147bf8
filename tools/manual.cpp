/*
 * Builds the tolvane(1) manual page as one roff string, section by section from the .TH line to
 * VERSION. Usage lines, command listings and option entries come from the option table and the
 * help texts; the remaining prose is written here. Text is escaped once on its way in: prose
 * through RoffText and then SafeLine, command lines and entry names through Escaped and then
 * Minus. Requests and font changes are added after that step, since escaping them again would
 * print them as text.
 */
#include "tools/manual.h"

#include "tools/help.h"
#include "tools/installed_paths.h"
#include "tools/option_table.h"

#include <cstdio>
#include <sstream>

namespace tool {

namespace {

// Turns each backslash into \e, which roff prints as a backslash. It has to run before Minus or
// SafeLine adds backslashes of its own: the other way round, \- would become \e- and show on the
// page.
std::string Escaped(const std::string& text)
{
    std::string out;
    for (char c : text)
        out += c == '\\' ? std::string("\\e") : std::string(1, c);
    return out;
}

// Writes each hyphen as \-, so --env becomes \-\-env. A plain hyphen may be set as a typographic
// one, which a shell does not take for an option when it is pasted.
std::string Minus(const std::string& text)
{
    std::string out;
    for (char c : text)
        out += c == '-' ? std::string("\\-") : std::string(1, c);
    return out;
}

// A line of roff that no dot or quote at its start turns into a request.
std::string SafeLine(const std::string& line)
{
    // \& prints nothing but takes the first column, where a dot or quote would start a request.
    // Only the start of the whole string is checked, not the start of later lines in it.
    return !line.empty() && (line[0] == '.' || line[0] == '\'') ? "\\&" + line : line;
}

// \fR goes back to roman, not to the font before it, so bold and italic parts have to follow one
// another and cannot be nested.
std::string Bold(const std::string& text)
{
    return "\\fB" + Minus(Escaped(text)) + "\\fR";
}

std::string Italic(const std::string& text)
{
    return "\\fI" + Escaped(text) + "\\fR";
}

// "  name\n      meaning\n" entries as tagged paragraphs, the name in bold
// on a line of its own (the form `.B name` that readers of the page find
// each entry by).
std::string Entries(const std::string& entries)
{
    // An indent of exactly two spaces marks a name; any other line is text for the entry opened
    // last. So "  -q" followed by "      no status lines" gives .TP, then .B \-q, then the text.
    // Blank lines are dropped, because roff would set them as vertical space.
    std::istringstream lines(entries);
    std::string out, line;
    while (std::getline(lines, line)) {
        std::size_t text = line.find_first_not_of(' ');
        if (text == std::string::npos)
            continue;
        if (text == 2)
            out += ".TP\n.B " + Minus(Escaped(line.substr(2))) + "\n";
        else
            out += SafeLine(RoffText(line.substr(text))) + "\n";
    }
    return out;
}

std::string Paragraph(const std::string& text)
{
    return ".PP\n" + SafeLine(RoffText(text)) + "\n";
}

std::string OptionEntries(OptionGroup group)
{
    std::string out;
    for (const OptionRule& rule : OptionRules()) {
        if (rule.group != group)
            continue;
        out += ".TP\n";
        // A rule without a short name holds zero here, and its tag starts with the long form.
        if (rule.shortName)
            out += Bold(std::string("-") + rule.shortName) + ", ";
        out += Bold(LongForm(rule));
        if (rule.takes() == Takes::Value)
            out += " " + Italic(ValuesOf(rule));
        // This line break ends the tag: .TP takes the one line after it as the tag and indents
        // what follows.
        out += "\n" + SafeLine(RoffText(rule.help));
        out += rule.convert && !rule.info ? " (convert only)" : !rule.convert && rule.info ? " (info only)" : "";
        out += "\n";
    }
    return out;
}

// The tag goes in untouched, so callers pass finished roff, such as ".B 0" or the result of
// Italic, and escape its parts themselves.
std::string Tagged(const std::string& tag, const std::string& text)
{
    return ".TP\n" + tag + "\n" + SafeLine(RoffText(text)) + "\n";
}

}   // namespace

std::string IsoDate(const std::string& releaseDate)
{
    unsigned day = 0, month = 0, year = 0;
    char end = 0;
    // The %c catches anything after the year: "5.3.2024" fills three fields and passes, while
    // "5.3.2024x" fills four and is refused.
    if (std::sscanf(releaseDate.c_str(), "%u.%u.%u%c", &day, &month, &year, &end) != 3 || day < 1 || day > 31 ||
        month < 1 || month > 12 || year < 1000 || year > 9999)
        return "";
    // With the year held to four digits the result is ten characters and the terminator: 5.3.2024
    // becomes 2024-03-05.
    char text[16];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u", year, month, day);
    return text;
}

std::string RoffText(const std::string& text)
{
    // Word by word, so that only words that are options get minus signs
    // and a hyphenated word keeps its hyphen.
    std::string out, word;
    // An empty word, as between two spaces, adds nothing.
    auto flush = [&] {
        out += word.starts_with("-") ? Minus(word) : word;
        word.clear();
    };
    for (char c : Escaped(text)) {
        // An opening bracket ends a word too, so that in "(--lim for" the option starts a word of
        // its own and comes out as (\-\-lim.
        if (c == ' ' || c == '(' || c == '\n') {
            flush();
            out += c;
        } else {
            word += c;
        }
    }
    // The last word has no separator after it, so it would be lost without this call.
    flush();
    return out;
}

std::string ManualPage(const std::string& version, const std::string& releaseDate)
{
    std::string page;
    // The footer's parts are short, so that at 80 columns none runs into another.
    page += ".TH TOLVANE 1 " + IsoDate(releaseDate) + " \"Tolvane " + version + "\" \"User Commands\"\n";
    // Unhyphenated and ragged right: option names and keywords stay whole.
    page += ".nh\n.ad l\n";
    // Tools that index manual pages split this line at \- into name and description, so it has to
    // keep this form.
    page += ".SH NAME\ntolvane \\- convert and inspect Photoshop (PSD) files through Tolvane.datatype\n";

    page += ".SH SYNOPSIS\n";
    std::vector<std::string> usage;
    for (const CommandEntry& command : Commands())
        for (const std::string& line : UsageLines(command.command))
            usage.push_back(line);
    for (const std::string& line : OtherUsageLines())
        usage.push_back(line);
    // Without .br the usage lines would be filled into one paragraph.
    for (const std::string& line : usage)
        page += ".B " + Minus(Escaped(line)) + "\n.br\n";

    page += ".SH DESCRIPTION\n";
    page += Paragraph("The command loads PSD files through the class library Tolvane.datatype, on its stand-in of "
                      "the platform, as an application on the platform would, and writes the picture it gets as "
                      "PNG, PPM, PGM or PAM, or shows what it got and what the file holds.");
    for (const CommandEntry& command : Commands()) {
        page += ".SS " + Bold(command.name) + "\n";
        page += SafeLine(RoffText(Description(command.command))) + "\n";
        Listing listing = CommandListing(command.command);
        std::string heading = listing.heading;
        // Capitalises by ASCII arithmetic, 'o' - 'a' + 'A' giving 'O', so the heading must not be
        // empty and must start with a lower-case letter.
        heading[0] = char(heading[0] - 'a' + 'A');
        page += ".SS " + heading + "\n" + Entries(listing.entries);
    }

    page += ".SH OPTIONS\n";
    page += Paragraph("Options may come before, between or after the inputs; \"--\" ends them. Short options may "
                      "be bundled (-qj4), a value joined to its option or given as the next argument (-j4, -j 4, "
                      "--jobs=4, --jobs 4), and a long option shortened to any beginning that names it alone "
                      "(--lim for --limit-pixels).");
    page += OptionEntries(OptionGroup::Everyday);
    page += ".SS Options for testing the class\n";
    page += SafeLine(RoffText("These change how the object is made. What they change shows in info; no pixel "
                              "of any output changes.")) +
        "\n";
    page += OptionEntries(OptionGroup::TestingTheClass);

    page += ".SH \"EXIT STATUS\"\n";
    page += Tagged(".B 0", "every file was converted or shown");
    page += Tagged(".B 1",
                   "a file failed (its reason is on standard error), an output could not be written, or "
                   "the command could not start (no datatypes descriptor)");
    page += Tagged(".B 2",
                   "the command line is wrong; the reason and the usage are on standard error (also "
                   "for a TOLVANE_ROW_LOOPS that names no row loops this processor runs)");
    page += Tagged(".B 128+N",
                   "ended by signal N (SIGINT, SIGTERM or SIGHUP) after listing the outputs already "
                   "written; no partial output is left");

    page += ".SH ENVIRONMENT\n";
    page += Tagged(".B TOLVANE_ENV",
                   "the environment folder that holds Datatypes/Tolvane.prefs, unless --env "
                   "names one");
    page += Tagged(".B TMPDIR", "where standard input is copied when it cannot be read in place (default /tmp)");
    page += Tagged(".B TERM",
                   "with several files, a progress line is kept on standard error when it is a "
                   "terminal and TERM is set and not dumb");
    page += Tagged(".B NO_COLOR", "when set and not empty, no progress line, whatever the terminal");
    page += Tagged(".B TOLVANE_ROW_LOOPS",
                   "scalar, vec16 or avx2: the decoding loops to use instead of the fastest this "
                   "processor runs, for testing; one it cannot run is refused");

    page += ".SH FILES\n";
    // The path is relative to the folder of the command, while the page shows it below PREFIX.
    // Each leading "../" is taken off, so "../../a/b" would become "a/b".
    std::string fromPrefix = kDataTypesFromBin;
    while (fromPrefix.starts_with("../"))
        fromPrefix.erase(0, 3);
    page += Tagged(Italic("PREFIX") + "/" + Escaped(fromPrefix) + "/" + Escaped(kDescriptorName),
                   "the datatypes descriptor by which files are known for PSD files, found from the command's own "
                   "folder PREFIX/bin, wherever it was installed; without it the command stops with exit status 1 "
                   "and names the path it looked at");
    page +=
        Tagged(Italic("ENV") + "/Datatypes/Tolvane.prefs", "the preferences, in the folder of --env or TOLVANE_ENV");

    page += ".SH EXAMPLES\n";
    const char* examples[][2] = {
        {"tolvane convert picture.psd picture.png", "one file"},
        {"tolvane convert -q -j4 -o pngs *.psd", "several into a folder, four at once, without status lines"},
        {"cat picture.psd | tolvane convert --format png - - >copy.png", "from standard input to standard output"},
        {"tolvane info --header --json *.psd", "what the files declare, as JSON, without loading them"},
    };
    // .RS and .RE have to stay paired, or the sections after this one would be indented as well.
    for (const auto& [line, what] : examples)
        page += ".PP\n" + SafeLine(RoffText(what)) + ":\n.RS\n.B " + Minus(Escaped(line)) + "\n.RE\n";

    page += ".SH VERSION\n" + SafeLine(RoffText(VersionText()));
    return page;
}

}   // namespace tool
