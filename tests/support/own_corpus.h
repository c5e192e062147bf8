// The project's own corpus: a small PSD file for every kind of the class's
// table (decode/psd_kinds.h) and for the kinds beside them that it refuses,
// both lists made from that table, and files of the shapes real ones take;
// written by the fixture writer, with the table and pictures the shared
// corpus has (corpus.h), worked out from the values the writer put in, not
// by decoding.
#ifndef TESTS_SUPPORT_OWN_CORPUS_H
#define TESTS_SUPPORT_OWN_CORPUS_H

#include "corpus.h"
#include "psd_writer.h"

#include <string>
#include <vector>

namespace testing_support {

// The colour profile's size in rgb8_packbits_layers.psd.
constexpr uint32_t kOwnProfileSize = 560;

struct OwnCorpusFile {
    std::string name;
    psd::PsdPlan plan;
    LONG error = 0;   // the error a refused kind gives; 0: accepted
};

std::vector<OwnCorpusFile> OwnCorpusFiles();

// What loading the file gives, from its plan: the table's row and, for an
// accepted file, the picture (RGB, rows not delivered zero).
CorpusExpectation OwnCorpusExpectation(const OwnCorpusFile& file);
psd::Bytes OwnCorpusPicture(const OwnCorpusFile& file, const CorpusExpectation& row);

// Writes DIR/NAME.psd for every file, DIR/expected.tsv and DIR/expected/NAME.ppm.
void WriteOwnCorpus(const std::string& dir);

}   // namespace testing_support

#endif
