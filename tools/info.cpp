/*
 * Reports on one file by walking the table kKeys, whose rows each hold a function that makes a
 * value from a Source. FormatInfo, FormatInfoJson and InfoKeyHelp read the same rows, so text,
 * JSON and help agree. A null picture selects the header-only form, and Shows must pass a row
 * before its function runs, because the Loaded rows use the picture unchecked. LoadWarnings works
 * apart from the table: its list comes back in through FormatInfoJson's parameter. Strings bound
 * for JSON go through JsonString.
 */
#include "tools/info.h"

#include "tools/messages.h"

#include <cmath>
#include <cstdio>

namespace tool {

namespace {

// Only borrows what the report functions were given, so it is made afresh for each value call and
// must not be kept.
struct Source {
    const Picture* picture;   // null in the header-only form
    const FileFacts& facts;
    const std::vector<std::string>* warnings;   // null for the text, which has them on standard error
    const std::string& refusal;                 // the header-only form's: why a load would not go ahead
};

// Both forms are made together from the same fact. json is pasted into the document as it stands,
// so it must already be a complete JSON value, with strings quoted and escaped.
struct Value {
    std::string text;   // as the line shows it
    std::string json;   // as JSON shows it
};

enum class Form {
    Both,         // in either form
    Loaded,       // what the class delivered: not in the header-only form
    HeaderOnly,   // only in the header-only form
};

// form is also a promise to value: a Loaded row may use the picture without a check. A row without
// a text key is skipped by FormatInfo, so its function may rely on the warnings being there.
struct InfoKey {
    const char* key;    // the text's key; null for a JSON-only member
    const char* json;   // the JSON member's name
    Form form;
    const char* help;
    Value (*value)(const Source& source);
};

// Whole numbers take their own format because %.4g would turn 12000 into 1.2e+04. Others keep four
// significant digits: 72.5 stays 72.5, and 299.994 becomes 300.
std::string Number(double value)
{
    char buffer[64];
    if (value == std::floor(value))
        std::snprintf(buffer, sizeof buffer, "%.0f", value);
    else
        std::snprintf(buffer, sizeof buffer, "%.4g", value);
    return buffer;
}

Value Count(unsigned long long n)
{
    return {std::to_string(n), std::to_string(n)};
}

Value Words(const std::string& text)
{
    return {text, JsonString(text)};
}

// Tests whether there is a value, not whether it is zero: a transparent index of 0 shows as 0, and
// only a missing one gives the word in the text and null in JSON.
template <typename T>
Value Maybe(const std::optional<T>& value, const char* none)
{
    return value ? Count(static_cast<unsigned long long>(*value)) : Value{none, "null"};
}

// Pictures in other formats report 0, whatever their palette holds.
Value Colors(const Source& s)
{
    return Count(s.picture->format == PixelFormat::Lut8 ? s.picture->palette.size() : 0);
}

// A file without image data gives the same words in JSON, as a string and not null.
Value Compression(const Source& s)
{
    return Words(s.facts.compression ? CompressionName(*s.facts.compression) : "none (no image data)");
}

// JSON gets an object with bare numbers, the text one phrase: 72 by 72 becomes "72 x 72 ppi".
Value ResolutionValue(const Source& s)
{
    if (!s.facts.resolution)
        return {"none", "null"};
    std::string x = Number(s.facts.resolution->horizontal), y = Number(s.facts.resolution->vertical);
    return {x + " x " + y + " ppi", "{\"x\": " + x + ", \"y\": " + y + ", \"unit\": \"ppi\"}"};
}

// The text gathers size, colour space and description in one line, leaving out whichever of the
// last two is empty. JSON gets the size alone, as a number that is 0 without a profile, since the
// other two have JSON-only rows of their own.
Value Profile(const Source& s)
{
    const FileFacts& f = s.facts;
    if (f.iccProfile.empty())
        return {"none", "0"};
    std::string text = std::to_string(f.iccProfile.size()) + " bytes";
    if (!f.iccColourSpace.empty())
        text += ", " + f.iccColourSpace;
    if (!f.iccDescription.empty())
        text += ", \"" + f.iccDescription + "\"";
    return {text, std::to_string(f.iccProfile.size())};
}

// An empty string stands for a missing one: "none" in the text, null and not "" in JSON.
Value OptionalWords(const std::string& text)
{
    return {text.empty() ? "none" : text, text.empty() ? "null" : JsonString(text)};
}

// Reads the warnings pointer unchecked, which holds because the row has no text key and so only
// FormatInfoJson calls it. No warnings give an empty array.
Value Warnings(const Source& s)
{
    std::string json;
    for (const std::string& warning : *s.warnings)
        json += (json.empty() ? "" : ", ") + JsonString(warning);
    return {"", "[" + json + "]"};
}

// The order of the rows is the order of the output in the text, the JSON and the help. A null
// first name makes a row JSON-only.
constexpr InfoKey kKeys[] = {
    {"width", "width", Form::Both, "pixels across",
     [](const Source& s) { return Count(s.picture ? s.picture->width : s.facts.width); }},
    {"height", "height", Form::Both, "pixels down",
     [](const Source& s) { return Count(s.picture ? s.picture->height : s.facts.height); }},
    {"depth", "depth", Form::Loaded, "bits a pixel of the loaded picture",
     [](const Source& s) { return Count(s.picture->depth); }},
    {"format", "format", Form::Loaded, "the pixels' format: RGB, grey, or colour table (each pixel the index of a colour)",
     [](const Source& s) { return Words(FormatName(s.picture->format)); }},
    {"colors", "colors", Form::Loaded, "colours in the colour table", Colors},
    {"transparent", "transparent", Form::Loaded, "the transparent colour's index, or none",
     [](const Source& s) { return Maybe(s.picture->transparent, "none"); }},
    {"dither", "dither", Form::Loaded, "the dither quality the picture asks of a screen (--dither, the preferences), or unset",
     [](const Source& s) { return Maybe(s.picture->dither, "unset"); }},
    {"mode", "mode", Form::Both, "the file's colour mode",
     [](const Source& s) { return Words(ColourModeName(s.facts.mode)); }},
    {"bits", "bits", Form::Both, "bits per channel", [](const Source& s) { return Count(s.facts.depth); }},
    {"compression", "compression", Form::Both, "of the merged picture's data", Compression},
    {"channels", "channels", Form::Both, "all the file's channels",
     [](const Source& s) { return Count(s.facts.channels); }},
    {"extra channels", "extra_channels", Form::Both, "alpha and spot channels, which are not read",
     [](const Source& s) { return Count(s.facts.ExtraChannels()); }},
    {"layers", "layers", Form::Both, "layers, which are not read (the merged picture is), or none",
     [](const Source& s) { return Maybe(s.facts.layers, "none"); }},
    {"merged", "merged", Form::Both, "whether the file holds a real merged picture (declared, with --header)",
     [](const Source& s) {
         // Only the text says that the answer is merely declared; JSON has plain true or false in
         // both forms.
         const char* declared = s.picture ? "" : " (declared)";
         return s.facts.mergedPicture ? Value{std::string("yes") + declared, "true"} :
                                        Value{std::string("no") + declared, "false"};
     }},
    {"resolution", "resolution", Form::Both, "pixels an inch, or none", ResolutionValue},
    {"icc profile", "icc_profile_bytes", Form::Both, "the colour profile's size, colour space and description",
     Profile},
    {nullptr, "icc_colour_space", Form::Both, "the profile's colour space",
     [](const Source& s) { return OptionalWords(s.facts.iccColourSpace); }},
    {nullptr, "icc_description", Form::Both, "the profile's description",
     [](const Source& s) { return OptionalWords(s.facts.iccDescription); }},
    {"rows", "rows", Form::Loaded, "rows that were loaded",
     [](const Source& s) { return Count(s.picture->rowsDelivered); }},
    {"supported", "supported", Form::HeaderOnly,
     "whether a load goes ahead, by the rules of a load (the kinds, the pixel limit, image data as long as "
     "declared), and why not; the rows themselves are not decoded",
     [](const Source& s) {
         // An empty refusal means yes, so a header-only caller has to pass the reason for the
         // report to say no.
         return s.refusal.empty() ? Value{"yes (declared: the rows are not decoded)", "true"} :
                                    Value{"no: " + s.refusal, "false"};
     }},
    {nullptr, "refusal", Form::HeaderOnly, "why a load will not go ahead",
     [](const Source& s) { return OptionalWords(s.refusal); }},
    {nullptr, "warnings", Form::Both, "what a conversion loses", Warnings},
};

// Rows for both forms always pass. For the others the two truths must match: Loaded with a
// picture, or HeaderOnly without one. This is what keeps a null picture from the Loaded rows.
bool Shows(const InfoKey& key, const Picture* picture)
{
    return key.form == Form::Both || (key.form == Form::Loaded) == (picture != nullptr);
}

}   // namespace

// Works in two passes: the first escapes quotes, backslashes and control characters, the second
// replaces bytes that do not form UTF-8 sequences. The result holds its own quotes, so callers add
// none.
std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    // Taken as unsigned, since with a signed char the bytes from 0x80 up would be negative and
    // count as control characters below.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c == 0x7F) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
            out += buffer;
        } else {
            out += char(c);
        }
    }
    // Bytes that are not UTF-8 would make the whole document invalid.
    std::string valid;
    for (std::size_t i = 0; i < out.size();) {
        unsigned char c = static_cast<unsigned char>(out[i]);
        // The lead byte's top bits give the length: 0x41 gives 1, 0xC3 gives 2, 0xE2 gives 3 and
        // 0xF0 gives 4. A continuation byte such as 0x80 cannot lead and gives 0.
        std::size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // A sequence cut off by the end of the text fails here, before the loop below could read
        // past it.
        bool ok = length > 0 && i + length <= out.size();
        // Each following byte must have 10 as its top two bits.
        for (std::size_t k = 1; ok && k < length; ++k)
            ok = (static_cast<unsigned char>(out[i + k]) >> 6) == 2;
        if (ok) {
            valid.append(out, i, length);
            i += length;
        } else {
            // Only one byte is given up, so that what follows is tried again: 0xE9 before "a"
            // becomes the replacement character and the "a" is kept.
            valid += "\\ufffd";
            ++i;
        }
    }
    return valid + "\"";
}

