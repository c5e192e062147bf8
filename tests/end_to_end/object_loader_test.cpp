// The stand-in's loader on the built library object file: the object as
// built loads with the relocation types the build emits and its resident tag
// found; a small assembled object makes it apply the types the compiler may
// not emit; a file that the platform could not load is refused with the
// reason.
#include "host/host.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#ifdef TOLVANE_LIBRARY_OBJECT_FILE
namespace {

using Bytes = std::vector<unsigned char>;

Bytes ReadObject(const char* path = TOLVANE_LIBRARY_OBJECT_FILE)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

uint32_t Get32(const Bytes& b, std::size_t at)
{
    return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}

uint16_t Get16(const Bytes& b, std::size_t at)
{
    return static_cast<uint16_t>(b[at] << 8 | b[at + 1]);
}

// The file offset and size of the named section.
struct Where {
    uint32_t offset = 0, size = 0, link = 0;
};

Where SectionNamed(const Bytes& b, const std::string& name)
{
    uint32_t shoff = Get32(b, 32);
    uint16_t shnum = Get16(b, 48), shstrndx = Get16(b, 50);
    uint32_t names = Get32(b, shoff + shstrndx * 40u + 16);
    for (uint16_t i = 0; i < shnum; ++i) {
        std::size_t h = shoff + i * 40u;
        if (name == reinterpret_cast<const char*>(&b[names + Get32(b, h)]))
            return {Get32(b, h + 16), Get32(b, h + 20), Get32(b, h + 24)};
    }
    ADD_FAILURE() << "no section " << name;
    return {};
}

// The file offsets of a symbol's entry in .symtab, of its name, and of the
// value it names.
std::size_t NameOf(const Bytes& b, std::size_t symbol)
{
    uint32_t shoff = Get32(b, 32);
    return Get32(b, shoff + SectionNamed(b, ".symtab").link * 40u + 16) + Get32(b, symbol);
}

std::size_t SymbolNamed(const Bytes& b, const std::string& name)
{
    Where symtab = SectionNamed(b, ".symtab");
    for (uint32_t at = 16; at + 16 <= symtab.size; at += 16) {
        if (name == reinterpret_cast<const char*>(&b[NameOf(b, symtab.offset + at)]))
            return symtab.offset + at;
    }
    ADD_FAILURE() << "no symbol " << name;
    return 0;
}

std::size_t ValueOf(const Bytes& b, std::size_t symbol)
{
    uint32_t shoff = Get32(b, 32);
    return Get32(b, shoff + Get16(b, symbol + 14) * 40u + 16) + Get32(b, symbol + 4);
}

struct RefusalCase {
    const char* name;
    std::function<void(Bytes&)> change;
    const char* error;   // a part of the message
};

class ObjectLoader : public ::testing::Test {
protected:
    host::Platform platform;
    Bytes object = ReadObject();
};

TEST_F(ObjectLoader, TheBuiltObjectLoadsWithItsRelocationsAndResidentTag)
{
    ASSERT_GT(object.size(), 1000u);
    host::LoadedObject loaded = host::LoadObject(object);
    ASSERT_EQ(loaded.error, "");
    // A type the loader does not apply would have refused the file above.
    // Which others occur is the compiler's choice (a switch made a jump table
    // of R_PPC_REL32 entries); these four any build of the class has: calls,
    // addresses of data in code, and the tag's pointers.
    for (const char* type : {"R_PPC_ADDR16_HA (6)", "R_PPC_ADDR16_LO (4)", "R_PPC_ADDR32 (1)", "R_PPC_REL24 (10)"})
        EXPECT_EQ(loaded.relocationTypes.count(type), 1u) << type;
    const struct Resident* resident = loaded.resident;
    ASSERT_NE(resident, nullptr);
    const auto* begin = static_cast<const unsigned char*>(loaded.imageBegin);
    const auto* tag = reinterpret_cast<const unsigned char*>(resident);
    EXPECT_TRUE(tag >= begin && tag + sizeof(struct Resident) <= begin + loaded.imageSize);
    EXPECT_EQ(resident->rt_MatchWord, RTC_MATCHWORD);
    EXPECT_EQ(resident->rt_MatchTag, resident);
    EXPECT_STREQ(resident->rt_Name, "Tolvane.datatype");
    // The tables it points at were relocated into the image too.
    const auto* init = static_cast<const unsigned char*>(resident->rt_Init);
    EXPECT_TRUE(init >= begin && init < begin + loaded.imageSize);
    const auto* table = static_cast<APTR const*>(resident->rt_Init);
    const auto* vectors = static_cast<const ULONG*>(table[1]);
    EXPECT_EQ(vectors[0], FUNCARRAY_32BIT_NATIVE);
    EXPECT_EQ(vectors[6], FUNCARRAY_END);
}

// Words of loaded memory, big-endian whatever the host.
uint32_t Loaded32(const unsigned char* p)
{
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

uint16_t Loaded16(const unsigned char* p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// The assembled fixture's words, at their offsets from its resident tag,
// each relocated against a target in its other section.
TEST_F(ObjectLoader, TheRelocationsTheCompilerMayNotEmitArePatched)
{
    host::LoadedObject loaded = host::LoadObject(ReadObject(TOLVANE_RELOCATIONS_OBJECT_FILE));
    ASSERT_EQ(loaded.error, "");
    for (const char* type : {"R_PPC_REL32 (26)", "R_PPC_UADDR32 (24)", "R_PPC_ADDR16_HI (5)"})
        EXPECT_EQ(loaded.relocationTypes.count(type), 1u) << type;
    const auto* tag = reinterpret_cast<const unsigned char*>(loaded.resident);
    ASSERT_NE(tag, nullptr);
    const auto* begin = static_cast<const unsigned char*>(loaded.imageBegin);
    const uint32_t target = Loaded32(tag + 8);
    const auto* targetBytes = reinterpret_cast<const unsigned char*>(static_cast<uintptr_t>(target));
    ASSERT_TRUE(targetBytes >= begin && targetBytes + 4 <= begin + loaded.imageSize);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(targetBytes), 4), "TARG");
    const auto place = [tag](std::size_t at) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(tag + at)); };
    EXPECT_EQ(Loaded32(tag + 12), target + 8 - place(12));
    EXPECT_EQ(Loaded32(tag + 17), target + 12);
    // One of the two has a low half of 0x8000 or more, where the high half
    // and the adjusted high half differ.
    EXPECT_EQ(Loaded16(tag + 24), (target + 0x10000) >> 16);
    EXPECT_EQ(Loaded16(tag + 26), (target + 0x18000) >> 16);
}

