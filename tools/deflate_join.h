// Whole raw deflate streams joined into one. A compressor of whole buffers
// (libdeflate) has no flush: each stream it makes ends in a final block.
// To go on with another stream after it, the last block's final flag is
// cleared and an empty stored block ends the stream on a byte boundary, as
// zlib's sync flush ends one. Finding the last block means walking the
// blocks, codes and all, since a block's end is known only by its codes.
#ifndef TOOLS_DEFLATE_JOIN_H
#define TOOLS_DEFLATE_JOIN_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tool {

struct DeflateEnd {
    std::size_t lastBlockBit = 0;   // where the final block's header starts
    std::size_t endBit = 0;         // the bit after the final block's end
};

// The end of the whole raw deflate stream in data; nothing when data is no
// whole stream (damaged, or cut before its final block ends).
std::optional<DeflateEnd> FindDeflateEnd(const std::uint8_t* data, std::size_t size);

// Makes the stream that starts at stream[from] and runs to its end one that
// another follows: false, and the stream as it was, when it is no whole stream.
bool LeaveDeflateOpen(std::vector<std::uint8_t>& stream, std::size_t from);

// The Adler-32 of two pieces joined, from each one's and the second's length.
std::uint32_t Adler32Joined(std::uint32_t first, std::uint32_t second, std::uint64_t secondLength);

}   // namespace tool

#endif
