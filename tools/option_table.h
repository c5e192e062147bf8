// The command's options, one row each: the parser, the help, the manual page
// and the shell completion are all written from this table, so an option is
// one row and the words it is explained by are in one place.
#ifndef TOOLS_OPTION_TABLE_H
#define TOOLS_OPTION_TABLE_H

#include "tools/options.h"

#include <span>
#include <string>

namespace tool {

enum class Takes { Nothing, Value };

// Where the help and the manual page list an option. The second group
// changes how the object is made, which shows in `info`, never in a pixel.
enum class OptionGroup { Everyday, TestingTheClass };

// What a shell offers as the value.
enum class ValueKind {
    None,     // takes no value
    Choice,   // one of the words of `values`, split at '|'
    Folder,
    Free,   // anything: nothing is offered
};

// Sets what an option says; "" or why its value is bad.
using Setter = std::string (*)(Options& options, const std::string& value);

struct OptionRule {
    const char* name;   // the long form, without its dashes
    char shortName;     // 0 for none
    bool convert;       // allowed with convert
    bool info;          // allowed with info
    OptionGroup group;
    ValueKind kind;
    const char* values;   // the value as the help shows it; null: the formats' names
    const char* help;
    Setter set;                      // null for --help
    bool valueMayNameFile = false;   // a file is a fair value, not a forgotten one

    Takes takes() const { return kind == ValueKind::None ? Takes::Nothing : Takes::Value; }
};

std::span<const OptionRule> OptionRules();

// Whether text is the name of a file there, not a folder: a value that is one
// was more likely meant as an input.
bool NamesFile(const std::string& text);

// "--name", and "-x, --name" when it has a short form.
std::string LongForm(const OptionRule& rule);
std::string Forms(const OptionRule& rule);
// What the value looks like: "DIR", "png|ppm|pgm|pam".
std::string ValuesOf(const OptionRule& rule);
bool AllowedWith(const OptionRule& rule, Command command);

const char* CommandName(Command command);
// What each command is, for the help, the manual page and the completion.
struct CommandEntry {
    Command command;
    const char* name;
    const char* summary;   // a line
};
std::span<const CommandEntry> Commands();

}   // namespace tool

#endif
