/*
 * Builds a bash completion script as one string, from the tables of commands and options, so that
 * what they hold reaches the script without a second list here. The text follows the order in
 * which bash runs it: find the command already typed, offer commands while there is none, then
 * files after a "--", then values for the option before the cursor, then option names, and last
 * the inputs. A step that applies returns, so the order of the pieces decides what is offered.
 */
#include "tools/completion.h"

#include "tools/option_table.h"

#include <algorithm>
#include <vector>

namespace tool {

namespace {

// compgen -W wants its words parted by spaces, so "a|b" becomes "a b".
std::string Words(std::string choice)
{
    for (char& c : choice)
        if (c == '|')
            c = ' ';
    return choice;
}

// The case patterns of an option: "-o|--output-dir".
std::string Patterns(const OptionRule& rule)
{
    // The '|' also parts the patterns of a bash case, so the result can stand there as it is.
    return (rule.shortName ? std::string("-") + rule.shortName + "|" : std::string()) + LongForm(rule);
}

std::string OptionsOf(Command command)
{
    std::string words;
    for (const OptionRule& rule : OptionRules())
        if (AllowedWith(rule, command))
            words += (words.empty() ? "" : " ") + LongForm(rule);
    return words;
}

}   // namespace

std::string BashCompletion()
{
    std::string commands;
    for (const CommandEntry& command : Commands())
        commands += (commands.empty() ? "" : " ") + std::string(command.name);

    // With the cursor right after the '=', cur is the '=' itself and prev is already the option.
    // Once a value is begun, as in --name=va, prev is the '=' and the option stands two words
    // back.
    std::string script = "# bash completion for tolvane, written from the command's own table of options\n"
                         "_tolvane()\n"
                         "{\n"
                         "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} command= ended= i\n"
                         "    # --name=value: bash splits at the '='.\n"
                         "    if [[ $cur == = ]]; then\n"
                         "        cur=\n"
                         "    elif [[ $prev == = && $COMP_CWORD -ge 2 ]]; then\n"
                         "        prev=${COMP_WORDS[COMP_CWORD-2]}\n"
                         "    fi\n"
                         "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
                         "        if [[ -z $command ]]; then\n"
                         "            [[ ${COMP_WORDS[i]} != -* ]] && command=${COMP_WORDS[i]}\n"
                         "        elif [[ ${COMP_WORDS[i]} == -- ]]; then\n"
                         "            ended=1\n"
                         "        fi\n"
                         "    done\n"
                         "    case $command in\n"
                         "    '')\n"
                         "        COMPREPLY=($(compgen -W \"" +
        commands +
        " help --help --version\" -- \"$cur\"))\n"
        "        return ;;\n"
        "    help)\n"
        "        [[ $COMP_CWORD -eq 2 ]] && COMPREPLY=($(compgen -W \"" +
        commands +
        "\" -- \"$cur\"))\n"
        "        return ;;\n";
    // The empty branches let a known command go on past the esac. They must come before the "*"
    // branch, as case takes the first match.
    for (const CommandEntry& command : Commands())
        script += "    " + std::string(command.name) + ") ;;\n";
    script += "    *) return ;;\n"
              "    esac\n"
              "    if [[ -n $ended ]]; then\n"
              "        COMPREPLY=($(compgen -f -- \"$cur\"))\n"
              "        return\n"
              "    fi\n"
              "    case $prev in\n";
    // One branch for the options whose values are offered alike.
    std::vector<std::pair<std::string, std::string>> branches;   // patterns, what is offered
    for (const OptionRule& rule : OptionRules()) {
        std::string offer = rule.kind == ValueKind::Choice ?
            "compgen -W \"" + Words(ValuesOf(rule)) + "\" -- \"$cur\"" :
            rule.kind == ValueKind::Folder ? "compgen -d -- \"$cur\"" :
                                             "";
        // A branch here would return and leave the word after a plain switch without any offer.
        if (rule.kind == ValueKind::None)
            continue;
        auto same = std::find_if(branches.begin(), branches.end(), [&](const auto& b) { return b.second == offer; });
        if (same == branches.end())
            branches.emplace_back(Patterns(rule), offer);
        else
            same->first += "|" + Patterns(rule);
    }
    // An empty offer still gets a branch, with COMPREPLY=(), so that inputs are not offered as
    // that option's value.
    for (const auto& [patterns, offer] : branches)
        script += "    " + patterns + ")\n        COMPREPLY=(" + (offer.empty() ? "" : "$(" + offer + ")") +
            ")\n        return ;;\n";
    script += "    esac\n"
              "    if [[ $cur == -* ]]; then\n"
              "        case $command in\n";
    for (const CommandEntry& command : Commands())
        script += "        " + std::string(command.name) + ") COMPREPLY=($(compgen -W \"" + OptionsOf(command.command) +
            "\" -- \"$cur\")) ;;\n";
    // -X with '!' drops the names that do not match, folders among them, so compgen -d adds those
    // again.
    script += "        esac\n"
              "        return\n"
              "    fi\n"
              "    # The inputs: PSD files, and folders on the way to them.\n"
              "    COMPREPLY=($(compgen -f -X '!*.[pP][sS][dD]' -- \"$cur\") $(compgen -d -- \"$cur\"))\n"
              "}\n"
              "complete -o filenames -F _tolvane tolvane\n";
    return script;
}

}   // namespace tool
