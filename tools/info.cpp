#include "tools/info.h"

#include "tools/messages.h"

#include <cmath>
#include <cstdio>

namespace tool {

namespace {

struct Field {
    std::string key;
    std::string text;   // as the line shows it
    std::string json;   // as JSON shows it
};

std::string Number(double value)
{
    char buffer[64];
    if (value == std::floor(value))
        std::snprintf(buffer, sizeof buffer, "%.0f", value);
    else
        std::snprintf(buffer, sizeof buffer, "%.4g", value);
    return buffer;
}

std::vector<Field> Fields(const Picture& picture, const FileFacts& facts)
{
    auto number = [](unsigned long long n) { return std::to_string(n); };
    std::size_t colors = picture.format == PixelFormat::Lut8 ? picture.palette.size() : 0;
    std::vector<Field> fields = {
        {"width", number(picture.width), number(picture.width)},
        {"height", number(picture.height), number(picture.height)},
        {"depth", number(picture.depth), number(picture.depth)},
        {"format", FormatName(picture.format), JsonString(FormatName(picture.format))},
        {"colors", number(colors), number(colors)},
        {"transparent", picture.transparent ? number(*picture.transparent) : "none",
         picture.transparent ? number(*picture.transparent) : "null"},
        {"dither", picture.dither ? number(*picture.dither) : "unset",
         picture.dither ? number(*picture.dither) : "null"},
        {"mode", ColourModeName(facts.mode), JsonString(ColourModeName(facts.mode))},
        {"bits", number(facts.depth), number(facts.depth)},
    };
    std::string compression = facts.compression ? CompressionName(*facts.compression) : "none (no image data)";
    fields.push_back({"compression", compression, JsonString(compression)});
    fields.push_back({"channels", number(facts.channels), number(facts.channels)});
    fields.push_back({"extra channels", number(facts.ExtraChannels()), number(facts.ExtraChannels())});
    fields.push_back(
        {"layers", facts.layers ? number(*facts.layers) : "none", facts.layers ? number(*facts.layers) : "null"});
    fields.push_back({"merged", facts.mergedPicture ? "yes" : "no", facts.mergedPicture ? "true" : "false"});
    if (facts.resolution) {
        std::string x = Number(facts.resolution->horizontal), y = Number(facts.resolution->vertical);
        fields.push_back(
            {"resolution", x + " x " + y + " ppi", "{\"x\": " + x + ", \"y\": " + y + ", \"unit\": \"ppi\"}"});
    } else {
        fields.push_back({"resolution", "none", "null"});
    }
    fields.push_back({"icc profile", facts.iccProfile.empty() ? "none" : number(facts.iccProfile.size()) + " bytes",
                      number(facts.iccProfile.size())});
    fields.push_back({"rows", number(picture.rowsDelivered), number(picture.rowsDelivered)});
    return fields;
}

std::string JsonKey(const std::string& key)
{
    std::string out = key;
    for (char& c : out)
        if (c == ' ')
            c = '_';
    return out == "icc_profile" ? "icc_profile_bytes" : out;
}

}   // namespace

std::string JsonString(const std::string& text)
{
    std::string out = "\"";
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
        std::size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool ok = length > 0 && i + length <= out.size();
        for (std::size_t k = 1; ok && k < length; ++k)
            ok = (static_cast<unsigned char>(out[i + k]) >> 6) == 2;
        if (ok) {
            valid.append(out, i, length);
            i += length;
        } else {
            valid += "\\ufffd";
            ++i;
        }
    }
    return valid + "\"";
}

std::string FormatInfo(const Picture& picture, const FileFacts& facts)
{
    std::string out;
    for (const Field& field : Fields(picture, facts))
        out += field.key + ": " + field.text + "\n";
    return out;
}

std::string FormatInfoJson(const std::string& name, const Picture& picture, const FileFacts& facts)
{
    std::string out = "{\"file\": " + JsonString(name);
    for (const Field& field : Fields(picture, facts))
        out += ", \"" + JsonKey(field.key) + "\": " + field.json;
    return out + "}";
}

std::string FormatFailureJson(const std::string& name, const std::string& message, long errorNumber)
{
    return "{\"file\": " + JsonString(name) + ", \"error\": " + JsonString(message) +
        ", \"error_number\": " + JsonErrorNumber(errorNumber) + "}";
}

}   // namespace tool
