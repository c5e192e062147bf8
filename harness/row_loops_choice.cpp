/*
 * Asks for the row loops named in the environment and turns a refusal into a message, listing the
 * forms of this build when the name is unknown.
 */
#include "harness/row_loops_choice.h"

#include "decode/row_loops/row_loops.h"

#include <cstdlib>

namespace harness {

std::string UseRowLoopsFromEnvironment()
{
    const char* name = std::getenv("TOLVANE_ROW_LOOPS");
    switch (UseRowLoops(name)) {
    case ROW_LOOPS_CHOSEN:
        return "";
    case ROW_LOOPS_NOT_ON_THIS_CPU:
        return std::string("TOLVANE_ROW_LOOPS=") + name + ": this CPU cannot run those row loops";
    case ROW_LOOPS_UNKNOWN:
        break;
    }
    std::string known;
    // The separator goes before each name but the first, so none trails.
    for (ULONG i = 0; i < RowLoopsCount(); i++)
        known += std::string(known.empty() ? "" : ", ") + RowLoopsAt(i)->name;
    return std::string("TOLVANE_ROW_LOOPS=") + name + ": no such row loops (this build has " + known + ")";
}

}   // namespace harness
