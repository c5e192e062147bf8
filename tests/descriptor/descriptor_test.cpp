// The datatypes descriptor: the one the build writes, field by field and byte
// by byte, and the reader's refusal of damaged ones; the mask and the
// file-name pattern as datatypes applies them.
#include "descriptor/descriptor_writer.h"
#include "host/datatypes/descriptor.h"
#include "host/host.h"
#include "lib/library.h"
#include "support/paths.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

namespace {

using host::datatypes::Descriptor;
using host::datatypes::ParsedDescriptor;
using host::datatypes::ParseDescriptor;

std::string BuiltDescriptorPath()
{
    // The tests read the installed descriptor from the host's default directory, so the build must
    // have put PSD there before they run.
    return host::DefaultDataTypesDir() + "/PSD";
}

std::vector<UBYTE> BuiltDescriptor()
{
    return testing_support::ReadWholeFile(BuiltDescriptorPath());
}

// Turns pairs of hex digits into bytes, so "4e41 4d" gives 0x4e, 0x41, 0x4d. Spaces may stand only
// between whole bytes: each step takes two characters, and a lone last digit would carry p past
// the terminating NUL. std::stoi throws on a pair that does not start with a hex digit.
std::vector<UBYTE> Hex(const char* text)
{
    std::vector<UBYTE> bytes;
    for (const char* p = text; *p != '\0';) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        bytes.push_back(static_cast<UBYTE>(std::stoi(std::string(p, 2), nullptr, 16)));
        p += 2;
    }
    return bytes;
}

TEST(BuiltDescriptor, HoldsEveryFieldOfItsDescription)
{
    ParsedDescriptor parsed = host::datatypes::ReadDescriptorFile(BuiltDescriptorPath());
    // Stops here when parsing fails, so that the reader's own message is shown instead of a row of
    // mismatches on an unfilled descriptor.
    ASSERT_TRUE(parsed.ok) << parsed.error;
    const Descriptor& d = parsed.descriptor;
    EXPECT_EQ(d.name, "PSD");
    EXPECT_EQ(d.headerName, "PSD");
    // Put together from the library's own numbers and date, which ties the descriptor's version to
    // the library it belongs to. IsTheseBytes uses the ready-made version text instead.
    EXPECT_EQ(d.version,
              "$VER: PSD " + std::to_string(LIBRARY_VERSION) + "." + std::to_string(LIBRARY_REVISION) + " (" +
                  LIBRARY_DATE + ")");
    // datatypes opens BASENAME.datatype: the library's own name.
    EXPECT_EQ(d.baseName + ".datatype", LIBRARY_NAME);
    EXPECT_EQ(d.pattern, "#?");
    // Each mask entry is a 16-bit word holding one byte value, which leaves room for 0xFFFF to
    // mean any byte.
    EXPECT_EQ(d.mask, (std::vector<UWORD>{'8', 'B', 'P', 'S', 0x00, 0x01}));
    EXPECT_EQ(d.groupID, host::datatypes::GID_PICTURE);
    EXPECT_EQ(d.id, 0x70736420u);   // 'psd '
    EXPECT_EQ(d.flags, host::datatypes::DTF_BINARY | host::datatypes::DTF_CASE);
    EXPECT_EQ(d.priority, 0);
    EXPECT_FALSE(d.hasCode);
}

