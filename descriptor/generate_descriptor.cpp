// Writes a datatypes descriptor (IFF FORM DTYP with NAME, FVER and DTHD) from
// its text description. Run by the build: generate_descriptor INPUT OUTPUT.
//
// The bytes are written one by one in big-endian order, so the result is the
// same whichever machine runs this.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The bytes Header writes ahead of the mask: six longs and four words, 24 + 8. The first offset
// starts from it, so a field added there must be counted here too.
constexpr unsigned kHeaderSize = 32;
// Lies outside 0 to 0xFF, so no byte a mask can name collides with it.
constexpr unsigned kAnyByte = 0xFFFF;
// A bit above the kinds 0 to 3, so ParseFlags can OR it onto any of them.
constexpr unsigned kCase = 0x0010;

// Read hands this out only when all nine settings were given; by then id is padded to four
// characters and mask holds 1 to 65535 words.
struct Description {
    std::string name, version, baseName, pattern;
    std::vector<unsigned> mask;
    std::string group, id;
    unsigned flags = 0;
    int priority = 0;
};

// Ends the process with status 1, so callers go on after a failed check as if it had passed.
[[noreturn]] void Fail(const std::string& where, const std::string& message)
{
    std::fprintf(stderr, "%s: %s\n", where.c_str(), message.c_str());
    std::exit(1);
}

// The carriage return is in the set so that a description with CR LF line ends reads the same;
// std::getline already took the newline.
std::string Trim(const std::string& text)
{
    std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return "";
    std::size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Each word gives one mask entry: 'F' 0x4F any becomes 0x46, 0x4F, 0xFFFF. Words are split at
// white space, so a space has to be written 0x20, not quoted.
std::vector<unsigned> ParseMask(const std::string& value, const std::string& where)
{
    std::vector<unsigned> mask;
    std::istringstream words(value);
    std::string word;
    while (words >> word) {
        if (word == "any") {
            mask.push_back(kAnyByte);
        } else if (word.size() == 3 && word[0] == '\'' && word[2] == '\'') {
            // Without the cast, a character above 0x7F would be negative where char is signed, and
            // its mask word would get 0xFF as its high byte.
            mask.push_back(static_cast<unsigned char>(word[1]));
        } else if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
            char* end = nullptr;
            unsigned long byte = std::strtoul(word.c_str() + 2, &end, 16);
            if (*end != '\0' || byte > 0xFF)
                Fail(where, "mask: \"" + word + "\" is not a byte");
            mask.push_back(static_cast<unsigned>(byte));
        } else {
            Fail(where, "mask: \"" + word + "\" is neither 'c', 0xNN nor any");
        }
    }
    // Header stores the count in a 16-bit word, which sets the upper limit.
    if (mask.empty() || mask.size() > 0xFFFF)
        Fail(where, "mask: between 1 and 65535 words");
    return mask;
}

// The kind is a number in the low bits, not a set of bits: ascii and iff together would read as 3,
// misc, so a second kind is refused. "iff case" gives 0x12, and "case" alone leaves the kind at 0,
// binary.
unsigned ParseFlags(const std::string& value, const std::string& where)
{
    const std::map<std::string, unsigned> kinds = {{"binary", 0}, {"ascii", 1}, {"iff", 2}, {"misc", 3}};
    std::istringstream words(value);
    std::string word;
    unsigned flags = 0;
    bool kindGiven = false;
    while (words >> word) {
        if (word == "case") {
            flags |= kCase;
        } else if (auto kind = kinds.find(word); kind != kinds.end() && !kindGiven) {
            flags |= kind->second;
            kindGiven = true;
        } else {
            Fail(where, "flags: \"" + word + "\" is not binary, ascii, iff, misc or case (one kind at most)");
        }
    }
    return flags;
}

