// Reading datatypes descriptors, and the two tests datatypes makes with one:
// the mask against a file's first bytes and the pattern against its name.
// A descriptor is data from a folder a user fills: every offset and length
// in it is checked against the bytes there before anything is read.
#include "host/datatypes/descriptor.h"

#include "host/host.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

namespace host::datatypes {
namespace {

// Packs four characters big-endian, so Id("FORM") is 0x464F524D and compares equal to Long() over
// the same four bytes of a file. The casts through UBYTE keep a negative char from setting the
// higher bytes. The array bound accepts only a four-character literal with its NUL.
constexpr ULONG Id(const char (&text)[5])
{
    return static_cast<ULONG>(static_cast<UBYTE>(text[0])) << 24 |
        static_cast<ULONG>(static_cast<UBYTE>(text[1])) << 16 | static_cast<ULONG>(static_cast<UBYTE>(text[2])) << 8 |
        static_cast<ULONG>(static_cast<UBYTE>(text[3]));
}

// Builds the value byte by byte, so neither the host's byte order nor the pointer's alignment
// matters. It checks no length: the caller must know that four bytes are there.
ULONG Long(const UBYTE* p)
{
    return static_cast<ULONG>(p[0]) << 24 | static_cast<ULONG>(p[1]) << 16 | static_cast<ULONG>(p[2]) << 8 | p[3];
}

UWORD Word(const UBYTE* p)
{
    return static_cast<UWORD>(p[0] << 8 | p[1]);
}

// The text goes into error messages, so bytes outside printable ASCII become dots: 0x44540001
// gives "DT..".
std::string IdText(ULONG id)
{
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        char c = static_cast<char>((id >> shift) & 0xFF);
        text += (c >= 0x20 && c < 0x7F) ? c : '.';
    }
    return text;
}

ParsedDescriptor Refuse(std::string error)
{
    ParsedDescriptor result;
    result.error = std::move(error);
    return result;
}

// The NUL-terminated text at offset in the chunk's data; false when the
// offset or the text's end lies outside it.
bool TextAt(const UBYTE* data, std::size_t size, ULONG offset, std::string* text)
{
    // An empty chunk fails here too, since no offset is below a size of 0.
    if (offset >= size)
        return false;
    for (std::size_t i = offset; i < size; ++i) {
        if (data[i] == 0) {
            text->assign(reinterpret_cast<const char*>(data + offset), i - offset);
            return true;
        }
    }
    return false;
}

// Fills d from a DTHD chunk and returns "" or the reason it was refused. On failure d may be half
// filled; ParseDescriptor then returns a fresh refusal and drops it.
std::string ParseHeader(const UBYTE* data, std::size_t size, Descriptor* d)
{
    if (size < kDataTypeHeaderSize)
        return "DTHD: " + std::to_string(size) + " bytes, shorter than its " + std::to_string(kDataTypeHeaderSize) +
            "-byte header";
    ULONG nameOffset = Long(data + 0);
    ULONG baseNameOffset = Long(data + 4);
    ULONG patternOffset = Long(data + 8);
    ULONG maskOffset = Long(data + 12);
    d->groupID = Long(data + 16);
    d->id = Long(data + 20);
    UWORD maskLength = Word(data + 24);
    d->flags = Word(data + 28);
    // Priority is signed: 0xFFFF becomes -1 and sorts after 0 when the installed descriptors are
    // ordered.
    d->priority = static_cast<WORD>(Word(data + 30));

    // The mask: maskLength words from maskOffset, all inside the chunk.
    if (maskLength > 0) {
        // Widened before doubling, and compared below by subtraction once maskOffset is known to
        // be within size, so nothing wraps. With 40 bytes and offset 36, two words fit and three
        // are refused.
        std::size_t maskBytes = std::size_t{maskLength} * 2;
        if (maskOffset > size || size - maskOffset < maskBytes)
            return "DTHD: dth_Mask of " + std::to_string(maskLength) + " words at offset " +
                std::to_string(maskOffset) + " runs past the chunk's " + std::to_string(size) + " bytes";
        for (std::size_t i = 0; i < maskLength; ++i) {
            UWORD word = Word(data + maskOffset + 2 * i);
            // Refusing 0x0100 to 0xFFFE here is what lets Recognises narrow a mask word to a byte
            // without losing anything.
            if (word > 0xFF && word != kAnyByte)
                return "DTHD: mask word " + std::to_string(i) + " is " + std::to_string(word) +
                    ", neither a byte nor 0xFFFF (any byte)";
            d->mask.push_back(word);
        }
    }

    struct Text {
        const char* field;
        ULONG offset;
        std::string* into;
    };
    for (const Text& t :
         {Text{"dth_Name", nameOffset, &d->headerName}, Text{"dth_BaseName", baseNameOffset, &d->baseName},
          Text{"dth_Pattern", patternOffset, &d->pattern}}) {
        if (!TextAt(data, size, t.offset, t.into))
            return std::string("DTHD: ") + t.field + " at offset " + std::to_string(t.offset) +
                (t.offset >= size ? " is outside" : " has no NUL inside") + " the chunk's " + std::to_string(size) +
                " bytes";
    }
    // FindClassFor also reports "nothing matched" as an empty base name, so an installed
    // descriptor must not have one.
    if (d->baseName.empty())
        return "DTHD: dth_BaseName is empty, so no class can be opened";
    // Parsing the pattern at load time makes a bad one a reported refusal; MatchFilePattern would
    // merely return false for every file. An empty pattern does parse, and matches only an empty
    // name.
    std::string patternError = PatternError(d->pattern);
    if (!patternError.empty())
        return "DTHD: dth_Pattern \"" + d->pattern + "\": " + patternError;
    return "";
}

// ---------------------------------------------------------------- patterns

UBYTE Upper(UBYTE c)
{
    // ISO Latin-1, as the platform's names are: a-z and the accented lower
    // case letters (0xE0..0xFE without the division sign).
    if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7))
        return static_cast<UBYTE>(c - 0x20);
    // 0xF7 and 0xFF come through unchanged: the first is a sign, and the second has no capital in
    // Latin-1.
    return c;
}