std::string FormatInfo(const Picture* picture, const FileFacts& facts, const std::string& refusal)
{
    std::string out;
    // The null passed for the warnings is harmless to the rows reached here, as the one that reads
    // them has no text key.
    for (const InfoKey& key : kKeys)
        if (key.key && Shows(key, picture))
            out += std::string(key.key) + ": " + key.value({picture, facts, nullptr, refusal}).text + "\n";
    return out;
}

std::string FormatInfoJson(const std::string& name, const Picture* picture, const FileFacts& facts,
                           const std::vector<std::string>& warnings, const std::string& refusal)
{
    // The file member always comes first, so each later one can start with a comma. No line end is
    // added after the object.
    std::string out = "{\"file\": " + JsonString(name);
    for (const InfoKey& key : kKeys)
        if (Shows(key, picture))
            out += ", \"" + std::string(key.json) + "\": " + key.value({picture, facts, &warnings, refusal}).json;
    return out + "}";
}

std::string InfoKeyHelp()
{
    std::string text;
    for (const InfoKey& key : kKeys) {
        // Shows the JSON name only where it differs: "width" stands alone, "extra channels"
        // becomes "extra channels (JSON: extra_channels)", and a row without a text key becomes
        // "(JSON only: refusal)".
        std::string name = !key.key          ? std::string("(JSON only: ") + key.json + ")" :
            std::string(key.key) == key.json ? std::string(key.key) :
                                               std::string(key.key) + " (JSON: " + key.json + ")";
        const char* form = key.form == Form::Loaded ? " (not with --header)" :
            key.form == Form::HeaderOnly            ? " (with --header only)" :
                                                      "";
        // WrapEntries in the help tells names from meanings by these indents of two and six
        // spaces, so they must change together.
        text += "  " + name + "\n      " + key.help + form + "\n";
    }
    return text;
}

