/*
 * Builds small PSD files from a plan and predicts what a load gives when the bytes stop at a given
 * offset. MakeFixture keeps the plan and the writer's layout beside the bytes, and ExpectAfterEnd
 * works from those two alone, without decoding. Its checks run in file order, so the first part
 * cut short decides the result.
 */
#include "fixtures.h"

#include "decode/decode.h"
#include "platform/datatypes.h"

namespace hardening {

Fixture MakeFixture(const std::string& name, uint16_t mode, uint16_t depth, uint16_t compression, uint32_t width,
                    uint32_t height, uint16_t channels)
{
    Fixture fixture;
    fixture.name = name;
    fixture.plan.mode = mode;
    fixture.plan.depth = depth;
    fixture.plan.compression = compression;
    fixture.plan.width = width;
    fixture.plan.height = height;
    fixture.plan.channels = channels;
    fixture.bytes = psd::BuildPsd(fixture.plan, &fixture.layout);
    return fixture;
}

namespace {

constexpr std::size_t kHeaderSize = 26;
constexpr std::size_t kPaletteSize = 768;

// Stored rows of channel `channel` that lie wholly before `end`, from row 0.
std::size_t WholeRows(const Fixture& fixture, uint32_t channel, std::size_t end)
{
    const std::vector<std::size_t>& offsets = fixture.layout.rowOffsets;
    std::size_t height = fixture.plan.height;
    std::size_t rows = 0;
    for (std::size_t row = 0; row < height; ++row) {
        std::size_t index = channel * height + row;
        // A row ends where the next stored row starts, across channels too; the very last has no
        // successor and ends with the file. With 3 channels of 6 rows, index 17 takes the file
        // size.
        std::size_t rowEnd = index + 1 < offsets.size() ? offsets[index + 1] : fixture.layout.size;
        if (rowEnd > end)
            break;
        ++rows;
    }
    return rows;
}

}   // namespace

Expectation ExpectAfterEnd(const Fixture& fixture, std::size_t end, bool signatureRead)
{
    const psd::PsdPlan& plan = fixture.plan;
    const psd::PsdLayout& layout = fixture.layout;
    if (end >= layout.size)
        return {true, 0, plan.height};
    if (end < 6 && !signatureRead)   // the descriptor's mask: "8BPS" and the version word
        return {false, DTERROR_UNKNOWN_DATATYPE, 0};
    if (end < kHeaderSize)
        return {false, DTERROR_UNKNOWN_COMPRESSION, 0};
    if (plan.mode == psd::kIndexed && end < layout.colorModeOffset + 4 + kPaletteSize)
        return {false, DTERROR_UNKNOWN_COMPRESSION, 0};
    if (plan.compression == psd::kPackBits) {
        if (end < layout.compressionOffset + 2)
            return {true, 0, 0};   // the word reads as 0: raw rows, none of which is there
        // The row-length table must be whole, entries of alpha channels included.
        if (end < layout.rowDataOffset)
            return {false, DTERROR_UNKNOWN_COMPRESSION, 0};
    }
    // Channels past these are alpha, so a cut among their rows still leaves the whole picture.
    const uint32_t used = FindModeFacts(plan.mode)->pixelStride;
    for (uint32_t channel = 0; channel + 1 < used; ++channel) {
        if (WholeRows(fixture, channel, end) < plan.height)
            return {true, 0, 0};
    }
    std::size_t rows = WholeRows(fixture, used - 1, end);
    // With 6 rows and strips of 4, 5 whole rows give 4, 3 give 0, and all 6 count because the
    // short last strip is complete.
    return {true, 0, rows == plan.height ? rows : rows / STRIP_ROWS * STRIP_ROWS};
}

}   // namespace hardening
