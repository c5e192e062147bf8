// The row loops' form for this process, from TOLVANE_ROW_LOOPS (scalar,
// vec16, avx2: what a build has), read where a process starts the stand-in
// with the system: the system itself reads no environment.
#ifndef HARNESS_ROW_LOOPS_CHOICE_H
#define HARNESS_ROW_LOOPS_CHOICE_H

#include <string>

namespace harness {

// The named form, or the fastest that the CPU runs where the variable is
// unset or empty: "" when taken, else why not (a form this build lacks, or
// one the CPU cannot run: never replaced by another).
std::string UseRowLoopsFromEnvironment();

}   // namespace harness

#endif