std::string EndsEarly(const Picture& picture)
{
    return "the file ends early: " + std::to_string(picture.rowsDelivered) + " of " + std::to_string(picture.height) +
        " rows";
}

namespace {

// How many extra channels are dropped, and the first of their names: saved
// selections and spot colours, or the merged picture's transparency.
std::string ChannelsDropped(const FileFacts& facts)
{
    // The count comes from ExtraChannels but the names from their own list, which also gives the
    // "more": five channels with five names read "5 alpha or spot channels dropped: A, B, C and 2
    // more".
    constexpr std::size_t kNamesShown = 3;
    const unsigned extra = facts.ExtraChannels();
    const std::vector<std::string>& names = facts.channelNames;
    std::string words = std::to_string(extra) + (extra == 1 ? " alpha or spot channel" : " alpha or spot channels") +
        " dropped";
    // An unnamed channel shows as '' so that it still takes its place in the list.
    for (std::size_t i = 0; i < names.size() && i < kNamesShown; ++i)
        words += (i == 0 ? ": " : ", ") + (names[i].empty() ? "''" : EscapedName(names[i]));
    if (names.size() > kNamesShown)
        words += " and " + std::to_string(names.size() - kNamesShown) + " more";
    return words;
}

}   // namespace

// The warnings come in a fixed order, and none of the tests excludes the rest except the two on
// extra channels. Without a picture the row count is unknown, so the early end is not looked at.
std::vector<std::string> LoadWarnings(const Picture* picture, const FileFacts& facts, const char* endsEarlyTail,
                                      const std::string& leftOut)
{
    std::vector<std::string> warnings;
    if (picture && picture->rowsDelivered < picture->height)
        warnings.push_back(EndsEarly(*picture) + endsEarlyTail);
    if (!facts.mergedPicture)
        warnings.push_back("the file was saved without its merged picture and layers are not read: "
                           "the picture is the file's blank stand-in");
    // With merged transparency the dropped channels go inside this warning's brackets, so they are
    // reported once and not again by the branch below.
    if (facts.ExtraChannels() != 0 && facts.mergedTransparency)
        warnings.push_back("the picture is the file's merged picture, matted as the file stores it: its "
                           "transparency is not kept (" +
                           ChannelsDropped(facts) + ")");
    else if (facts.ExtraChannels() != 0)
        warnings.push_back(ChannelsDropped(facts));
    if (facts.depth == 16)
        warnings.push_back("16 bits per channel reduced to 8");
    if (!leftOut.empty())
        warnings.push_back(leftOut);
    return warnings;
}

// The error number goes in unquoted, so JsonErrorNumber has to return a finished JSON value.
std::string FormatFailureJson(const std::string& name, const std::string& message, long errorNumber)
{
    return "{\"file\": " + JsonString(name) + ", \"error\": " + JsonString(message) +
        ", \"error_number\": " + JsonErrorNumber(errorNumber) + "}";
}

}   // namespace tool
