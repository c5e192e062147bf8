// ReadArgs: the platform's template parser. Template items are separated by
// commas, each with its names (aliases joined by '=') and its modifiers:
// /A required, /K only as KEYWORD value or KEYWORD=value, /N a decimal
// number, /S a switch, /M several values, /F the rest of the line. The whole
// line is parsed before anything is written, so a failed parse leaves the
// caller's array untouched; the values of a good one live in one exec block
// that belongs to the RDArgs until FreeArgs.
#include "host/dos/dos_internal.h"

#include <cctype>
#include <climits>
#include <cstring>
#include <optional>
#include <vector>

namespace host::dos {
namespace {

// One comma-separated part of the template. The first six letters of its modifiers map to the
// flags below; /S sets toggle and /F sets rest.
struct TemplateItem {
    std::vector<std::string> names;
    bool required = false, keyword = false, number = false, toggle = false, multiple = false, rest = false;
};

// What the line gave for the template item at the same index. A present item that is no switch
// holds at least one string, and exactly one unless it is /M; a switch is present with no strings.
// StoreValues relies on this when it takes the first entry.
struct ItemValue {
    bool present = false;
    std::vector<std::string> strings;
};

// The sizes are compared first, so the loop can index both strings with one counter.
bool EqualNoCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // toupper is undefined for negative values other than EOF, so a char above 127 must pass
        // through unsigned char.
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// Returns nothing for a malformed template: an empty name, an unknown or unfinished modifier, or
// more than one /M. An empty template counts as malformed too, since its single part has no name.
std::optional<std::vector<TemplateItem>> ParseTemplate(const std::string& text)
{
    std::vector<TemplateItem> items;
    std::size_t start = 0;
    // The <= gives a trailing comma one more, empty part, which is then refused for its missing
    // name. After the last part start becomes size + 1, which ends the loop.
    while (start <= text.size()) {
        std::size_t end = text.find(',', start);
        if (end == std::string::npos)
            end = text.size();
        std::string part = text.substr(start, end - start);
        TemplateItem item;
        std::size_t slash = part.find('/');
        // Without a modifier slash is npos and the whole part is names. "FROM=SRC/A" gives
        // "FROM=SRC", which the loop splits into the names FROM and SRC.
        std::string names = part.substr(0, slash);
        for (std::size_t from = 0;;) {
            std::size_t eq = names.find('=', from);
            std::string name = names.substr(from, eq == std::string::npos ? std::string::npos : eq - from);
            if (name.empty())
                return std::nullopt;
            item.names.push_back(name);
            if (eq == std::string::npos)
                break;
            from = eq + 1;
        }
        while (slash != std::string::npos) {
            if (slash + 1 >= part.size())
                return std::nullopt;
            switch (std::toupper(static_cast<unsigned char>(part[slash + 1]))) {
            case 'A':
                item.required = true;
                break;
            case 'K':
                item.keyword = true;
                break;
            case 'N':
                item.number = true;
                break;
            case 'S':
                item.toggle = true;
                break;
            case 'M':
                item.multiple = true;
                break;
            case 'F':
                item.rest = true;
                break;
            default:
                return std::nullopt;
            }
            // Each modifier is one letter with its own slash: "/A/K" passes, "/AK" is refused.
            if (slash + 2 < part.size() && part[slash + 2] != '/')
                return std::nullopt;
            slash = part.find('/', slash + 1);
        }
        items.push_back(item);
        start = end + 1;
    }
    // A /M item never counts as full when ParseLine looks for a positional slot, so a second one
    // could not be reached by position.
    int multiples = 0;
    for (const auto& item : items)
        multiples += item.multiple ? 1 : 0;
    if (multiples > 1)
        return std::nullopt;
    return items;
}

// The argument line, read item by item.
class Line {
public:
    explicit Line(std::string text)
        : text_(std::move(text))
    {
    }

    // Also moves past the blanks, so after a false result the position is on the first character
    // of an item. ParseLine needs this before it calls Position and Peek.
    bool AtEnd()
    {
        SkipBlanks();
        return at_ >= text_.size();
    }
    std::size_t Position() const { return at_; }
    // '\0' stands for the end of the line; it cannot be mistaken for text, because TakeLine stops
    // at the first '\0'.
    char Peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
    // The end of the line counts as blank, so "KEY=" at the end and "KEY= value" are both handled
    // by Item.
    bool IsBlankAhead() const { return at_ >= text_.size() || IsBlank(text_[at_]); }

