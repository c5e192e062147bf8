/*
 * Walks a raw deflate stream without unpacking it, to learn at which bits its final block starts
 * and ends, and edits the stream there so that another can follow. FindDeflateEnd reads through
 * Bits, builds two Code tables for each compressed block and uses the decoded symbols only to know
 * how many bits to pass over. LeaveDeflateOpen changes the bytes by the two positions found.
 * Adler32Joined is separate arithmetic on checksums and touches no stream.
 */
#include "tools/deflate_join.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace tool {

namespace {

constexpr unsigned kMostBits = 15;   // the longest code deflate has

// The stream's bits, lowest first; reads past the end give zeros, and Past
// tells when a read went there.
class Bits {
public:
    Bits(const std::uint8_t* data, std::size_t size)
        : data_(data)
        , size_(size)
    {
    }
    // Up to 7 bits of the word are shifted away, which leaves at least 57, plenty for the 16 bits
    // at most asked for here. n must stay below 32 for the mask's shift.
    std::uint32_t Peek(unsigned n) const
    {
        std::size_t byte = at_ >> 3;
        std::uint64_t word = 0;
        if (byte + 8 <= size_) {
            std::memcpy(&word, data_ + byte, 8);
            if constexpr (std::endian::native == std::endian::big)
                word = __builtin_bswap64(word);
        } else {
            for (std::size_t i = 0; i < 8 && byte + i < size_; ++i)
                word |= std::uint64_t(data_[byte + i]) << (8 * i);
        }
        return std::uint32_t(word >> (at_ & 7)) & ((1u << n) - 1);
    }
    // Moves without a check, even beyond the end, so callers must ask Past before they trust what
    // they read.
    void Skip(std::size_t n) { at_ += n; }
    std::uint32_t Take(unsigned n)
    {
        std::uint32_t value = Peek(n);
        at_ += n;
        return value;
    }
    // Rounds up to a whole byte: 17 becomes 24, while 16 stays 16.
    void ToByte() { at_ = (at_ + 7) & ~std::size_t(7); }
    bool Past() const { return at_ > size_ * 8; }
    std::size_t at() const { return at_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// A canonical code: the codes of up to kFastBits bits looked up at once by
// the next bits (symbol << 4 | length, 0 for a longer code), the rare longer
// ones a bit at a time, by the count of codes of each length.
class Code {
public:
    // Refuses lengths that ask for too many codes, but accepts a code with gaps, which Decode
    // answers with -1. Each length must be at most 15. Everything is filled afresh, since one Code
    // serves block after block.
    bool Build(const std::uint8_t* lengths, unsigned count)
    {
        std::fill(std::begin(perLength_), std::end(perLength_), 0);
        for (unsigned s = 0; s < count; ++s)
            ++perLength_[lengths[s]];
        perLength_[0] = 0;
        unsigned offsets[kMostBits + 2] = {};
        int left = 1;
        for (unsigned length = 1; length <= kMostBits; ++length) {
            // left counts the codes still free at this length. Lengths 1, 2, 2 give 1, then 0, a
            // full code; three codes of length 1 give -1.
            left = (left << 1) - int(perLength_[length]);
            if (left < 0)
                return false;   // more codes than the lengths leave room for
            offsets[length + 1] = offsets[length] + perLength_[length];
        }
        symbols_.resize(count);
        // Sorts by length, then symbol: lengths {2, 1, 2} put symbols_ at {1, 0, 2}.
        for (unsigned s = 0; s < count; ++s)
            if (lengths[s])
                symbols_[offsets[lengths[s]]++] = std::uint16_t(s);
        // The fast table, by the codes in canonical order.
        std::fill(std::begin(fast_), std::end(fast_), 0);
        unsigned code = 0, start = 0;   // the first code of this length, and its symbol's place
        for (unsigned length = 1; length <= kFastBits; start += perLength_[length], ++length, code <<= 1)
            for (unsigned n = 0; n < perLength_[length]; ++n, ++code) {
                // Deflate sends a code's highest bit first, but Peek puts the first bit lowest, so
                // the index is the code reversed.
                unsigned reversed = 0;
                for (unsigned b = 0; b < length; ++b)
                    reversed |= ((code >> b) & 1) << (length - 1 - b);
                // The bits after the code can be anything, so every index with these low bits gets
                // the entry: a 3-bit code fills 128 of the 1024.
                for (unsigned i = reversed; i < (1u << kFastBits); i += 1u << length)
                    fast_[i] = std::uint16_t(symbols_[start + n] << 4 | length);
            }
        return true;
    }
    // The next symbol, or -1 where no code of this one begins.
    int Decode(Bits& bits) const
    {
        std::uint16_t entry = fast_[bits.Peek(kFastBits)];
        if (entry) {
            bits.Skip(entry & 15);
            return entry >> 4;
        }
        // Peek has not moved the position, so the walk starts at the code's first bit. first is
        // the lowest code of the current length and index its place in symbols_.
        int code = 0, first = 0, index = 0;
        for (unsigned length = 1; length <= kMostBits; ++length) {
            code |= int(bits.Take(1));
            int count = int(perLength_[length]);
            if (code - count < first)
                return symbols_[std::size_t(index + (code - first))];
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        return -1;
    }

private:
    static constexpr unsigned kFastBits = 10;
    unsigned perLength_[kMostBits + 1] = {};
    std::vector<std::uint16_t> symbols_;   // by length, then by symbol
    std::uint16_t fast_[1u << kFastBits] = {};
};

constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                             6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Literal symbols 286 and 287 and distances 30 and 31 only fill up the codes; FindDeflateEnd
// refuses them when they turn up.
bool FixedCodes(Code& literals, Code& distances)
{
    std::uint8_t lengths[288 + 32];
    std::memset(lengths, 8, 144);
    std::memset(lengths + 144, 9, 112);
    std::memset(lengths + 256, 7, 24);
    std::memset(lengths + 280, 8, 8);
    std::memset(lengths + 288, 5, 32);
    return literals.Build(lengths, 288) && distances.Build(lengths + 288, 32);
}

bool DynamicCodes(Bits& bits, Code& literals, Code& distances)
{
    static constexpr std::uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    // The three reads happen in the order written, which is their order in the stream.
    unsigned literalCount = bits.Take(5) + 257, distanceCount = bits.Take(5) + 1, lengthCount = bits.Take(4) + 4;
    std::uint8_t codeLengths[19] = {};
    for (unsigned i = 0; i < lengthCount; ++i)
        codeLengths[kOrder[i]] = std::uint8_t(bits.Take(3));
    Code lengthCode;
    if (literalCount > 286 || distanceCount > 30 || !lengthCode.Build(codeLengths, 19))
        return false;
    std::uint8_t lengths[286 + 30] = {};
    // Literal and distance lengths form one run, and a repeat may cross from the one into the
    // other.
    for (unsigned i = 0; i < literalCount + distanceCount;) {
        int symbol = lengthCode.Decode(bits);
        if (symbol < 0)
            return false;
        if (symbol < 16) {
            lengths[i++] = std::uint8_t(symbol);
            continue;
        }
        unsigned repeat = symbol == 16 ? 3 + bits.Take(2) : symbol == 17 ? 3 + bits.Take(3) : 11 + bits.Take(7);
        // Checked before writing: symbol 16 needs a length before it, and no repeat may run over
        // the counts.
        if ((symbol == 16 && i == 0) || i + repeat > literalCount + distanceCount)
            return false;
        std::uint8_t value = symbol == 16 ? lengths[i - 1] : 0;
        for (unsigned k = 0; k < repeat; ++k)
            lengths[i++] = value;
    }
    return !bits.Past() && literals.Build(lengths, literalCount) &&
        distances.Build(lengths + literalCount, distanceCount);
}

}   // namespace

std::optional<DeflateEnd> FindDeflateEnd(const std::uint8_t* data, std::size_t size)
{
    Bits bits(data, size);
    Code literals, distances;
    for (;;) {
        // Kept before the header is read, as it is the position to return if this block proves
        // final.
        std::size_t header = bits.at();
        bool final = bits.Take(1) != 0;
        unsigned type = bits.Take(2);
        if (type == 0) {
            bits.ToByte();
            unsigned length = bits.Take(16), complement = bits.Take(16);
            if ((length ^ 0xFFFF) != complement)
                return std::nullopt;
            // The bytes are passed over unread; a length that reaches beyond the data is caught by
            // the Past check after the block.
            bits.Skip(std::size_t(length) * 8);
        } else {
            if (type == 3 || !(type == 1 ? FixedCodes(literals, distances) : DynamicCodes(bits, literals, distances)))
                return std::nullopt;
            for (;;) {
                int symbol = literals.Decode(bits);
                if (symbol < 256) {
                    // Past the end the bits read as zeros, which may decode as literals without
                    // end, so this check also stops the loop.
                    if (symbol < 0 || bits.Past())
                        return std::nullopt;
                    continue;
                }
                if (symbol == 256)
                    break;
                if (symbol - 257 >= 29)
                    return std::nullopt;
                // The order is the stream's: the length's extra bits, the distance code, then its
                // own extra bits.
                bits.Skip(kLengthExtra[symbol - 257]);
                int distance = distances.Decode(bits);
                if (distance < 0 || distance >= 30)
                    return std::nullopt;
                bits.Skip(kDistanceExtra[distance]);
                if (bits.Past())
                    return std::nullopt;
            }
        }
        if (bits.Past())
            return std::nullopt;
        if (final)
            return DeflateEnd{header, bits.at()};
    }
}

bool LeaveDeflateOpen(std::vector<std::uint8_t>& stream, std::size_t from)
{
    std::optional<DeflateEnd> end = FindDeflateEnd(stream.data() + from, stream.size() - from);
    if (!end)
        return false;
    // The final flag is the header's first bit. For lastBlockBit 19 that is bit 3 of byte 2.
    stream[from + end->lastBlockBit / 8] &= std::uint8_t(~(1u << (end->lastBlockBit % 8)));
    stream.resize(from + (end->endBit + 7) / 8);
    unsigned used = unsigned(end->endBit % 8);   // bits of the last byte the stream takes, 0 for all
    // Clears the padding so that it can serve as header bits. With endBit 21, used is 5 and bits 5
    // to 7 hold the whole header.
    if (used)
        stream.back() &= std::uint8_t((1u << used) - 1);
    // The stored block's three header bits (not final, stored) are zeros:
    // in the last byte's free bits where three are free, else in a byte more.
    if (used == 0 || used > 5)
        stream.push_back(0);
    // The stored block's length 0 and its complement 0xFFFF, low byte first.
    for (std::uint8_t b : {0x00, 0x00, 0xFF, 0xFF})
        stream.push_back(b);
    return true;
}

std::uint32_t Adler32Joined(std::uint32_t first, std::uint32_t second, std::uint64_t secondLength)
{
    constexpr std::uint32_t kBase = 65521;
    std::uint32_t remainder = std::uint32_t(secondLength % kBase);
    std::uint32_t sum1 = first & 0xFFFF;
    std::uint32_t sum2 = std::uint32_t((std::uint64_t(remainder) * sum1) % kBase);
    // Both sums of the second piece began at 1 and 0, not at the first's, so one 1 is taken off
    // here and remainder below. Adding kBase keeps the unsigned values from going under zero.
    sum1 += (second & 0xFFFF) + kBase - 1;
    sum2 += (first >> 16) + (second >> 16) + kBase - remainder;
    if (sum1 >= kBase)
        sum1 -= kBase;
    if (sum1 >= kBase)
        sum1 -= kBase;
    // sum2 is below 4 * kBase here, so taking off 2 * kBase and then kBase is enough.
    if (sum2 >= 2 * kBase)
        sum2 -= 2 * kBase;
    if (sum2 >= kBase)
        sum2 -= kBase;
    return sum1 | sum2 << 16;
}

}   // namespace tool