TEST_F(ObjectLoader, AFileThePlatformCouldNotLoadIsRefusedWithTheReason)
{
    const RefusalCase cases[] = {
        {"a relocation of a type the build does not emit",
         [](Bytes& b) { b[SectionNamed(b, ".rela.text").offset + 7] = 7; }, "R_PPC_ADDR14 (7)"},
        {"a symbol from outside",
         [](Bytes& b) {
             Where rela = SectionNamed(b, ".rela.text");
             uint32_t symbol = Get32(b, rela.offset + 4) >> 8;
             Where symtab = SectionNamed(b, ".symtab");
             std::size_t shndx = symtab.offset + symbol * 16u + 14;
             b[shndx] = 0;
             b[shndx + 1] = 0;
         },
         "outside symbol"},
        {"no resident tag",
         [](Bytes& b) {
             Where rodata = SectionNamed(b, ".rodata");
             for (uint32_t at = 0; at + 1 < rodata.size; at += 2) {
                 if (b[rodata.offset + at] == 0x4A && b[rodata.offset + at + 1] == 0xFC)
                     b[rodata.offset + at + 1] = 0xFD;
             }
         },
         "no resident tag"},
        {"the native mark removed", [](Bytes& b) { b = ReadObject(TOLVANE_UNMARKED_OBJECT_FILE); }, "__abox__"},
        {"the native mark renamed", [](Bytes& b) { b[NameOf(b, SymbolNamed(b, "__abox__")) + 2] = 'x'; }, "__abox__"},
        {"the native mark local", [](Bytes& b) { b[SymbolNamed(b, "__abox__") + 12] &= 0x0F; }, "__abox__"},
        {"the native mark not 1", [](Bytes& b) { b[ValueOf(b, SymbolNamed(b, "__abox__")) + 3] = 2; }, "__abox__"},
        {"not PowerPC", [](Bytes& b) { b[19] = 3; }, "not a PowerPC object"},
        {"not relocatable", [](Bytes& b) { b[17] = 2; }, "not a relocatable object"},
        {"little-endian", [](Bytes& b) { b[5] = 1; }, "big-endian"},
        {"cut short", [](Bytes& b) { b.resize(200); }, "outside the file"},
        {"not ELF", [](Bytes& b) { b[1] = 'X'; }, "not an ELF file"},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes changed = object;
        c.change(changed);
        host::LoadedObject loaded = host::LoadObject(changed);
        EXPECT_NE(loaded.error.find(c.error), std::string::npos) << loaded.error;
        EXPECT_EQ(loaded.resident, nullptr);
    }
}

}   // namespace
#endif