    // A run of ordinary characters, up to a blank (and up to '=' when asked).
    std::string Word(bool stopAtEquals)
    {
        // The result is empty when the position is already on a blank or on the '=' it should stop
        // at.
        std::size_t from = at_;
        while (at_ < text_.size() && !IsBlank(text_[at_]) && !(stopAtEquals && text_[at_] == '='))
            ++at_;
        return text_.substr(from, at_ - from);
    }

    // A quoted item; '*' escapes as the platform's shell has them.
    std::string Quoted()
    {
        // Must be called with the position on the opening quote. A missing closing quote is no
        // error: the value then runs to the end of the line.
        std::string value;
        ++at_;
        while (at_ < text_.size() && text_[at_] != '"') {
            char c = text_[at_++];
            // *N is a newline, *E is escape, and any other character after '*' stands for itself,
            // so *" puts a quote into the value and ** a star. A '*' that ends the line is kept as
            // it is.
            if (c == '*' && at_ < text_.size()) {
                char e = text_[at_++];
                c = (e == 'N' || e == 'n') ? '\n' : (e == 'E' || e == 'e') ? '\x1b' : e;
            }
            value += c;
        }
        if (at_ < text_.size())
            ++at_;   // the closing quote
        return value;
    }

    // The next whole item (quoted or not), or nothing at the end of the line.
    std::optional<std::string> Item()
    {
        if (AtEnd())
            return std::nullopt;
        return Peek() == '"' ? Quoted() : Word(false);
    }

    // Takes everything left, without the blanks at either end. Quotes and '*' are not interpreted
    // and stay in the text.
    std::string Rest()
    {
        SkipBlanks();
        std::string rest = text_.substr(at_);
        while (!rest.empty() && IsBlank(rest.back()))
            rest.pop_back();
        at_ = text_.size();
        return rest;
    }

    // Goes back to an earlier position, so that text already read as a word can be taken again in
    // raw form.
    std::string RestFrom(std::size_t position)
    {
        at_ = position;
        return Rest();
    }

    void Skip() { ++at_; }

private:
    static bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
    void SkipBlanks()
    {
        while (at_ < text_.size() && IsBlank(text_[at_]))
            ++at_;
    }