Description Read(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        Fail(path, "cannot be read");
    Description d;
    std::map<std::string, bool> seen;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        std::string where = path + ":" + std::to_string(number);
        line = Trim(line);
        // Only a # that starts the line marks a comment; one further on stays in the value, as a
        // pattern such as #?.psd needs.
        if (line.empty() || line[0] == '#')
            continue;
        std::size_t space = line.find_first_of(" \t");
        std::string key = line.substr(0, space);
        // A line with a key alone gets an empty value here and fails below.
        std::string value = space == std::string::npos ? "" : Trim(line.substr(space));
        if (seen[key])
            Fail(where, key + " is given twice");
        seen[key] = true;
        if (value.empty())
            Fail(where, key + " has no value");
        if (key == "name") {
            d.name = value;
        } else if (key == "version") {
            d.version = value;
        } else if (key == "basename") {
            d.baseName = value;
        } else if (key == "pattern") {
            d.pattern = value;
        } else if (key == "mask") {
            d.mask = ParseMask(value, where);
        } else if (key == "group") {
            if (value.size() != 4)
                Fail(where, "group: four characters");
            d.group = value;
        } else if (key == "id") {
            // This check also keeps the unsigned subtraction below from wrapping. A shorter id is
            // filled with blanks, "PSD" becoming "PSD ".
            if (value.size() > 4)
                Fail(where, "id: four characters at most");
            d.id = value + std::string(4 - value.size(), ' ');
        } else if (key == "flags") {
            d.flags = ParseFlags(value, where);
        } else if (key == "priority") {
            char* end = nullptr;
            long priority = std::strtol(value.c_str(), &end, 10);
            // The range of a signed 16-bit word, the size in which Header stores it.
            if (*end != '\0' || priority < -32768 || priority > 32767)
                Fail(where, "priority: a number from -32768 to 32767");
            d.priority = static_cast<int>(priority);
        } else {
            Fail(where, "unknown setting \"" + key + "\"");
        }
    }
    // Flags and priority have defaults in Description but must still be given. A new setting needs
    // its name here as well as a branch above.
    for (const char* key : {"name", "version", "basename", "pattern", "mask", "group", "id", "flags", "priority"}) {
        if (!seen[key])
            Fail(path, std::string("no ") + key);
    }
    return d;
}

void PutLong(std::string& out, unsigned long value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((value >> shift) & 0xFF);
}

void PutWord(std::string& out, unsigned value)
{
    out += static_cast<char>((value >> 8) & 0xFF);
    out += static_cast<char>(value & 0xFF);
}

// Packs the characters first to last from the high byte down, "PSD " to 0x50534420, so PutLong
// writes them out in reading order. The cast stops a negative char from setting all the higher
// bits.
unsigned long Id(const std::string& four)
{
    unsigned long id = 0;
    for (char c : four)
        id = id << 8 | static_cast<unsigned char>(c);
    return id;
}

// A chunk: its id, its length without the pad byte, the data, and a pad
// byte to an even length.
void PutChunk(std::string& out, const char* id, const std::string& data)
{
    out += id;
    PutLong(out, data.size());
    out += data;
    if (data.size() % 2 != 0)
        out += '\0';
}

// Offsets count from the start of the chunk's data, and each text takes one byte more for its NUL.
// With four mask words, name "PSD" and base name "psd", the mask is at 32, the name at 40, the
// base name at 44 and the pattern at 48.
std::string Header(const Description& d)
{
    unsigned long maskOffset = kHeaderSize;
    unsigned long nameOffset = maskOffset + 2 * d.mask.size();
    unsigned long baseNameOffset = nameOffset + d.name.size() + 1;
    unsigned long patternOffset = baseNameOffset + d.baseName.size() + 1;
    std::string data;
    PutLong(data, nameOffset);
    PutLong(data, baseNameOffset);
    PutLong(data, patternOffset);
    PutLong(data, maskOffset);
    PutLong(data, Id(d.group));
    PutLong(data, Id(d.id));
    PutWord(data, static_cast<unsigned>(d.mask.size()));
    PutWord(data, 0);   // dth_Pad
    PutWord(data, d.flags);
    // Keeps the two's complement low word: -1 is written as 0xFFFF.
    PutWord(data, static_cast<unsigned>(d.priority) & 0xFFFF);
    for (unsigned word : d.mask)
        PutWord(data, word);
    // Mask, name, base name, pattern: the order the offsets above were added up in, so the two
    // must change together.
    for (const std::string* text : {&d.name, &d.baseName, &d.pattern}) {
        data += *text;
        data += '\0';
    }
    return data;
}

}   // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DESCRIPTION OUTPUT\n", argv[0]);
        return 2;
    }
    // Read exits on a bad description, before any output is opened.
    Description d = Read(argv[1]);
    // The form type counts towards the FORM length, as do the chunks' headers and pad bytes, so it
    // goes into body before the size is taken.
    std::string body = "DTYP";
    PutChunk(body, "NAME", d.name + '\0');
    PutChunk(body, "FVER", d.version + '\0');
    PutChunk(body, "DTHD", Header(d));
    std::string file = "FORM";
    PutLong(file, body.size());
    file += body;

    // Written beside and renamed, so a failed run leaves no half descriptor.
    std::string temporary = std::string(argv[2]) + ".new";
    {
        // Binary mode keeps a 0x0A byte from being translated on some hosts. The inner block
        // closes the stream before the rename.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(file.data(), static_cast<std::streamsize>(file.size()));
        if (!out)
            Fail(temporary, "cannot be written");
    }
    if (std::rename(temporary.c_str(), argv[2]) != 0)
        Fail(argv[2], "cannot be written");
    return 0;
}
