// Rewrites every relocation of a 32-bit big-endian ELF relocatable object
// that refers to a named symbol defined in the object into one against the
// symbol's section (its section symbol, the addend moved by the symbol's
// value), so that a strip can drop every name and the file still loads.
// usage: section_relocations INPUT OUTPUT
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kShtSymtab = 2;
constexpr uint32_t kShtRela = 4;
constexpr uint32_t kShtRel = 9;
constexpr uint8_t kSttSection = 3;
constexpr uint16_t kShnUndef = 0;
// Section indexes from here up are reserved, for absolute and common symbols among others, and
// name no entry of the section table.
constexpr uint16_t kShnLoReserve = 0xFF00;

using Bytes = std::vector<unsigned char>;

// Thrown by the parsing code and turned by main into a message and exit status 1.
struct Failure {
    std::string message;
};

// The position is 64-bit so that adding to an offset taken from a 32-bit field cannot wrap past
// the range check.
uint32_t Get32(const Bytes& b, uint64_t at)
{
    if (at + 4 > b.size())
        throw Failure{"the file ends inside a header or table"};
    return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}

uint16_t Get16(const Bytes& b, uint64_t at)
{
    if (at + 2 > b.size())
        throw Failure{"the file ends inside a header or table"};
    return static_cast<uint16_t>(b[at] << 8 | b[at + 1]);
}

// Has no range check of its own: Rewrite stores only into words that Get32 has already read.
void Put32(Bytes& b, uint64_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

// The field order must match the push_back in Rewrite, which fills the struct by position.
struct Section {
    uint32_t name, type, offset, size, link, info, entsize;
};

// Ends at the NUL, the end of the string table or the end of the file, whichever comes first. The
// result is used only in error messages.
std::string NameAt(const Bytes& b, const Section& strings, uint32_t at)
{
    std::string name;
    for (uint64_t i = uint64_t{strings.offset} + at;
         i < b.size() && i < uint64_t{strings.offset} + strings.size && b[i]; ++i)
        name += static_cast<char>(b[i]);
    return name;
}

// Returns how many relocations were moved onto section symbols.
unsigned Rewrite(Bytes& b)
{
    // 52 bytes is the size of the ELF32 header. Byte 4 is the class (1 for 32-bit), byte 5 the
    // byte order (2 for big-endian), and type 1 is a relocatable object. The magic is split in two
    // literals because the E of "ELF" would otherwise be read as another digit of the hex escape.
    if (b.size() < 52 ||
        std::memcmp(b.data(),
                    "\x7f"
                    "ELF",
                    4) != 0 ||
        b[4] != 1 || b[5] != 2 || Get16(b, 16) != 1)
        throw Failure{"not a 32-bit big-endian ELF relocatable object"};
    uint32_t shoff = Get32(b, 32);
    uint16_t shnum = Get16(b, 48);
    if (Get16(b, 46) != 40)
        throw Failure{"section headers of an unknown size"};
    std::vector<Section> sections;
    for (uint16_t i = 0; i < shnum; ++i) {
        // The ull suffix keeps the sum in 64 bits. With the table at 1000, header 3 starts at
        // 1120.
        uint64_t h = shoff + i * 40ull;
        sections.push_back({Get32(b, h), Get32(b, h + 4), Get32(b, h + 16), Get32(b, h + 20), Get32(b, h + 24),
                            Get32(b, h + 28), Get32(b, h + 36)});
    }

    unsigned moved = 0;
    for (const Section& rela : sections) {
        // REL entries keep the addend in the bytes being relocated, which this tool does not
        // touch. The throw abandons the whole file, including sections already rewritten in
        // memory.
        if (rela.type == kShtRel)
            throw Failure{"REL relocations have no addend to move"};
        if (rela.type != kShtRela)
            continue;
        if (rela.link >= sections.size() || sections[rela.link].type != kShtSymtab || rela.entsize != 12)
            throw Failure{"a relocation section without its symbol table"};
        const Section& symtab = sections[rela.link];
        if (symtab.entsize != 16 || symtab.link >= sections.size())
            throw Failure{"a symbol table of an unknown form"};
        const Section& strings = sections[symtab.link];
        // The section symbol of each section.
        std::vector<uint32_t> sectionSymbol(sections.size(), 0);
        // Symbol 0 is ELF's reserved null entry, so 0 in sectionSymbol can stand for "none". If a
        // section has several section symbols, the first is kept.
        for (uint32_t i = 1; i < symtab.size / 16; ++i) {
            uint64_t sym = symtab.offset + i * 16ull;
            uint16_t shndx = Get16(b, sym + 14);
            if ((b.at(sym + 12) & 0xF) == kSttSection && shndx < sections.size() && sectionSymbol[shndx] == 0)
                sectionSymbol[shndx] = i;
        }
        // Each RELA entry is three words: the offset at 0, the info at 4 and the addend at 8.
        for (uint64_t at = rela.offset; at + 12 <= uint64_t{rela.offset} + rela.size; at += 12) {
            uint32_t info = Get32(b, at + 4);
            // The upper 24 bits of the info word are the symbol index, the low 8 the relocation
            // type.
            uint32_t index = info >> 8;
            if (index == 0)
                continue;
            if (index >= symtab.size / 16)
                throw Failure{"a relocation against symbol " + std::to_string(index) + ", outside the table"};
            uint64_t sym = symtab.offset + index * 16ull;
            // Already against a section symbol, so a second run over the output moves nothing.
            if ((b.at(sym + 12) & 0xF) == kSttSection)
                continue;
            uint16_t shndx = Get16(b, sym + 14);
            std::string name = NameAt(b, strings, Get32(b, sym));
            if (shndx == kShnUndef || shndx >= kShnLoReserve || shndx >= sections.size())
                throw Failure{"a relocation against " + name + ", which is not in a section of the object"};
            if (sectionSymbol[shndx] == 0)
                throw Failure{"no section symbol for the section of " + name};
            // The type byte stays as it was: info 0x0A01 (symbol 10, type 1) with section symbol 3
            // becomes 0x0301.
            Put32(b, at + 4, sectionSymbol[shndx] << 8 | (info & 0xFF));
            // In a relocatable object a symbol's value is its offset within its section, so the
            // target address is unchanged: value 0x20 and addend 4 give 0x24. Unsigned wraparound
            // handles negative addends, as 0xFFFFFFFC + 0x20 gives 0x1C.
            Put32(b, at + 8, Get32(b, at + 8) + Get32(b, sym + 4));
            ++moved;
        }
    }
    return moved;
}

}   // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: section_relocations INPUT OUTPUT\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "section_relocations: cannot read %s\n", argv[1]);
        return 1;
    }
    // The extra parentheses keep this from being parsed as a function declaration.
    Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    try {
        unsigned moved = Rewrite(file);
        std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
        // Flushed explicitly so that a late write error is reported before the success line.
        if (!out.flush()) {
            std::fprintf(stderr, "section_relocations: cannot write %s\n", argv[2]);
            return 1;
        }
        std::printf("section_relocations: %u relocations moved onto section symbols\n", moved);
    } catch (const Failure& failure) {
        std::fprintf(stderr, "section_relocations: %s: %s\n", argv[1], failure.message.c_str());
        // Rewrite threw before the output was opened, so this removes what an earlier run may have
        // left, lest a stale object be taken for the new one.
        std::remove(argv[2]);
        return 1;
    } catch (const std::out_of_range&) {
        std::fprintf(stderr, "section_relocations: %s: a table outside the file\n", argv[1]);
        std::remove(argv[2]);
        return 1;
    }
    return 0;
}
