// The relocation rewrite that lets the shipped object lose its names, held
// against its own input: the linked object, the rewrite's input, the debug
// file it writes and the shipped file, each relocated at the same addresses,
// must give the same bytes in every section. The object check compares only
// the last two, which are both the rewrite's outputs.
#include "host/loader/loader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#ifdef TOLVANE_LIBRARY_OBJECT_FILE
namespace {

using Bytes = std::vector<unsigned char>;

Bytes ReadFile(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

uint32_t AlignUp(uint64_t at, uint32_t align)
{
    return static_cast<uint32_t>((at + align - 1) / align * align);
}

// Sections one after another from `first`, `gap` bytes apart.
host::loader::Placement InOrder(uint32_t first, uint32_t gap)
{
    auto next = std::make_shared<uint64_t>(first);
    return [next, gap](const std::string&, uint32_t size, uint32_t align) {
        uint32_t at = AlignUp(*next, align);
        *next = uint64_t{at} + size + gap;
        return at;
    };
}

// Each section across a 0x8000 boundary of its own 64 KiB, so that the low
// halves of the addresses in it run both sides of 0x8000, where the adjusted
// high half of an address and its plain high half part.
host::loader::Placement AcrossLowHalves(uint32_t first)
{
    auto next = std::make_shared<uint32_t>(first);
    return [next](const std::string&, uint32_t size, uint32_t align) {
        uint32_t at = AlignUp(*next + 0x8000u - size / 2, align);
        *next += (size / 0x10000u + 2) * 0x10000u;
        return at;
    };
}

// Higher sections first: code above its data.
host::loader::Placement Reversed(uint32_t top)
{
    auto next = std::make_shared<uint32_t>(top);
    return [next](const std::string&, uint32_t size, uint32_t align) {
        *next = (*next - size) / align * align - 0x100000u;
        return *next;
    };
}

struct PlacementCase {
    const char* name;
    host::loader::Placement (*make)();
};

const PlacementCase kPlacements[] = {
    {"packed from 64 KiB", [] { return InOrder(0x10000, 0); }},
    {"low halves across 0x8000", [] { return AcrossLowHalves(0x12340000); }},
    {"near the top of the address space", [] { return InOrder(0xFFFE0000u, 16); }},
    {"sections far apart", [] { return InOrder(0x00100000, 0x3FF01234); }},
    {"sections in reverse order", [] { return Reversed(0xC0000000u); }},
};

struct ObjectFile {
    const char* name;
    const char* path;
};

const ObjectFile kFiles[] = {
    {"the linked object", TOLVANE_LINKED_OBJECT_FILE},
    {"the rewrite's input", TOLVANE_LOCALIZED_OBJECT_FILE},
    {"the debug file", TOLVANE_DEBUG_OBJECT_FILE},
    {"the shipped file", TOLVANE_LIBRARY_OBJECT_FILE},
};

TEST(SectionRelocations, EveryFileOfTheObjectRelocatesToTheSameBytesAtEveryPlacement)
{
    std::vector<host::loader::PlacedImage> first;   // the linked object's, a placement each
    for (const PlacementCase& placement : kPlacements) {
        SCOPED_TRACE(placement.name);
        host::loader::PlacedImage reference;
        for (const ObjectFile& file : kFiles) {
            SCOPED_TRACE(file.name);
            Bytes bytes = ReadFile(file.path);
            ASSERT_FALSE(bytes.empty()) << file.path;
            host::loader::PlacedImage image = host::loader::RelocateAt(bytes, placement.make());
            ASSERT_EQ(image.error, "");
            if (reference.sections.empty()) {
                reference = image;
                continue;
            }
            ASSERT_EQ(image.sections.size(), reference.sections.size());
            for (std::size_t i = 0; i < image.sections.size(); ++i) {
                const host::loader::PlacedSection& got = image.sections[i];
                const host::loader::PlacedSection& want = reference.sections[i];
                EXPECT_EQ(got.name, want.name);
                EXPECT_EQ(got.address, want.address) << got.name;
                ASSERT_EQ(got.bytes.size(), want.bytes.size()) << got.name;
                std::size_t differ = 0;
                while (differ < got.bytes.size() && got.bytes[differ] == want.bytes[differ])
                    ++differ;
                EXPECT_EQ(differ, got.bytes.size()) << got.name << " differs first at offset " << differ;
            }
        }
        first.push_back(reference);
    }
    // The comparison means something only where the relocations moved bytes:
    // the code and the tables differ between any two placements.
    for (std::size_t p = 1; p < first.size(); ++p) {
        SCOPED_TRACE(kPlacements[p].name);
        for (const char* section : {".text", ".rodata"}) {
            const host::loader::PlacedSection* a = nullptr;
            const host::loader::PlacedSection* b = nullptr;
            for (const auto& s : first[0].sections)
                a = s.name == section ? &s : a;
            for (const auto& s : first[p].sections)
                b = s.name == section ? &s : b;
            ASSERT_TRUE(a != nullptr && b != nullptr) << section;
            EXPECT_NE(a->bytes, b->bytes) << section;
        }
    }
}

}   // namespace
#endif