// One node of a parsed pattern; kind decides which of the other fields mean anything. Literals and
// range ends are stored upper-cased, to match the upper-cased name in Matcher.
struct Node {
    enum Kind { Literal, AnyChar, Empty, Class, Repeat, Not, Alternatives } kind;
    UBYTE literal = 0;
    bool negated = false;                                           // Class
    std::vector<std::pair<UBYTE, UBYTE>> ranges;                    // Class
    // Stays null only when the parse failed, and then Parse hands out no tree, so Matcher can
    // dereference it unchecked.
    std::unique_ptr<Node> item;                                     // Repeat, Not
    std::vector<std::vector<std::unique_ptr<Node>>> alternatives;   // Alternatives: sequences
};

using Sequence = std::vector<std::unique_ptr<Node>>;

// Recursive descent over the pattern: Alternatives calls Seq, Seq calls Item, and Item calls
// Alternatives again for a group. All share the cursor at_. Once error_ is set, the loops stop and
// the calls unwind, so one parser object serves for one parse.
class PatternParser {
public:
    explicit PatternParser(const std::string& pattern)
        : p_(pattern)
    {
    }

    // Returns the tree, or null with the reason in error. Alternatives consumes every '|' at its
    // level, so anything left over must start with a stray ')': "a)b" stops at position 1.
    std::unique_ptr<Node> Parse(std::string* error)
    {
        auto top = Alternatives();
        if (error_.empty() && at_ < p_.size())
            error_ = "a ')' at " + std::to_string(at_) + " closes nothing";
        *error = error_;
        return error_.empty() ? std::move(top) : nullptr;
    }

private:
    // Stops in front of a ')' without consuming it; Item does that for a group. A branch may be
    // empty, so "(a|)" matches "a" or nothing.
    std::unique_ptr<Node> Alternatives()
    {
        auto node = std::make_unique<Node>();
        node->kind = Node::Alternatives;
        node->alternatives.push_back(Seq());
        while (error_.empty() && at_ < p_.size() && p_[at_] == '|') {
            ++at_;
            node->alternatives.push_back(Seq());
        }
        return node;
    }

    Sequence Seq()
    {
        Sequence sequence;
        while (error_.empty() && at_ < p_.size() && p_[at_] != '|' && p_[at_] != ')')
            sequence.push_back(Item());
        return sequence;
    }

