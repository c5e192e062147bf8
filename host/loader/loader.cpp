// The stand-in's loader for a library object, as the platform loads one: an
// ELF32 big-endian PowerPC relocatable file, taken for native code only when
// it defines the global __abox__ as 1, whose sections are allocated,
// relocated against each other (it may need nothing from outside), searched
// for the resident tag (its match word and rt_MatchTag pointing at the word
// itself), and initialised by InitResident from its AutoInitTable. The code
// is then native code to exec: entered with r2 at the task's emulation
// handle, calling out through it.
#include "host/exec/exec.h"
#include "host/loader/loader.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace host::loader {
namespace {

// Turns the bytes of an ELF object into relocated sections by one of two routes. Load copies the
// allocated sections into one executable mapping, relocates them to where they really lie, finds
// the resident tag and registers the code with exec. Place relocates copies in ordinary vectors
// for addresses chosen by a callback, so nothing there is run. Both start with ReadHeaders, whose
// bounds checks the later steps rely on, and share Relocate, which writes through a section's
// memory but computes with its address. A mapping that loads successfully passes to the Images
// list and lives until UnloadAll.
constexpr uint16_t kEtRel = 1;
constexpr uint16_t kEmPpc = 20;
constexpr uint32_t kShtSymtab = 2;
constexpr uint32_t kShtRela = 4;
constexpr uint32_t kShtNobits = 8;
constexpr uint32_t kShtRel = 9;
constexpr uint32_t kShfAlloc = 0x2;
constexpr uint32_t kShfExecinstr = 0x4;
constexpr uint16_t kShnUndef = 0;
constexpr uint16_t kShnLoReserve = 0xFF00;
constexpr uint16_t kShnAbs = 0xFFF1;
constexpr uint8_t kStbGlobal = 1;

// The relocation types of the build's objects.
constexpr uint32_t kAddr32 = 1;
constexpr uint32_t kAddr16Lo = 4;
constexpr uint32_t kAddr16Hi = 5;
constexpr uint32_t kAddr16Ha = 6;
constexpr uint32_t kRel24 = 10;
constexpr uint32_t kUaddr32 = 24;
constexpr uint32_t kRel32 = 26;

// Used for error texts and for LoadedObject::relocationTypes. The table index is the type number,
// so entries must keep their order; a number past the table still gives a usable text, so 1 gives
// "R_PPC_ADDR32 (1)" and 40 gives "type (40)". Having a name here does not mean Apply handles the
// type.
std::string RelocationName(uint32_t type)
{
    static const char* const names[] = {
        "R_PPC_NONE",      "R_PPC_ADDR32",    "R_PPC_ADDR24",        "R_PPC_ADDR16",         "R_PPC_ADDR16_LO",
        "R_PPC_ADDR16_HI", "R_PPC_ADDR16_HA", "R_PPC_ADDR14",        "R_PPC_ADDR14_BRTAKEN", "R_PPC_ADDR14_BRNTAKEN",
        "R_PPC_REL24",     "R_PPC_REL14",     "R_PPC_REL14_BRTAKEN", "R_PPC_REL14_BRNTAKEN", "R_PPC_GOT16",
        "R_PPC_GOT16_LO",  "R_PPC_GOT16_HI",  "R_PPC_GOT16_HA",      "R_PPC_PLTREL24",       "R_PPC_COPY",
        "R_PPC_GLOB_DAT",  "R_PPC_JMP_SLOT",  "R_PPC_RELATIVE",      "R_PPC_LOCAL24PC",      "R_PPC_UADDR32",
        "R_PPC_UADDR16",   "R_PPC_REL32",     "R_PPC_PLT32",         "R_PPC_PLTREL32",       "R_PPC_PLT16_LO",
        "R_PPC_PLT16_HI",  "R_PPC_PLT16_HA",  "R_PPC_SDAREL16",
    };
    std::string name = type < std::size(names) ? names[type] : "type";
    return name + " (" + std::to_string(type) + ")";
}

uint16_t Get16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// Reads byte by byte, so neither the host's byte order nor the alignment of p matters. Each byte
// is widened to uint32_t first, because a byte of 0x80 or more shifted by 24 would not fit a
// signed int.
uint32_t Get32(const uint8_t* p)
{
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

void Put16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

void Put32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// The leading fields follow the order in which ReadHeaders lists them in its initialiser. A null
// memory means "not loaded" to SymbolValue, Relocate and FindResident. Bytes are written through
// memory while relocation values are computed from address: the two agree after Allocate and may
// differ after Place.
struct Section {
    uint32_t name, type, flags, offset, size, link, info, align, entsize;
    uint8_t* memory = nullptr;   // allocated sections only
    uint32_t address = 0;        // where the code sees it: its memory, or where it is placed
};

// One loaded object: its memory (one mapping for every allocated section).
struct Image {
    void* memory = nullptr;
    std::size_t size = 0;
    // The ranges registered with exec::AddNativeCode, as begin and end. The destructor withdraws
    // them before unmapping, so exec never holds a range whose memory is gone.
    std::vector<std::pair<const void*, const void*>> code;
    ~Image()
    {
        for (const auto& range : code)
            exec::RemNativeCode(range.first);
        if (memory != nullptr)
            munmap(memory, size);
    }
};

std::mutex& ImagesLock()
{
    static std::mutex lock;
    return lock;
}

// Owns the mapping of every successful Load. Hold ImagesLock around each use, as Load and
// UnloadAll do.
std::vector<std::unique_ptr<Image>>& Images()
{
    static std::vector<std::unique_ptr<Image>> images;
    return images;
}

// Serves a single Load or Place: ReadHeaders appends to sections_ and Load gives image_ away, so a
// second call would start from stale state. The file is held by reference and must outlive the
// Loader.
class Loader {
public:
    explicit Loader(const std::vector<uint8_t>& file)
        : file_(file)
    {
    }

    // Empty on success.
    std::string Load(LoadedObject& out)
    {
        // Section::address and the relocated words are 32 bits wide, so a pointer must fit in them
        // for the code to run where it was mapped.
        if (sizeof(void*) != 4)
            return "a library object is loaded only on the 32-bit target";
        std::string error = ReadHeaders();
        // The mark is looked for before Allocate, so a refused file maps nothing. FindResident has
        // to follow Relocate, since the tag's pointer to itself is only right once relocated. If a
        // step after Allocate fails, image_ is still owned here and is unmapped with the Loader.
        if (error.empty())
            error = FindNativeMark();
        if (error.empty())
            error = Allocate();
        if (error.empty())
            error = Relocate(out);
        if (error.empty())
            error = FindResident(out);
        if (!error.empty())
            return error;
        // The instructions were written as data, so the instruction cache must be brought into
        // step before anything can run them. This comes after the last relocation, as any later
        // write would need it again.
        __builtin___clear_cache(static_cast<char*>(image_->memory), static_cast<char*>(image_->memory) + image_->size);
        for (const Section& section : sections_) {
            if ((section.flags & (kShfAlloc | kShfExecinstr)) == (kShfAlloc | kShfExecinstr) && section.size > 0) {
                // Recorded in the image before exec is told, so that the destructor withdraws
                // every range that was registered.
                image_->code.emplace_back(section.memory, section.memory + section.size);
                exec::AddNativeCode(section.memory, section.memory + section.size);
            }
        }
        out.imageBegin = image_->memory;
        out.imageSize = image_->size;
        std::lock_guard guard(ImagesLock());
        // The move leaves image_ null, so the Loader's end does not unmap the object. The resident
        // tag and imageBegin in out point into this memory and stay valid until UnloadAll.
        Images().push_back(std::move(image_));
        return "";
    }

    // Relocates copies of the allocated sections as if each stood at the
    // address that `place` gives it.
    std::string Place(const Placement& place, PlacedImage& out)
    {
        std::string error = ReadHeaders();
        if (!error.empty())
            return error;
        const uint8_t* f = file_.data();
        uint16_t names = Get16(f + 50);
        if (names >= sections_.size())
            return "no section names";
        const Section& strings = sections_[names];
        for (const Section& s : sections_) {
            if ((s.flags & kShfAlloc) == 0)
                continue;
            if (s.name >= strings.size)
                return "a section name outside its table";
            const char* name = reinterpret_cast<const char*>(f + strings.offset + s.name);
            // strnlen stops at the end of the string table, so a name without a terminator is cut
            // there instead of being read on into the file.
            out.sections.push_back({std::string(name, strnlen(name, strings.size - s.name)), 0, {}});
        }
        // Filled in place, so the vectors are not moved once a section points into them.
        std::size_t next = 0;
        for (Section& s : sections_) {
            if ((s.flags & kShfAlloc) == 0)
                continue;
            PlacedSection& placed = out.sections[next++];
            placed.address = place(placed.name, s.size, s.align == 0 ? 1 : s.align);
            placed.bytes.assign(s.size, 0);
            if (s.type != kShtNobits && s.size > 0)
                std::memcpy(placed.bytes.data(), f + s.offset, s.size);
            // A section of 0 bytes still needs somewhere to point.
            s.memory = placed.bytes.empty() ? &empty_ : placed.bytes.data();
            s.address = placed.address;
        }
        LoadedObject ignored;
        return Relocate(ignored);
    }

private:
    // Written with a subtraction so that no sum can overflow. In a file of 100 bytes, offset 90
    // with size 20 fails because 20 is more than the 10 bytes left.
    bool Within(uint64_t offset, uint64_t size) const
    {
        return offset <= file_.size() && size <= file_.size() - offset;
    }

    std::string ReadHeaders()
    {
        const uint8_t* f = file_.data();
        // The length test comes first, so the header reads below stay inside the file. The magic
        // is split into two literals because E is a hex digit and would otherwise be taken into
        // the \x7f escape.
        if (file_.size() < 52 ||
            std::memcmp(f,
                        "\x7f"
                        "ELF",
                        4) != 0)
            return "not an ELF file";
        if (f[4] != 1 || f[5] != 2)
            return "not a 32-bit big-endian ELF file";
        if (Get16(f + 16) != kEtRel)
            return "not a relocatable object";
        if (Get16(f + 18) != kEmPpc)
            return "not a PowerPC object";
        uint32_t shoff = Get32(f + 32);
        uint16_t shentsize = Get16(f + 46);
        uint16_t shnum = Get16(f + 48);
        if (shentsize != 40 || !Within(shoff, uint64_t{shnum} * 40))
            return "section headers outside the file";
        for (uint16_t i = 0; i < shnum; ++i) {
            const uint8_t* h = f + shoff + i * 40u;
            // The word at h + 12, the section's address, is left out: in a relocatable object the
            // loader decides where a section goes.
            Section s{Get32(h),      Get32(h + 4),  Get32(h + 8),  Get32(h + 16), Get32(h + 20),
                      Get32(h + 24), Get32(h + 28), Get32(h + 32), Get32(h + 36)};
            // Sections without bytes in the file (type 0 and NOBITS) are exempt. For the others
            // this is the only check of offset and size against the file; later steps copy and
            // read within s.size without repeating it.
            if (s.type != kShtNobits && s.type != 0 && !Within(s.offset, s.size))
                return "section " + std::to_string(i) + " outside the file";
            // The second test passes 0 and powers of two: 16 & 15 is 0, while 24 & 23 is 16 and is
            // refused. The limit of 4096 matters to Allocate, which aligns offsets within a
            // page-aligned mapping and so cannot promise more than a page.
            if (s.align > 4096 || (s.align & (s.align - 1)) != 0)
                return "section " + std::to_string(i) + " has an alignment of " + std::to_string(s.align);
            // Every section is kept, unused ones and entry 0 too, because link, info and symbol
            // section numbers index this vector directly.
            sections_.push_back(s);
        }
        return "";
    }

    // Without the mark the platform takes the file for a program of the older
    // PowerPC kernel layer and never starts it as a library.
    std::string FindNativeMark() const
    {
        static const char mark[] = "__abox__";
        for (const Section& symtab : sections_) {
            if (symtab.type != kShtSymtab || symtab.entsize != 16 || symtab.link >= sections_.size())
                continue;
            const Section& strtab = sections_[symtab.link];
            for (uint32_t at = 0; at + 16 <= symtab.size; at += 16) {
                const uint8_t* sym = file_.data() + symtab.offset + at;
                uint32_t name = Get32(sym);
                // sizeof mark is 9 with the terminating zero, so the whole name must match and a
                // longer name that merely starts with __abox__ does not.
                if (name >= strtab.size || strtab.size - name < sizeof mark ||
                    std::memcmp(file_.data() + strtab.offset + name, mark, sizeof mark) != 0)
                    continue;
                uint32_t value = Get32(sym + 4), size = Get32(sym + 8);
                uint16_t shndx = Get16(sym + 14);
                // The binding is the upper half of the byte at 12. A symbol that fails a test here
                // or below is passed over, not treated as an error, so a later symbol can still
                // qualify.
                if (sym[12] >> 4 != kStbGlobal || size != 4 || shndx == kShnUndef || shndx >= sections_.size())
                    continue;
                const Section& holder = sections_[shndx];
                if (holder.type == kShtNobits || holder.type == 0 || value > holder.size || holder.size - value < 4)
                    continue;
                // Read from the file, since nothing is allocated yet. In a relocatable object a
                // symbol's value is its offset within its section.
                if (Get32(file_.data() + holder.offset + value) == 1)
                    return "";
            }
        }
        return "no global __abox__ of 1: not native code";
    }

    std::string Allocate()
    {
        // This pass measures and the one below places; both must round in the same way or the
        // sections would overrun the mapping. For example 10 bytes, then 8 bytes aligned to 16,
        // run 0, 10, rounded to 16, then 24 in total.
        std::size_t total = 0;
        for (const Section& s : sections_) {
            if ((s.flags & kShfAlloc) == 0)
                continue;
            std::size_t align = s.align == 0 ? 1 : s.align;
            total = (total + align - 1) / align * align + s.size;
        }
        image_ = std::make_unique<Image>();
        // mmap refuses a length of 0, so an object with nothing to allocate still gets a mapping.
        image_->size = total == 0 ? 1 : total;
        void* memory =
            mmap(nullptr, image_->size, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED)
            return "no memory for the sections";
        image_->memory = memory;
        std::size_t at = 0;
        for (Section& s : sections_) {
            if ((s.flags & kShfAlloc) == 0)
                continue;
            std::size_t align = s.align == 0 ? 1 : s.align;
            at = (at + align - 1) / align * align;
            s.memory = static_cast<uint8_t*>(memory) + at;
            s.address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(s.memory));
            // A NOBITS section needs no clearing, because fresh anonymous memory is zero.
            if (s.type != kShtNobits)
                std::memcpy(s.memory, file_.data() + s.offset, s.size);
            at += s.size;
        }
        return "";
    }

    // Sets value only on success, when it returns an empty string. The result is built on the
    // section's address, not on its memory, which is what lets Place relocate for addresses chosen
    // elsewhere.
    std::string SymbolValue(const Section& symtab, uint32_t index, uint32_t& value) const
    {
        if (symtab.entsize != 16 || uint64_t{index} * 16 + 16 > symtab.size)
            return "symbol " + std::to_string(index) + " outside the symbol table";
        const uint8_t* sym = file_.data() + symtab.offset + index * 16u;
        uint16_t shndx = Get16(sym + 14);
        // Must be tested before the reserved range below, which includes it (0xFFF1 is above
        // 0xFF00). An absolute symbol's value is final and belongs to no section.
        if (shndx == kShnAbs) {
            value = Get32(sym + 4);
            return "";
        }
        if (shndx == kShnUndef || shndx >= kShnLoReserve) {
            std::string name = "?";
            if (symtab.link < sections_.size()) {
                const Section& strtab = sections_[symtab.link];
                uint32_t at = Get32(sym);
                if (at < strtab.size)
                    name.assign(
                        reinterpret_cast<const char*>(file_.data() + strtab.offset + at),
                        strnlen(reinterpret_cast<const char*>(file_.data() + strtab.offset + at), strtab.size - at));
            }
            return "the object needs the outside symbol " + name;
        }
        if (shndx >= sections_.size() || sections_[shndx].memory == nullptr)
            return "symbol " + std::to_string(index) + " in a section that is not loaded";
        value = sections_[shndx].address + Get32(sym + 4);
        return "";
    }

    // Each RELA section names the section it patches in info and its symbol table in link. The
    // first error ends the work, with the earlier entries already applied, so the sections are of
    // no use after a failure.
    std::string Relocate(LoadedObject& out)
    {
        for (const Section& rela : sections_) {
            if (rela.type == kShtRel)
                return "REL relocations (without addends) are not used on PowerPC";
            if (rela.type != kShtRela)
                continue;
            if (rela.info >= sections_.size() || rela.link >= sections_.size() ||
                sections_[rela.link].type != kShtSymtab)
                return "a relocation section without its sections";
            const Section& target = sections_[rela.info];
            if (target.memory == nullptr)
                continue;   // relocations of sections that are not loaded
            if (rela.entsize != 12)
                return "relocation entries of " + std::to_string(rela.entsize) + " bytes";
            for (uint32_t at = 0; at + 12 <= rela.size; at += 12) {
                const uint8_t* r = file_.data() + rela.offset + at;
                uint32_t offset = Get32(r);
                // One word holds both: the low 8 bits are the type and the upper 24 the symbol's
                // index, so 0x00000506 is type 6 on symbol 5.
                uint32_t type = Get32(r + 4) & 0xFF;
                uint32_t symbol = Get32(r + 4) >> 8;
                uint32_t addend = Get32(r + 8);
                std::string error = Apply(target, sections_[rela.link], offset, type, symbol, addend);
                if (!error.empty())
                    return error;
                out.relocationTypes.insert(RelocationName(type));
            }
        }
        return "";
    }

    // Patches one field in the target. Addends are signed in the file but added as unsigned words,
    // which wraps to the same result: 0xFFFFFFFC takes 4 away.
    std::string Apply(const Section& target, const Section& symtab, uint32_t offset, uint32_t type, uint32_t symbol,
                      uint32_t addend)
    {
        uint32_t width = type == kAddr16Lo || type == kAddr16Hi || type == kAddr16Ha ? 2 : 4;
        bool known = type == kAddr32 || type == kUaddr32 || type == kAddr16Lo || type == kAddr16Hi ||
            type == kAddr16Ha || type == kRel24 || type == kRel32;
        if (!known)
            return "relocation " + RelocationName(type) + " is not handled";
        if (uint64_t{offset} + width > target.size)
            return "a relocation outside its section";
        uint32_t s = 0;
        std::string error = SymbolValue(symtab, symbol, s);
        if (!error.empty())
            return error;
        uint8_t* p = target.memory + offset;
        uint32_t place = target.address + offset;
        uint32_t value = s + addend;
        switch (type) {
        case kAddr32:
        // The unaligned form needs no code of its own, as Put32 stores single bytes.
        case kUaddr32:
            Put32(p, value);
            break;
        case kAddr16Lo:
            Put16(p, value & 0xFFFF);
            break;
        case kAddr16Hi:
            Put16(p, value >> 16);
            break;
        case kAddr16Ha:
            // The code adds the low half as a signed 16-bit number, so the high half is raised by
            // one when bit 15 is set. For 0x10018000 the low half counts as -0x8000 and this
            // stores 0x1002, since 0x10020000 - 0x8000 gives the address back.
            Put16(p, (value + 0x8000) >> 16);
            break;
        case kRel32:
            Put32(p, value - place);
            break;
        case kRel24: {
            // A relative branch reaches 32 MiB either way in steps of 4 bytes. The difference is
            // taken in 32 bits and then read as signed, so backward branches come out negative.
            int64_t distance = static_cast<int64_t>(static_cast<int32_t>(value - place));
            if ((distance & 3) != 0 || distance < -0x2000000 || distance >= 0x2000000)
                return "R_PPC_REL24 out of reach";
            // Replaces only the 24-bit distance field and keeps the opcode and the two lowest
            // bits, which make the branch absolute or linking. 0x48000001 with a distance of -8
            // becomes 0x4BFFFFF9.
            Put32(p, (Get32(p) & ~0x03FFFFFCu) | (static_cast<uint32_t>(distance) & 0x03FFFFFCu));
            break;
        }
        }
        return "";
    }

    // The match word, followed by a pointer to itself.
    std::string FindResident(LoadedObject& out)
    {
        for (const Section& s : sections_) {
            if (s.memory == nullptr || s.type == kShtNobits)
                continue;
            for (uint32_t at = 0; at + 6 <= s.size; at += 2) {
                const uint8_t* word = s.memory + at;
                // The self-pointer rules out a match word that occurs by chance in code or data.
                // The first match in section order wins, and the step of 2 means that only tags at
                // even offsets are found.
                if (Get16(word) == RTC_MATCHWORD &&
                    Get32(word + 2) == static_cast<uint32_t>(reinterpret_cast<uintptr_t>(word))) {
                    out.resident = reinterpret_cast<const struct Resident*>(word);
                    return "";
                }
            }
        }
        return "no resident tag (match word and rt_MatchTag pointing at it)";
    }

    const std::vector<uint8_t>& file_;
    std::vector<Section> sections_;
    std::unique_ptr<Image> image_;
    uint8_t empty_ = 0;
};

}   // namespace