// The whole file as the platform reads it, written out here from the
// published layout: chunk lengths without their pad byte, DTHD offsets from
// the start of its data, the mask right after the 32-byte header. The version
// string is the project's, so its chunk and the FORM's length follow it.
TEST(BuiltDescriptor, IsTheseBytes)
{
    const std::string version = "$VER: PSD " TOLVANE_VERSION_TEXT " (" TOLVANE_DATE ")";
    // The chunk length counts the text's NUL but not the pad byte.
    const uint32_t fverLength = static_cast<uint32_t>(version.size() + 1);
    std::vector<UBYTE> fver = Hex("46564552");   // FVER
    descriptor_test::PutLong(fver, fverLength);
    fver.insert(fver.end(), version.begin(), version.end());
    // A text of 26 characters has length 27, so two zeros follow it, the NUL and a pad; one of 27
    // has length 28 and needs the NUL alone. Either way the next chunk starts on an even offset.
    fver.resize(fver.size() + (fverLength % 2 == 0 ? 1 : 2), 0);   // the NUL and the pad
    std::vector<UBYTE> expected = Hex("464f524d");
    // The FORM's length leaves out its own 8-byte header. DTYP is 4 bytes, NAME 8 + 4 = 12, and
    // DTHD 8 + 59 + 1 pad = 68; fver already includes its chunk header and padding.
    descriptor_test::PutLong(expected, 4 + 12 + static_cast<uint32_t>(fver.size()) + 68);   // DTYP, NAME, FVER, DTHD
    for (const std::vector<UBYTE>& part :
         {Hex("44545950"                       // DTYP
              "4e414d45 00000004 50534400"),   // NAME "PSD"
          fver,
          Hex("44544844 0000003b"                         // DTHD, 59 bytes
              "0000002c 00000030 00000038 00000020"       // dth_Name 44, dth_BaseName 48, dth_Pattern 56, dth_Mask 32
              "70696374 70736420"                         // 'pict', 'psd '
              "0006 0000 0010 0000"                       // 6 mask words, pad, DTF_BINARY|DTF_CASE, priority 0
              "0038 0042 0050 0053 0000 0001"             // '8' 'B' 'P' 'S' 0 1
              "50534400 546f6c76 616e6500 233f00 00")})   // "PSD" "Tolvane" "#?", pad
        expected.insert(expected.end(), part.begin(), part.end());
    // Vector equality compares the sizes too, so a missing or additional pad byte at the end fails
    // as well.
    EXPECT_EQ(BuiltDescriptor(), expected);
    // And the tests' own writer agrees with the build's generator.
    EXPECT_EQ(BuiltDescriptor(), descriptor_test::Write({}));
}

// ---------------------------------------------------------------- damage

void PutLongAt(std::vector<UBYTE>& bytes, std::size_t at, uint32_t value)
{
    // Big-endian, overwriting in place: 121 becomes 00 00 00 79. Unlike PutLong in the writer
    // nothing is appended, so the offsets of everything else stay valid.
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<UBYTE>(value >> (24 - 8 * i));
}

// The 16-bit counterpart of PutLongAt, used for the mask's word count and for single mask words.
void PutWordAt(std::vector<UBYTE>& bytes, std::size_t at, uint16_t value)
{
    bytes[at] = static_cast<UBYTE>(value >> 8);
    bytes[at + 1] = static_cast<UBYTE>(value);
}

// Where things are in descriptor_test::Write({}): the DTHD chunk's header at
// 60, its data at 68.
constexpr std::size_t kNameChunk = 12;
// FORM and DTYP take 12 bytes, NAME 12, and FVER 36, of which 28 are text, NUL and pad. The sum of
// 60 holds as long as the version text with its NUL is 27 or 28 bytes long; another length moves
// DTHD, and these offsets and the numbers in the expected messages must follow.
constexpr std::size_t kDthd = 60;
constexpr std::size_t kDthdData = kDthd + 8;

// Parsed from a copy of exactly the bytes given, so that a read past them is
// a fault the sanitizers see.
ParsedDescriptor ParseExactly(const std::vector<UBYTE>& bytes, std::size_t size)
{
    // size may be smaller than bytes.size() but never larger. For an empty input one byte is still
    // allocated, while the parser is told 0.
    auto copy = std::make_unique<UBYTE[]>(size == 0 ? 1 : size);
    // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
    if (size > 0)
        std::memcpy(copy.get(), bytes.data(), size);
    // The copy is freed on return, so the parsed result has to own its texts and mask rather than
    // point into the input.
    return ParseDescriptor(copy.get(), size);
}