    // Parses exactly one item, which is also all that a prefix operator takes: "#?b" is a repeated
    // '?' followed by the letter b, and "#(ab)" repeats the whole group.
    std::unique_ptr<Node> Item()
    {
        auto node = std::make_unique<Node>();
        if (at_ >= p_.size()) {
            error_ = "the pattern ends where an item was due";
            node->kind = Node::Empty;
            return node;
        }
        auto c = static_cast<UBYTE>(p_[at_++]);
        switch (c) {
        case '?':
            node->kind = Node::AnyChar;
            break;
        case '%':
            node->kind = Node::Empty;
            break;
        case '#':
        case '~':
            node->kind = c == '#' ? Node::Repeat : Node::Not;
            if (at_ >= p_.size() || p_[at_] == '|' || p_[at_] == ')') {
                // at_ has already moved past the operator, hence the minus one.
                error_ = std::string("'") + static_cast<char>(c) + "' at " + std::to_string(at_ - 1) +
                    " has nothing to apply to";
                break;
            }
            node->item = Item();
            break;
        case '(':
            // A group needs no kind of its own: "(ab)" becomes an Alternatives node with a single
            // sequence, replacing the node made above.
            node = Alternatives();
            if (error_.empty() && (at_ >= p_.size() || p_[at_] != ')'))
                error_ = "a '(' is not closed";
            else
                ++at_;
            break;
        case '[':
            ParseClass(node.get());
            break;
        case '\'':
            if (at_ >= p_.size()) {
                error_ = "a ' at the end quotes nothing";
                break;
            }
            node->kind = Node::Literal;
            // Taken without looking at its meaning, so "'#" is a literal '#'.
            node->literal = Upper(static_cast<UBYTE>(p_[at_++]));
            break;
        default:
            node->kind = Node::Literal;
            node->literal = Upper(c);
            break;
        }
        return node;
    }

    // Reads a class after its '['. '~' negates only in first place. "[]" has no ranges and matches
    // no character, while "[~]" matches any one.
    void ParseClass(Node* node)
    {
        node->kind = Node::Class;
        if (at_ < p_.size() && p_[at_] == '~') {
            node->negated = true;
            ++at_;
        }
        bool closed = false;
        while (at_ < p_.size()) {
            auto c = static_cast<UBYTE>(p_[at_++]);
            if (c == ']') {
                closed = true;
                break;
            }
            // A quoted character skips the test for ']' above, so "[']]" is a class holding ']'.
            if (c == '\'' && at_ < p_.size())
                c = static_cast<UBYTE>(p_[at_++]);
            UBYTE high = c;
            // A '-' right before the closing bracket is an ordinary member: "[a-]" holds 'a' and
            // '-'.
            if (at_ + 1 < p_.size() && p_[at_] == '-' && p_[at_ + 1] != ']') {
                high = static_cast<UBYTE>(p_[at_ + 1]);
                at_ += 2;
            }
            node->ranges.emplace_back(Upper(c), Upper(high));
        }
        if (!closed)
            error_ = "a '[' is not closed";
    }

    // A reference, not a copy: the pattern string must outlive the parser.
    const std::string& p_;
    std::size_t at_ = 0;
    std::string error_;
};

// The ends of every match of node that starts at start: ends[e] when the
// node matches name[start, e).
class Matcher {
public:
    explicit Matcher(const std::string& name)
    {
        for (char c : name)
            name_.push_back(Upper(static_cast<UBYTE>(c)));
    }