// Destroys every loaded image, which withdraws its code from exec and unmaps it. Pointers from
// earlier LoadedObjects, the resident tag and the library's code among them, are dead afterwards.
void UnloadAll()
{
    std::lock_guard guard(ImagesLock());
    Images().clear();
}

PlacedImage RelocateAt(const std::vector<unsigned char>& file, const Placement& place)
{
    PlacedImage out;
    out.error = Loader(file).Place(place, out);
    // After an error the sections may be empty or only partly relocated, so none are handed out
    // and error alone tells the outcome.
    if (!out.error.empty())
        out.sections.clear();
    return out;
}

}   // namespace host::loader

namespace host {

LoadedObject LoadObject(const std::vector<unsigned char>& file)
{
    LoadedObject out;
    // The Loader is a temporary that ends with this statement: on success the image already
    // belongs to Images, on failure it is unmapped here. relocationTypes keeps what was applied
    // before a failure.
    out.error = loader::Loader(file).Load(out);
    if (!out.error.empty())
        out.resident = nullptr;
    return out;
}

// Needs a running Platform, because InitResident is called through the base that Exec() returns.
// The file's bytes may go when this returns, as the sections are copies.
LoadedObject LoadLibraryObject(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        LoadedObject out;
        out.error = "cannot read " + path;
        return out;
    }
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LoadedObject out = LoadObject(file);
    if (!out.error.empty())
        return out;
    BPTR segList = exec::NewSegment();
    out.library = static_cast<struct Library*>(LIBCALL(Exec(), InitResident, out.resident, segList));
    // The object itself did load, so its memory and the other fields of out stay as they are; only
    // library is null.
    if (out.library == nullptr)
        out.error = "InitResident refused the library";
    return out;
}

}   // namespace host