TEST(DescriptorReader, RefusesDamagedDescriptorsSayingWhatIsWrong)
{
    using descriptor_test::Chunk;
    using descriptor_test::Fields;
    using descriptor_test::Form;
    using descriptor_test::HeaderData;
    using descriptor_test::Text;
    using descriptor_test::Write;
    // Each case builds its own bytes when it runs, so one case's damage cannot reach another.
    struct Case {
        const char* what;
        std::function<std::vector<UBYTE>()> make;
        const char* error;   // a part of the message
    };
    // Cases that start from Write({}) patch a valid file of 128 bytes: 8 of FORM header and 120
    // after it. Matching part of the message shows that the reader stopped at the intended check
    // and not at some other one.
    const Case cases[] = {
        {"empty", [] { return std::vector<UBYTE>{}; }, "too short for an IFF FORM"},
        {"not FORM",
         [] {
             auto b = Write({});
             b[3] = 'X';
             return b;
         },
         "starts with 'FORX', not FORM"},
        {"not DTYP",
         [] {
             auto b = Write({});
             b[11] = 'X';
             return b;
         },
         "type 'DTYX', not DTYP"},
        {"FORM past the file",
         [] {
             auto b = Write({});
             PutLongAt(b, 4, 121);
             return b;
         },
         "FORM of 121 bytes runs past the file's 120"},
        {"FORM smaller than its type",
         [] {
             auto b = Write({});
             // A FORM must at least hold its 4-byte type.
             PutLongAt(b, 4, 2);
             return b;
         },
         "FORM of 2 bytes"},
        {"FORM of 4 GiB",
         [] {
             auto b = Write({});
             // Added to the 8-byte header in 32 bits, this length would wrap round to 7 and seem
             // to fit.
             PutLongAt(b, 4, 0xFFFFFFFF);
             return b;
         },
         "runs past the file"},
        {"NAME past the FORM",
         [] {
             auto b = Write({});
             PutLongAt(b, kNameChunk + 4, 200);
             return b;
         },
         "NAME at 12: 200 bytes run past the FORM's end at 128"},
        {"DTHD past the FORM",
         [] {
             auto b = Write({});
             // One byte too many: the data starts at 68, and 68 + 61 = 129 passes the end at 128.
             // A length of 60 would still fit.
             PutLongAt(b, kDthd + 4, 61);
             return b;
         },
         "DTHD at 60: 61 bytes run past"},
        {"DTHD of 4 GiB",
         [] {
             auto b = Write({});
             // In 32 bits 68 + 0xFFFFFFF8 wraps to 60, which lies inside the file, so the bound
             // check must not overflow.
             PutLongAt(b, kDthd + 4, 0xFFFFFFF8);
             return b;
         },
         "run past the FORM's end"},
        {"chunk header cut by the FORM's end",
         [] {
             auto b = Write({});
             b.insert(b.end(), {'X', 'Y', 'Z', 'W'});
             // The FORM grows by the four bytes added, from 120 to 124, so the file itself is
             // consistent and only the chunk header, which needs 8 bytes, is cut.
             PutLongAt(b, 4, 124);
             return b;
         },
         "a chunk header at 128 runs past the FORM's end at 132"},
        {"DTHD shorter than its header",
         [] {
             return Form({{"NAME", Text("PSD")}, {"DTHD", std::vector<UBYTE>(30, 0)}});
         },
         "DTHD: 30 bytes, shorter than its 32-byte header"},
        {"dth_Name outside",
         [] {
             auto b = Write({});
             // Valid offsets run from 0 to 58, so 59 is the first one outside.
             PutLongAt(b, kDthdData + 0, 59);
             return b;
         },
         "dth_Name at offset 59 is outside the chunk's 59 bytes"},
        {"dth_BaseName outside",
         [] {
             auto b = Write({});
             // This offset would turn negative in a signed 32-bit integer and pass a check against
             // the upper bound alone.
             PutLongAt(b, kDthdData + 4, 0x80000000);
             return b;
         },
         "dth_BaseName at offset 2147483648 is outside"},
        {"dth_Pattern outside",
         [] {
             auto b = Write({});
             PutLongAt(b, kDthdData + 8, 4096);
             return b;
         },
         "dth_Pattern at offset 4096 is outside"},
        {"pattern without its NUL",
         [] {
             auto b = Write({});
             // The pattern takes offsets 56 to 58, and 58 is its NUL. The pad byte after it is
             // zero too, but lies outside the 59 bytes and must not count as the terminator.
             b[kDthdData + 58] = '?';
             return b;
         },
         "dth_Pattern at offset 56 has no NUL inside the chunk's 59 bytes"},
        {"mask longer than its data",
         [] {
             auto b = Write({});
             // The word count follows the six longs, at offset 24. From 32, 14 words end at 60,
             // one byte past the 59; 13 words would end at 58 and fit.
             PutWordAt(b, kDthdData + 24, 14);
             return b;
         },
         "dth_Mask of 14 words at offset 32 runs past the chunk's 59 bytes"},
        {"mask of 65535 words",
         [] {
             auto b = Write({});
             PutWordAt(b, kDthdData + 24, 0xFFFF);
             return b;
         },
         "dth_Mask of 65535 words"},
        {"mask offset outside",
         [] {
             auto b = Write({});
             // The mask's offset is the fourth long, at 12. Adding the mask's 12 bytes to this
             // value in 32 bits would wrap to 10.
             PutLongAt(b, kDthdData + 12, 0xFFFFFFFE);
             return b;
         },
         "dth_Mask of 6 words at offset 4294967294 runs past"},
        {"mask word neither byte nor any",
         [] {
             auto b = Write({});
             // Word 4 lies 8 bytes into the mask. 0x0100 is the smallest value that no longer fits
             // a byte.
             PutWordAt(b, kDthdData + 32 + 8, 0x0100);
             return b;
         },
         "mask word 4 is 256, neither a byte nor 0xFFFF"},
        {"NAME without its NUL",
         [] {
             // Three bytes make PutChunk add a zero pad, which must not be taken for the missing
             // NUL since the chunk's length excludes it.
             return Form({{"NAME", {'P', 'S', 'D'}}, {"DTHD", HeaderData({})}});
         },
         "NAME: the text has no NUL"},
        {"FVER without its NUL",
         [] {
             return Form({{"NAME", Text("PSD")}, {"FVER", {'$', 'V'}}, {"DTHD", HeaderData({})}});
         },
         "FVER: the text has no NUL"},
        {"no NAME",
         [] {
             return Form({{"DTHD", HeaderData({})}});
         },
         "no NAME chunk"},
        {"no DTHD",
         [] {
             return Form({{"NAME", Text("PSD")}});
         },
         "no DTHD chunk"},
        {"two DTHD",
         [] {
             // The extra chunk comes after the regular DTHD, so the first one has already been
             // read when the second turns up.
             return Write({}, {Chunk{"DTHD", HeaderData({})}});
         },
         "DTHD appears twice"},
        {"empty base name",
         [] {
             Fields f;
             f.baseName = "";
             return Write(f);
         },
         "dth_BaseName is empty"},
        {"pattern that does not parse",
         [] {
             Fields f;
             f.pattern = "(#?.psd";
             return Write(f);
         },
         "dth_Pattern \"(#?.psd\": a '(' is not closed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<UBYTE> bytes = c.make();
        ParsedDescriptor parsed = ParseExactly(bytes, bytes.size());
        EXPECT_FALSE(parsed.ok);
        EXPECT_NE(parsed.error.find(c.error), std::string::npos) << parsed.error;
    }
}

// Every cut of the built descriptor is refused, none read past its end.
TEST(DescriptorReader, RefusesEveryCutOfTheBuiltDescriptor)
{
    std::vector<UBYTE> bytes = BuiltDescriptor();
    // The whole file has to parse first; otherwise refusing its cuts would prove nothing.
    ASSERT_TRUE(ParseExactly(bytes, bytes.size()).ok);
    // Runs from no bytes at all up to one byte short. The FORM's length is left as it was, so even
    // a cut that loses only the last pad byte is refused, unlike noPad below, whose length is
    // corrected.
    for (std::size_t size = 0; size < bytes.size(); ++size) {
        SCOPED_TRACE(size);
        ParsedDescriptor parsed = ParseExactly(bytes, size);
        EXPECT_FALSE(parsed.ok);
        EXPECT_FALSE(parsed.error.empty());
    }
}

TEST(DescriptorReader, TakesWhatTheLayoutAllows)
{
    using descriptor_test::Chunk;
    using descriptor_test::Fields;
    using descriptor_test::Write;
    struct Case {
        const char* what;
        std::vector<UBYTE> bytes;
        std::function<void(const Descriptor&)> check;
    };
    // "Photo" with its NUL is 6 bytes. DTHD has its texts at 40, 46 and 54 and ends at 57, an odd
    // length that needs a pad byte.
    Fields odd;
    odd.name = "Photo";                   // NAME of 6, DTHD of an odd length: pad bytes
    odd.mask = {'8', 'B', 0xFFFF, 'S'};   // any byte at 2
    // Stored as the word 0xFFFD, so the reader must take it as signed to get -3 back.
    odd.priority = -3;
    odd.flags = host::datatypes::DTF_MISC;
    Fields noVersion;
    noVersion.version = "";
    std::vector<UBYTE> noPad = Write({});
    noPad.pop_back();   // the last chunk's pad byte missing at the very end
    // Lowers the FORM's length from 120 to 119 to match the shortened file. Only the low byte
    // needs changing, as the upper three are zero.
    noPad[7] = 0x77;
    const Case cases[] = {
        {"odd lengths, any byte, negative priority", Write(odd),
         [](const Descriptor& d) {
             EXPECT_EQ(d.name, "Photo");
             // The name is stored twice, in the NAME chunk and in DTHD's own text; the writer puts
             // the same string in both.
             EXPECT_EQ(d.headerName, "Photo");
             EXPECT_EQ(d.mask, (std::vector<UWORD>{'8', 'B', 0xFFFF, 'S'}));
             EXPECT_EQ(d.priority, -3);
             EXPECT_EQ(d.flags, host::datatypes::DTF_MISC);
             EXPECT_EQ(d.baseName, "Tolvane");
         }},
        {"no FVER", Write(noVersion), [](const Descriptor& d) { EXPECT_EQ(d.version, ""); }},
        {"unknown chunks skipped, DTCD noted", Write({}, {Chunk{"ANNO", {'x'}}, Chunk{"DTCD", {0, 0, 0, 0}}}),
         [](const Descriptor& d) {
             // ANNO holds a single byte, so DTCD is found only if the reader steps over ANNO's pad
             // byte as well as its data.
             EXPECT_TRUE(d.hasCode);
             EXPECT_EQ(d.pattern, "#?");
         }},
        {"no pad byte at the end", noPad, [](const Descriptor& d) { EXPECT_EQ(d.pattern, "#?"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ParsedDescriptor parsed = ParseExactly(c.bytes, c.bytes.size());
        // A case that fails to parse ends the whole test here, before its check looks at the
        // descriptor.
        ASSERT_TRUE(parsed.ok) << parsed.error;
        c.check(parsed.descriptor);
    }
}

// ---------------------------------------------------------------- recognising

TEST(FilePattern, MatchesNamesAsTheFileSystemDoes)
{
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    };
    // The pairs show the notation at work: # repeats the item after it, so #(ab) takes "abab" but
    // not the half-finished "aba"; ~ negates what follows; % matches only the empty name; and an
    // apostrophe makes the next character plain.
    const Case cases[] = {
        {"#?", "picture.psd", true},
        {"#?", "", true},
        {"#?.psd", "Work:Pictures/holiday.PSD", true},   // the last part, ignoring case
        {"#?.psd", "holiday.psd.info", false},
        {"#?.psd", "psd", false},
        {"?", "a", true},
        {"?", "", false},
        {"?", "ab", false},
        {"#?.(psd|pdd)", "x.pdd", true},
        {"#?.(psd|pdd)", "x.pdf", false},
        {"[a-c]x", "Bx", true},
        {"[a-c]x", "dx", false},
        {"[~a-c]x", "dx", true},
        {"[~a-c]x", "ax", false},
        {"~(#?.info)", "picture.psd", true},
        {"~(#?.info)", "picture.info", false},
        {"#(ab)", "abab", true},
        {"#(ab)", "aba", false},
        {"a'#b", "a#b", true},
        {"a'#b", "ab", false},
        {"%", "", true},
        {"%", "x", false},
        {"*", "*", true},   // a star is a plain character
        {"*", "abc", false},
        {"b\xe4r", "B\xc4R", true},   // Latin-1 letters ignore case too
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.name);
        EXPECT_EQ(host::datatypes::MatchFilePattern(c.pattern, c.name), c.match);
    }
}

TEST(FilePattern, PatternsThatDoNotParseMatchNothing)
{
    // Each string breaks off or closes something wrongly: an open group or class, a # or ~ with
    // nothing after it, a stray bracket, a quote with no character to quote. In "(a|#)" the fault
    // is in the second alternative, so it must be found although the first would match "a".
    for (const char* pattern : {"(#?", "[ab", "#", "~", "a)", "x'", "(a|#)"}) {
        SCOPED_TRACE(pattern);
        EXPECT_NE(host::datatypes::PatternError(pattern), "");
        EXPECT_FALSE(host::datatypes::MatchFilePattern(pattern, "a"));
    }
    // An empty string means the pattern parses, which makes the check for non-empty errors above
    // meaningful.
    EXPECT_EQ(host::datatypes::PatternError("#?.(psd|pdd)"), "");
}

TEST(Recognition, MaskAndPatternDecideTogether)
{
    // The other descriptors are copies of this one with one or two fields changed, so a differing
    // result comes from those fields.
    Descriptor caseSensitive;
    caseSensitive.baseName = "X";
    caseSensitive.pattern = "#?";
    caseSensitive.mask = {'8', 'B', 'P', 'S', 0x00, 0x01};
    caseSensitive.flags = host::datatypes::DTF_CASE;
    Descriptor anyCase = caseSensitive;
    // Without DTF_CASE the mask's letters match in either case.
    anyCase.flags = host::datatypes::DTF_BINARY;
    Descriptor withAny = caseSensitive;
    withAny.mask = {'8', 'B', 'P', 'S', 0xFFFF, 0x01};
    Descriptor named = caseSensitive;
    named.pattern = "#?.psd";
    Descriptor noMask = caseSensitive;
    noMask.mask = {};
    noMask.pattern = "#?.psd";
    // The length is given because the text contains NULs; without it the string would end after
    // "8BPS", four bytes, and be shorter than the six-word mask.
    const std::string psd("8BPS\0\1\0\0", 8);
    struct Case {
        const char* what;
        // A reference to one of the locals above, which outlive the table.
        const Descriptor& descriptor;
        std::string start;
        const char* name;
        bool match;
    };
    // Each mask word is checked against one byte of the file's start: six bytes are enough, five
    // are too few, and bytes beyond the mask do not matter. When there is a mask, both it and the
    // name's pattern must match.
    const Case cases[] = {
        {"the signature and version", caseSensitive, psd, "a", true},
        {"exactly as long as the mask", caseSensitive, psd.substr(0, 6), "a", true},
        {"shorter than the mask", caseSensitive, psd.substr(0, 5), "a", false},
        {"another version", caseSensitive, std::string("8BPS\0\2", 6), "a", false},
        {"lower case, case-sensitive", caseSensitive, std::string("8bps\0\1", 6), "a", false},
        {"lower case, any case", anyCase, std::string("8bps\0\1", 6), "a", true},
        {"other letters, any case", anyCase, std::string("8bpt\0\1", 6), "a", false},
        {"any byte", withAny, std::string("8BPS\x7f\1", 6), "a", true},
        {"any byte, the next one wrong", withAny, std::string("8BPS\x7f\2", 6), "a", false},
        {"mask matches, name does not", named, psd, "picture.gif", false},
        {"mask and name match", named, psd, "picture.psd", true},
        {"no mask: the name alone", noMask, "", "picture.psd", true},
        {"no mask, another name", noMask, "", "picture.gif", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The start is passed with its own length, since its bytes include NULs and the no-mask
        // cases have none at all.
        EXPECT_EQ(host::datatypes::Recognises(c.descriptor, reinterpret_cast<const UBYTE*>(c.start.data()),
                                              c.start.size(), c.name),
                  c.match);
    }
}

}   // namespace