    // Returns all possible ends at once instead of trying them one by one, so no backtracking is
    // needed: on "AB", "#?" from 0 sets ends 0, 1 and 2. start may equal the name's length but not
    // exceed it.
    std::vector<bool> Ends(const Node& node, std::size_t start) const
    {
        std::vector<bool> ends(name_.size() + 1, false);
        switch (node.kind) {
        case Node::Literal:
            if (start < name_.size() && name_[start] == node.literal)
                ends[start + 1] = true;
            break;
        case Node::AnyChar:
            if (start < name_.size())
                ends[start + 1] = true;
            break;
        case Node::Empty:
            ends[start] = true;
            break;
        case Node::Class:
            if (start < name_.size()) {
                bool in = false;
                for (auto [low, high] : node.ranges)
                    in = in || (name_[start] >= low && name_[start] <= high);
                // At the end of the name even a negated class matches nothing, because it must
                // consume a character.
                ends[start + 1] = in != node.negated;
            }
            break;
        case Node::Repeat: {
            // Every end reached by zero or more matches of the item.
            ends[start] = true;
            std::vector<std::size_t> todo{start};
            while (!todo.empty()) {
                std::size_t from = todo.back();
                todo.pop_back();
                std::vector<bool> next = Ends(*node.item, from);
                for (std::size_t e = from; e < next.size(); ++e) {
                    // Each position is queued at most once, so the loop finishes even when the
                    // item matches nothing, as in "#%". For "#(ab)" on "ABAB" the ends found are
                    // 0, 2 and 4.
                    if (next[e] && !ends[e]) {
                        ends[e] = true;
                        todo.push_back(e);
                    }
                }
            }
            break;
        }
        case Node::Not: {
            // The complement covers every end from start on, not just one character. For
            // "~(#?.info)" on "x.info" the item ends at 6, so 6 is cleared and the whole name
            // fails; on "a.txt" every end stays set.
            std::vector<bool> item = Ends(*node.item, start);
            for (std::size_t e = start; e < ends.size(); ++e)
                ends[e] = !item[e];
            break;
        }
        case Node::Alternatives:
            for (const Sequence& sequence : node.alternatives) {
                std::vector<bool> some = SequenceEnds(sequence, start);
                for (std::size_t e = start; e < ends.size(); ++e)
                    ends[e] = ends[e] || some[e];
            }
            break;
        }
        return ends;
    }

    std::size_t length() const { return name_.size(); }

private:
    // Carries the set of reachable positions through the items in turn. For "#?b" on "ABB", '#?'
    // reaches 0 to 3, then 'b' leaves 2 and 3; 3 is the name's length, so the whole name matches.
    std::vector<bool> SequenceEnds(const Sequence& sequence, std::size_t start) const
    {
        std::vector<bool> at(name_.size() + 1, false);
        at[start] = true;
        for (const auto& item : sequence) {
            std::vector<bool> next(at.size(), false);
            for (std::size_t from = start; from < at.size(); ++from) {
                if (!at[from])
                    continue;
                std::vector<bool> ends = Ends(*item, from);
                for (std::size_t e = from; e < ends.size(); ++e)
                    next[e] = next[e] || ends[e];
            }
            at.swap(next);
        }
        return at;
    }

    std::vector<UBYTE> name_;
};

// Both the directory and the volume separator end a path's prefix: "Work:pics/a.iff" gives
// "a.iff".
std::string FilePart(const std::string& path)
{
    std::size_t cut = path.find_last_of("/:");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

}   // namespace

ParsedDescriptor ParseDescriptor(const UBYTE* bytes, std::size_t size)
{
    // Twelve bytes hold FORM, its size and its type; the check also keeps size - 8 below from
    // wrapping.
    if (size < 12)
        return Refuse("not a descriptor: " + std::to_string(size) + " bytes, too short for an IFF FORM");
    if (Long(bytes) != Id("FORM"))
        return Refuse("not a descriptor: starts with '" + IdText(Long(bytes)) + "', not FORM");
    ULONG formSize = Long(bytes + 4);
    // The FORM's size counts from byte 8 and includes the four-byte type, so less than 4 is
    // impossible.
    if (formSize < 4 || formSize > size - 8)
        return Refuse("FORM of " + std::to_string(formSize) + " bytes runs past the file's " +
                      std::to_string(size - 8) + " bytes after its header");
    if (Long(bytes + 8) != Id("DTYP"))
        return Refuse("FORM of type '" + IdText(Long(bytes + 8)) + "', not DTYP");

    ParsedDescriptor result;
    Descriptor& d = result.descriptor;
    bool haveName = false;
    bool haveHeader = false;
    bool haveVersion = false;
    // Chunks are bounded by the FORM, not by the file, so bytes after the FORM are ignored. A FORM
    // size of 100 ends at 108.
    const std::size_t end = 8 + std::size_t{formSize};
    std::size_t at = 12;
    while (at < end) {
        if (end - at < 8)
            return Refuse("a chunk header at " + std::to_string(at) + " runs past the FORM's end at " +
                          std::to_string(end));
        ULONG id = Long(bytes + at);
        ULONG chunkSize = Long(bytes + at + 4);
        const UBYTE* data = bytes + at + 8;
        // The check above ensured end - at is at least 8, so this subtraction cannot wrap.
        if (chunkSize > end - at - 8)
            return Refuse(IdText(id) + " at " + std::to_string(at) + ": " + std::to_string(chunkSize) +
                          " bytes run past the FORM's end at " + std::to_string(end));
        std::string text;
        if (id == Id("NAME") || id == Id("FVER")) {
            bool name = id == Id("NAME");
            if (name ? haveName : haveVersion)
                return Refuse(IdText(id) + " appears twice");
            if (!TextAt(data, chunkSize, 0, &text))
                return Refuse(IdText(id) + ": the text has no NUL inside the chunk's " + std::to_string(chunkSize) +
                              " bytes");
            (name ? d.name : d.version) = text;
            (name ? haveName : haveVersion) = true;
        } else if (id == Id("DTHD")) {
            if (haveHeader)
                return Refuse("DTHD appears twice");
            std::string error = ParseHeader(data, chunkSize, &d);
            if (!error.empty())
                return Refuse(error);
            haveHeader = true;
        } else if (id == Id("DTCD")) {
            // Noted but not parsed. Chunks with other IDs are passed over by their size.
            d.hasCode = true;
        }
        // Chunks are padded to an even length; the pad byte may be missing
        // at the very end.
        at += 8 + std::size_t{chunkSize} + (chunkSize & 1);
    }
    if (!haveName)
        return Refuse("no NAME chunk");
    if (!haveHeader)
        return Refuse("no DTHD chunk");
    result.ok = true;
    return result;
}