    std::string text_;
    std::size_t at_ = 0;
};

// An optional sign and at least one digit, with nothing else around them; otherwise, or when the
// number does not fit a LONG, nothing.
std::optional<LONG> ParseNumber(const std::string& text)
{
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    if (i == text.size())
        return std::nullopt;
    long long value = 0;
    for (; i < text.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return std::nullopt;
        value = value * 10 + (text[i] - '0');
        // Stopping here keeps the long long from overflowing on long digit strings. The limit is
        // one above INT_MAX so that -2147483648 gets through; +2147483648 is refused by the range
        // check after the sign is applied.
        if (value > static_cast<long long>(INT_MAX) + 1)
            return std::nullopt;
    }
    value = negative ? -value : value;
    if (value > INT_MAX || value < INT_MIN)
        return std::nullopt;
    return static_cast<LONG>(value);
}

// The index of the first item with this name or alias, or -1.
int FindKeyword(const std::vector<TemplateItem>& items, const std::string& word)
{
    for (std::size_t i = 0; i < items.size(); ++i) {
        for (const auto& name : items[i].names) {
            if (EqualNoCase(name, word))
                return static_cast<int>(i);
        }
    }
    return -1;
}

// Parses the line into values; 0 or the platform's error number.
LONG ParseLine(const std::vector<TemplateItem>& items, Line& line, std::vector<ItemValue>& values)
{
    // One value per template item, at the same index; the rest of the parser depends on the two
    // vectors matching.
    values.assign(items.size(), ItemValue{});
    while (!line.AtEnd()) {
        std::size_t itemStart = line.Position();
        bool quoted = line.Peek() == '"';
        // Stopping at '=' separates KEY from value in KEY=value. A quoted item is never looked up
        // as a keyword, so a value that happens to equal a keyword can be given in quotes.
        std::string word = quoted ? line.Quoted() : line.Word(true);
        bool equals = !quoted && line.Peek() == '=';
        int key = quoted ? -1 : FindKeyword(items, word);
        if (key >= 0) {
            const TemplateItem& item = items[key];
            ItemValue& value = values[key];
            if (item.toggle) {
                if (equals)
                    return ERROR_TOO_MANY_ARGS;
                value.present = true;
                continue;
            }
            if (equals)
                line.Skip();
            std::optional<std::string> argument;
            // A /F keyword takes the whole remaining line, and an empty rest counts as a missing
            // argument.
            if (item.rest) {
                argument = line.Rest();
                if (argument->empty())
                    argument.reset();
            } else if (equals && !line.IsBlankAhead()) {
                argument = line.Peek() == '"' ? line.Quoted() : line.Word(false);
            } else {
                argument = line.Item();
            }
            if (!argument)
                return ERROR_KEY_NEEDS_ARG;
            // A repeated keyword replaces the earlier value, even one given by position; only /M
            // collects them.
            if (!item.multiple)
                value.strings.clear();
            value.strings.push_back(*argument);
            value.present = true;
            continue;
        }
        // For "a=b" with no keyword a, the word so far is "a" and the position is on '=', so this
        // appends "=b".
        if (equals)   // not a keyword: '=' is part of the word
            word += line.Word(false);
        // A positional value: the first free slot that takes one.
        int slot = -1;
        for (std::size_t i = 0; i < items.size() && slot < 0; ++i) {
            if (items[i].keyword || items[i].toggle)
                continue;
            // Items are filled in template order, but a /M item always accepts, so plain items
            // behind it get nothing here; the loop after the line is read makes up for the
            // required ones.
            if (!values[i].present || items[i].multiple)
                slot = static_cast<int>(i);
        }
        if (slot < 0)
            return ERROR_TOO_MANY_ARGS;
        // The word already read is dropped and the text taken again from its start, so the value
        // keeps its quotes and spacing.
        if (items[slot].rest)
            word = line.RestFrom(itemStart);
        values[slot].present = true;
        values[slot].strings.push_back(word);
    }
    // A required item after a /M one takes the last value of the /M.
    for (std::size_t m = 0; m < items.size(); ++m) {
        if (!items[m].multiple)
            continue;
        // Going from the last item backwards keeps the order of the line. With "FILES/M,X/A,Y/A"
        // and "a b c", Y takes c, X takes b and FILES keeps a. The size check leaves the /M item
        // at least one value.
        for (std::size_t i = items.size(); i-- > m + 1;) {
            if (items[i].required && !values[i].present && !items[i].keyword && !items[i].toggle &&
                values[m].strings.size() > 1) {
                values[i].present = true;
                values[i].strings.push_back(values[m].strings.back());
                values[m].strings.pop_back();
            }
        }
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].required && !values[i].present)
            return ERROR_REQUIRED_ARG_MISSING;
        // Checked only after values have moved between items, so each is tested against the item
        // it ended up in. StoreValues dereferences ParseNumber without a check and depends on this
        // pass.
        if (items[i].number) {
            for (const auto& text : values[i].strings) {
                if (!ParseNumber(text))
                    return ERROR_BAD_NUMBER;
            }
        }
    }
    return 0;
}

constexpr std::size_t kWord = sizeof(IPTR);

// Keeps every piece of the block aligned for an IPTR. With an 8-byte word, 5 becomes 8 and 9
// becomes 16.
std::size_t RoundUp(std::size_t n)
{
    return (n + kWord - 1) / kWord * kWord;
}

// Lays the values out in one exec block chained to RDA_DAList and fills the
// array; false when there is no memory (the array is then untouched).
bool StoreValues(const std::vector<TemplateItem>& items, const std::vector<ItemValue>& values, IPTR* array,
                 struct RDArgs* args)
{
    // This pass must count exactly what the filling pass below uses; a change to one layout needs
    // the same change in the other, or the writes run past the block.
    std::size_t size = kWord;   // the chain link
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!values[i].present || items[i].toggle)
            continue;
        std::size_t count = values[i].strings.size();
        if (items[i].multiple)
            size += (count + 1) * kWord;
        if (items[i].number)
            size += count * RoundUp(sizeof(LONG));
        else
            for (const auto& text : values[i].strings)
                size += RoundUp(text.size() + 1);
    }
    auto* block = static_cast<UBYTE*>(LIBCALL(ExecLib(), AllocVec, static_cast<ULONG>(size), MEMF_PUBLIC | MEMF_CLEAR));
    if (block == nullptr)
        return false;
    *reinterpret_cast<IPTR*>(block) = args->RDA_DAList;
    // The old list head was just saved in the block's first word, so a record used for several
    // parses keeps all its blocks reachable for FreeParse.
    args->RDA_DAList = reinterpret_cast<IPTR>(block);
    UBYTE* next = block + kWord;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // The slot of an item that was not given is left alone, so a default the caller put there
        // survives.
        if (!values[i].present)
            continue;
        if (items[i].toggle) {
            array[i] = TRUE;
            continue;
        }
        std::vector<IPTR> entries;
        for (const auto& text : values[i].strings) {
            if (items[i].number) {
                *reinterpret_cast<LONG*>(next) = *ParseNumber(text);
                // The array gets the address of the LONG, not the number itself, which lets the
                // caller tell a given 0 from no value.
                entries.push_back(reinterpret_cast<IPTR>(next));
                next += RoundUp(sizeof(LONG));
            } else {
                std::memcpy(next, text.c_str(), text.size() + 1);
                entries.push_back(reinterpret_cast<IPTR>(next));
                next += RoundUp(text.size() + 1);
            }
        }
        // The pointer list follows its own strings in the block and ends with a null entry, the
        // extra word in count + 1.
        if (items[i].multiple) {
            auto* list = reinterpret_cast<IPTR*>(next);
            for (std::size_t e = 0; e < entries.size(); ++e)
                list[e] = entries[e];
            list[entries.size()] = 0;
            next += (entries.size() + 1) * kWord;
            array[i] = reinterpret_cast<IPTR>(list);
        } else {
            array[i] = entries.front();
        }
    }
    return true;
}

