// Small fixtures of every mode, and what a load of each makes of it when the
// file ends (or a read fails for good) at a given offset.
#ifndef TESTS_HARDENING_FIXTURES_H
#define TESTS_HARDENING_FIXTURES_H

#include "platform/vectors.h"
#include "support/psd_writer.h"

#include <cstddef>
#include <string>
#include <vector>

namespace hardening {

struct Fixture {
    std::string name;
    psd::PsdPlan plan;
    psd::Bytes bytes;
    psd::PsdLayout layout;
};

// channels: 0 for the mode's own; more for alpha channels after them.
Fixture MakeFixture(const std::string& name, uint16_t mode, uint16_t depth, uint16_t compression, uint32_t width,
                    uint32_t height, uint16_t channels = 0);

struct Expectation {
    bool loaded = false;
    LONG error = 0;         // when not loaded
    std::size_t rows = 0;   // when loaded
};

// The load of a fixture whose bytes stop at `end`: the header parser rejects
// what it needs and does not get (2006), a reader past the end reads zeros
// (so a cut compression word means raw data), and the decoder sends the
// whole strips of 4 rows it could read (for RGB and CMYK only once every
// channel before the last is whole). A cut inside the signature and version
// word is datatypes' 2000, unless `signatureRead` says datatypes already had it.
Expectation ExpectAfterEnd(const Fixture& fixture, std::size_t end, bool signatureRead = false);

}   // namespace hardening

#endif
