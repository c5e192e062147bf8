// The corpus's table of what each file gives, expected.tsv: one reader for
// every suite that walks the corpus.
#ifndef TESTS_SUPPORT_CORPUS_H
#define TESTS_SUPPORT_CORPUS_H

#include "platform/types.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// One line: a file of the corpus and what loading it gives.
struct CorpusExpectation {
    std::string name;
    bool accept = false;
    // An accepted file: its picture, and the rows sent before the data ran out.
    uint32_t width = 0, height = 0, colors = 0, rows = 0;
    std::string format;                    // "RGB", "LUT8" or "GREY8" as written
    ULONG pixelFormat = 0;                 // the same as a PBPAFMT_ number
    std::optional<uint32_t> transparent;   // the transparent colour, if any
    // A rejected file: the error number of the load.
    LONG error = 0;

    // The expected picture's file name under expected/, as a PPM.
    std::string ppmName() const;
};

// The whole table; throws std::runtime_error on a line it cannot read, so
// that a damaged table fails the suites rather than thinning them.
std::vector<CorpusExpectation> ReadCorpusExpectations();

}   // namespace testing_support

#endif