// The argument line: from CS_CurChr to the end of the buffer's first line.
std::string TakeLine(struct RDArgs* args)
{
    // Without a source buffer the line is empty; nothing is read from an input stream.
    if (args == nullptr || args->RDA_Source.CS_Buffer == nullptr)
        return {};
    struct CSource& source = args->RDA_Source;
    LONG at = source.CS_CurChr < 0 ? 0 : source.CS_CurChr;
    std::string text;
    while (at < source.CS_Length && source.CS_Buffer[at] != '\n' && source.CS_Buffer[at] != '\0')
        text += source.CS_Buffer[at++];
    // Stepping over the newline lets the next call with the same record start on the following
    // line. With "a b\nc" from 0 the text is "a b" and CS_CurChr becomes 4.
    if (at < source.CS_Length && source.CS_Buffer[at] == '\n')
        ++at;
    source.CS_CurChr = at;
    return text;
}

}   // namespace

// Returns the caller's record, or a new one when args is null; on failure returns null with the
// dos error set. The template is checked before the line is consumed, but a line that fails to
// parse has already been taken from the source.
struct RDArgs* ParseArgs(CONST_STRPTR argTemplate, IPTR* array, struct RDArgs* args)
{
    auto items = ParseTemplate(argTemplate != nullptr ? argTemplate : "");
    if (!items || array == nullptr) {
        SetError(ERROR_BAD_TEMPLATE);
        return nullptr;
    }
    struct RDArgs* record = args;
    if (record == nullptr) {
        // MEMF_CLEAR matters: RDA_DAList must start at 0 for the chain of blocks to have an end.
        record =
            static_cast<struct RDArgs*>(LIBCALL(ExecLib(), AllocVec, sizeof(struct RDArgs), MEMF_PUBLIC | MEMF_CLEAR));
        if (record == nullptr) {
            SetError(ERROR_NO_FREE_STORE);
            return nullptr;
        }
    }
    Line line(TakeLine(args));
    std::vector<ItemValue> values;
    LONG error = ParseLine(*items, line, values);
    if (error == 0 && !StoreValues(*items, values, array, record))
        error = ERROR_NO_FREE_STORE;
    if (error != 0) {
        // Only a record allocated here is freed. No value block can be lost, since StoreValues
        // chains one only when it succeeds.
        if (record != args)
            LIBCALL(ExecLib(), FreeVec, record);
        SetError(error);
        return nullptr;
    }
    if (record != args) {
        DosState& dos = State();
        std::lock_guard<std::mutex> guard(dos.mutex);
        // Remembers that the record came from here, so that FreeParse frees the record as well as
        // its values.
        dos.ownArgs.insert(record);
    }
    return record;
}

void FreeParse(struct RDArgs* args)
{
    if (args == nullptr)
        return;
    struct Library* exec = ExecLib();
    for (IPTR block = args->RDA_DAList; block != 0;) {
        // The link lies inside the block, so it must be read before the block is freed.
        IPTR next = *reinterpret_cast<IPTR*>(block);
        LIBCALL(exec, FreeVec, reinterpret_cast<APTR>(block));
        block = next;
    }
    // A record the caller supplied outlives this call; with the chain emptied it can be parsed
    // into or freed again.
    args->RDA_DAList = 0;
    bool own;
    {
        DosState& dos = State();
        std::lock_guard<std::mutex> guard(dos.mutex);
        // erase reports whether the record was in the set and removes it in the same step under
        // the lock. The record itself is freed after the lock is released.
        own = dos.ownArgs.erase(args) != 0;
    }
    if (own)
        LIBCALL(exec, FreeVec, args);
}

}   // namespace host::dos