ParsedDescriptor ParseDescriptor(const std::vector<UBYTE>& bytes)
{
    return ParseDescriptor(bytes.data(), bytes.size());
}

ParsedDescriptor ReadDescriptorFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return Refuse(path + ": cannot be read");
    std::vector<UBYTE> bytes;
    char buffer[4096];
    // The last, short read fails the stream yet still delivers bytes, which gcount reveals. A file
    // of 5000 bytes arrives as 4096 and then 904; the next read yields none and ends the loop.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        bytes.insert(bytes.end(), buffer, buffer + in.gcount());
        // Tested after each block, so an oversized file is given up early rather than read whole.
        // Exactly 65536 bytes still pass.
        if (bytes.size() > kLargestDescriptor)
            return Refuse(path + ": larger than " + std::to_string(kLargestDescriptor) + " bytes, not a descriptor");
    }
    ParsedDescriptor result = ParseDescriptor(bytes);
    if (!result.ok)
        result.error = path + ": " + result.error;
    return result;
}

std::string PatternError(const std::string& pattern)
{
    std::string error;
    PatternParser(pattern).Parse(&error);
    return error;
}

bool MatchFilePattern(const std::string& pattern, const std::string& fileName)
{
    std::string error;
    // The tree owns its nodes and copies its characters, so it outlives the temporary parser.
    std::unique_ptr<Node> top = PatternParser(pattern).Parse(&error);
    if (top == nullptr)
        return false;
    Matcher matcher(FilePart(fileName));
    // The match is anchored at both ends: it starts at 0 and must reach the name's length, so "a"
    // does not match "ab".
    return matcher.Ends(*top, 0)[matcher.length()];
}

bool Recognises(const Descriptor& descriptor, const UBYTE* start, std::size_t length, const std::string& fileName)
{
    // A file shorter than the mask is refused even if the missing places would accept any byte. An
    // empty mask passes, leaving the decision to the pattern; start is then not read.
    if (length < descriptor.mask.size())
        return false;
    bool caseSensitive = (descriptor.flags & DTF_CASE) != 0;
    for (std::size_t i = 0; i < descriptor.mask.size(); ++i) {
        UWORD want = descriptor.mask[i];
        if (want == kAnyByte)
            continue;
        auto wanted = static_cast<UBYTE>(want);
        UBYTE got = start[i];
        // Folding applies to both sides and to any byte, text or not: without DTF_CASE a mask byte
        // 0x66 accepts 0x46, and 0xE0 accepts 0xC0.
        if (caseSensitive ? got != wanted : Upper(got) != Upper(wanted))
            return false;
    }
    return MatchFilePattern(descriptor.pattern, fileName);
}

}   // namespace host::datatypes
