// The corpora of PSD files with their table of what each file gives,
// expected.tsv, and the pictures under expected/: one reader for every suite
// that walks them.
//
// Two corpora, read the same way: the project's own, written by the fixture
// writer during the build (always there), and the shared one of real files
// written by other programs, at TOLVANE_CORPUS_DIR, which only some clones
// have beside them; suites skip it where it is absent.
#ifndef TESTS_SUPPORT_CORPUS_H
#define TESTS_SUPPORT_CORPUS_H

#include "platform/types.h"

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct Corpus {
    std::string name;   // "OwnCorpus" or "SharedCorpus", as test names carry it
    std::string dir;
    bool optional;          // absent: skipped, not failed
    std::string variable;   // what sets dir

    bool present() const;   // dir/expected.tsv exists
    std::string path(const std::string& file) const;
    // The one line a suite skips with when the corpus is absent.
    std::string missingMessage() const;
};

// Skips the running test with that line where an optional corpus is absent.
#define SKIP_IF_CORPUS_ABSENT(corpus)             \
    if (!(corpus).present() && (corpus).optional) \
    GTEST_SKIP() << (corpus).missingMessage()

const Corpus& OwnCorpus();
// At TOLVANE_CORPUS_DIR, as configured.
const Corpus& SharedCorpus();

// One line: a file of a corpus and what loading it gives.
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

    const Corpus* corpus = nullptr;
    // A stand-in row of CorpusCases: the corpus is absent (skip) or its table
    // could not be read (fail with the reason).
    bool absent = false;
    std::string problem;

    std::string path() const;      // the file
    std::string ppmPath() const;   // the expected picture, a PPM under expected/
};

// As test names' parameters show them: the corpus and the file.
void PrintTo(const Corpus& corpus, std::ostream* out);
void PrintTo(const CorpusExpectation& row, std::ostream* out);

// The corpus's table; throws std::runtime_error when it cannot be read or on
// a line it cannot read, so that a damaged table fails the suites rather than
// thinning them.
std::vector<CorpusExpectation> ReadCorpusExpectations(const Corpus& corpus);

// The table as the rows of a parameterised suite, which must not throw while
// tests are listed: an absent corpus or an unreadable table gives one
// stand-in row instead, which the suite skips or fails.
std::vector<CorpusExpectation> CorpusCases(const Corpus& corpus);

// The line of expected.tsv for a row (the column names first).
extern const char kCorpusColumns[];
std::string CorpusLine(const CorpusExpectation& row);

}   // namespace testing_support

#endif
