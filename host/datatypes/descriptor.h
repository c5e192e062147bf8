// Datatypes descriptors: the files in Devs/DataTypes that tell datatypes how
// to recognise a kind of file and which class reads it. An IFF FORM DTYP with
// NAME, optional FVER and DTCD, and DTHD: a 32-byte header (four offsets into
// the chunk's data, group, ID, mask length, flags, priority), the mask words,
// then the name, base name and file-name pattern, each NUL-terminated.
//
// Shared by the stand-in's datatypes and the tests; nothing of the system
// sees it.
#ifndef HOST_DATATYPES_DESCRIPTOR_H
#define HOST_DATATYPES_DESCRIPTOR_H

#include "platform/types.h"

#include <cstddef>
#include <string>
#include <vector>

namespace host::datatypes {

// dth_Flags: the kind of file in the low nibble, and how the mask compares.
constexpr UWORD DTF_TYPE_MASK = 0x000F;
constexpr UWORD DTF_BINARY = 0x0000;
constexpr UWORD DTF_ASCII = 0x0001;
constexpr UWORD DTF_IFF = 0x0002;
constexpr UWORD DTF_MISC = 0x0003;
constexpr UWORD DTF_CASE = 0x0010;   // compare the mask case-sensitively

constexpr ULONG GID_PICTURE = 0x70696374;   // 'pict'

// A mask word that matches any byte.
constexpr UWORD kAnyByte = 0xFFFF;

// The 32-byte header at the start of DTHD's data; offsets count from there.
constexpr std::size_t kDataTypeHeaderSize = 32;

// Descriptors are small; a bigger file is not one.
constexpr std::size_t kLargestDescriptor = 64 * 1024;

struct Descriptor {
    std::string name;          // NAME
    std::string version;       // FVER, "" when there is none
    std::string headerName;    // dth_Name
    std::string baseName;      // dth_BaseName: the class is BASENAME.datatype
    std::string pattern;       // dth_Pattern, matched against the file's name
    std::vector<UWORD> mask;   // dth_MaskLen words: a byte, or kAnyByte
    ULONG groupID = 0;
    ULONG id = 0;
    UWORD flags = 0;
    WORD priority = 0;
    bool hasCode = false;   // a DTCD chunk, which the stand-in cannot run
};

struct ParsedDescriptor {
    bool ok = false;
    Descriptor descriptor;   // when ok
    std::string error;       // otherwise: what is wrong, and where
};

ParsedDescriptor ParseDescriptor(const UBYTE* bytes, std::size_t size);
ParsedDescriptor ParseDescriptor(const std::vector<UBYTE>& bytes);
// Reads and parses a descriptor file; the error names the file.
ParsedDescriptor ReadDescriptorFile(const std::string& path);

// Whether a file name (its last part is taken) matches a file-name pattern,
// ignoring case: ? any character, #x any number of x, (a|b) either, [a-z]
// [~a-z] classes, ~x anything but x, % nothing, ' quotes the next character.
// A pattern that does not parse matches nothing; PatternError says why.
bool MatchFilePattern(const std::string& pattern, const std::string& fileName);
std::string PatternError(const std::string& pattern);   // "" when it parses

// Whether the file's first bytes (length of them) match the descriptor's
// mask, case-insensitively unless DTF_CASE, and its name the pattern.
bool Recognises(const Descriptor& descriptor, const UBYTE* start, std::size_t length, const std::string& fileName);

// ---------------------------------------------------------------- installed

struct InstalledDataType {
    std::string file;   // the descriptor's file
    Descriptor descriptor;
};

struct RefusedDescriptor {
    std::string file;
    std::string error;
};

// What the running datatypes read from its folder at start: the descriptors
// in the order they are tried (by priority, then file name), and the files it
// refused.
std::vector<InstalledDataType> InstalledDataTypes();
std::vector<RefusedDescriptor> RefusedDescriptors();

}   // namespace host::datatypes

#endif
