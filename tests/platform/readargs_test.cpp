// ReadArgs over a given text, the way the preferences are parsed, and
// GetVar over the environment store.
#include "host/host.h"
#include "platform/platform.h"
#include "prefs/prefs.h"
#include "support/system_globals.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const char kPrefsTemplate[] = PREFS_TEMPLATE;   // the class's own, the template parsed most

// What the caller's array holds before the parse: a failed one must leave it so.
const IPTR kUntouched = 0x5A5A5A5A;

// Each test takes Parse, reads the array and the error number, then calls Release. The string,
// number and list values are addresses inside the parse's own memory, so they must be read before
// Release frees it.
class Args : public ::testing::Test {
protected:
    // The members are already built when this runs, so whatever the platform and the globals
    // allocated is part of the baseline that Release compares with.
    void SetUp() override
    {
        host::ResetMemoryStats();
        base = host::GetMemoryStats();
    }

    // Parses the text as ReadPrefs does: its own buffer as the record's source.
    struct RDArgs* Parse(const char* argTemplate, const std::string& text, IPTR* array)
    {
        // The record keeps a plain pointer into this string, so the text goes into a member that
        // outlives the call, and data() is taken only after the assignment.
        buffer = text;
        record = static_cast<struct RDArgs*>(AllocDosObject(DOS_RDARGS, nullptr));
        EXPECT_NE(record, nullptr);
        record->RDA_Source.CS_Buffer = buffer.data();
        record->RDA_Source.CS_Length = static_cast<LONG>(buffer.size());
        record->RDA_Flags = RDAF_NOPROMPT;
        return ReadArgs(argTemplate, array, record);
    }

    // A failed parse needs this too: ReadArgs returns null then, but a record that the caller
    // supplied remains the caller's to free.
    void Release()
    {
        // FreeArgs finds the parse memory through the record, so it has to run while the record
        // still exists. The other order would read freed memory.
        FreeArgs(record);
        FreeDosObject(DOS_RDARGS, record);
        record = nullptr;
        EXPECT_EQ(host::GetMemoryStats().liveBlocks, base.liveBlocks) << "FreeArgs frees all parse memory";
        EXPECT_EQ(host::GetMemoryStats().badFrees, 0u);
    }

    host::Platform platform;
    testing_support::SystemGlobals globals;
    host::MemoryStats base;
    std::string buffer;
    struct RDArgs* record = nullptr;
};

// Turning the marker into an empty optional keeps an argument that was not given apart from one
// given as an empty string. A marker followed as a pointer would crash.
std::optional<std::string> Text(IPTR entry)
{
    if (entry == kUntouched)
        return std::nullopt;
    return std::string(reinterpret_cast<const char*>(entry));
}

// A /N argument is stored as the address of a LONG, not as the number itself, which is how a given
// 0 differs from no number at all.
std::optional<LONG> Number(IPTR entry)
{
    if (entry == kUntouched)
        return std::nullopt;
    return *reinterpret_cast<const LONG*>(entry);
}

TEST_F(Args, PrefsTemplate)
{
    struct Case {
        std::string text;
        std::optional<std::string> override, quality;
        std::optional<LONG> depth;
    };
    // Keywords match in either case and take their value after an equals sign, blanks or a tab. A
    // repeated keyword replaces the earlier value, so +24 followed by 4 gives 4. An empty line
    // still parses and leaves all three entries as they were.
    const Case cases[] = {
        {"DITHER_OVERRIDE=everything DITHER_QUALITY=best DITHER_DEPTH=16\n", "everything", "best", 16},
        {"dither_override everything Dither_Quality  best\tDITHER_DEPTH 16\n", "everything", "best", 16},
        {"DITHER_QUALITY=\"good one\" DITHER_OVERRIDE \"apps\"\n", "apps", "good one", std::nullopt},
        {"DITHER_QUALITY= poor\n", std::nullopt, "poor", std::nullopt},
        {"DITHER_DEPTH=-3\n", std::nullopt, std::nullopt, -3},
        {"DITHER_DEPTH=+24 DITHER_DEPTH=4\n", std::nullopt, std::nullopt, 4},
        {"\n", std::nullopt, std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt, std::nullopt},
        {"DITHER_OVERRIDE=apps\nDITHER_QUALITY=best\n", "apps", std::nullopt, std::nullopt},   // one line only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        IPTR array[3] = {kUntouched, kUntouched, kUntouched};
        // Success returns the very record passed in. The check is fatal because the entries mean
        // nothing after a failed parse.
        ASSERT_EQ(Parse(kPrefsTemplate, c.text, array), record);
        EXPECT_EQ(Text(array[0]), c.override);
        EXPECT_EQ(Text(array[1]), c.quality);
        EXPECT_EQ(Number(array[2]), c.depth);
        Release();
    }
}

TEST_F(Args, FailuresLeaveTheArrayUntouchedWithTheErrorNumber)
{
    struct Case {
        std::string text;
        LONG error;
    };
    // The number 99999999999 has only digits but exceeds 2147483647, the largest 32-bit LONG, and
    // is refused like abc. An unknown keyword counts as a plain word, and with no item left to
    // take it the error is about too many arguments.
    const Case cases[] = {
        {"DITHER_QUALITY\n", ERROR_KEY_NEEDS_ARG},
        {"DITHER_QUALITY=\n", ERROR_KEY_NEEDS_ARG},
        {"DITHER_OVERRIDE=apps DITHER_QUALITY\n", ERROR_KEY_NEEDS_ARG},
        {"DITHER_DEPTH=abc\n", ERROR_BAD_NUMBER},
        {"DITHER_DEPTH=12x\n", ERROR_BAD_NUMBER},
        {"DITHER_DEPTH=99999999999\n", ERROR_BAD_NUMBER},
        {"DITHER_OVERRIDE=apps UNKNOWN=1\n", ERROR_TOO_MANY_ARGS},
        {"DITHER_OVERRIDE=apps everything\n", ERROR_TOO_MANY_ARGS},
        {"\"DITHER_OVERRIDE\" apps\n", ERROR_TOO_MANY_ARGS},   // a quoted word is no keyword
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        IPTR array[3] = {kUntouched, kUntouched, kUntouched};
        // Cleared for each case, so that an error number left by the case before cannot pass for
        // this one's.
        SetIoErr(0);
        EXPECT_EQ(Parse(kPrefsTemplate, c.text, array), nullptr);
        EXPECT_EQ(IoErr(), c.error);
        // This covers values matched before the error as well: in "DITHER_OVERRIDE=apps UNKNOWN=1"
        // the word apps was fine, yet entry 0 must keep its marker.
        for (IPTR entry : array)
            EXPECT_EQ(entry, kUntouched);
        Release();
    }
}

TEST_F(Args, ValuesStayValidUntilFreeArgs)
{
    IPTR array[3] = {0, 0, 0};
    ASSERT_NE(Parse(kPrefsTemplate, "DITHER_OVERRIDE=everything DITHER_DEPTH=12\n", array), nullptr);
    // The source text, other parses and other memory traffic do not touch them.
    buffer.assign(buffer.size(), 'x');
    // Blocks taken and given back repeatedly would be likely to reuse the memory of the values if
    // the parse had already released it.
    for (int i = 0; i < 10; ++i) {
        APTR block = AllocVec(64, MEMF_PUBLIC);
        FreeVec(block);
    }
    IPTR other[3] = {0, 0, 0};
    auto* second = static_cast<struct RDArgs*>(AllocDosObject(DOS_RDARGS, nullptr));
    char text[] = "DITHER_OVERRIDE=nothing\n";
    second->RDA_Source.CS_Buffer = text;
    // The array's size counts the closing zero byte, which is not part of the line: 25 bytes give
    // a length of 24.
    second->RDA_Source.CS_Length = sizeof text - 1;
    ASSERT_NE(ReadArgs(kPrefsTemplate, other, second), nullptr);
    FreeArgs(second);
    FreeDosObject(DOS_RDARGS, second);
    EXPECT_STREQ(reinterpret_cast<const char*>(array[0]), "everything");
    EXPECT_EQ(*reinterpret_cast<const LONG*>(array[2]), 12);
    // The parse hangs its memory on this field, so the block must still be live here, after the
    // second record and its values are gone.
    EXPECT_TRUE(host::IsLiveBlock(reinterpret_cast<APTR>(record->RDA_DAList)));
    Release();
}

TEST_F(Args, NoMemoryFailsCleanly)
{
    IPTR array[3] = {kUntouched, kUntouched, kUntouched};
    buffer = "DITHER_OVERRIDE=apps\n";
    record = static_cast<struct RDArgs*>(AllocDosObject(DOS_RDARGS, nullptr));
    record->RDA_Source.CS_Buffer = buffer.data();
    record->RDA_Source.CS_Length = static_cast<LONG>(buffer.size());
    // Armed only once the record exists, so that the allocation that fails is the first one inside
    // ReadArgs. Parse allocates the record itself, which is why this test does not use it.
    host::FailAllocationNumber(1);
    SetIoErr(0);
    EXPECT_EQ(ReadArgs(kPrefsTemplate, array, record), nullptr);
    EXPECT_EQ(IoErr(), ERROR_NO_FREE_STORE);
    EXPECT_EQ(array[0], kUntouched);
    Release();
}

TEST_F(Args, OtherTemplateForms)
{
    // The modifiers stand for required (/A), several values (/M), switch (/S), number (/N) and the
    // rest of the line (/F).
    const char argTemplate[] = "FROM/A/M,TO/A,QUIET/S,SIZE/N,REST/F";
    struct Case {
        std::string text;
        LONG error;
        std::vector<std::string> from;
        std::string to;
        bool quiet;
        std::string rest;
    };
    // With "a b c QUIET" the /M item first collects a, b and c, then gives c back because TO is
    // required and still empty. TO=z alone fails since FROM needs at least one word. The /F text
    // keeps its quotes but loses the blanks at its end.
    const Case cases[] = {
        {"a b c QUIET\n", 0, {"a", "b"}, "c", true, ""},
        {"a TO=z quiet\n", 0, {"a"}, "z", true, ""},
        {"a\n", ERROR_REQUIRED_ARG_MISSING, {}, "", false, ""},
        {"TO=z\n", ERROR_REQUIRED_ARG_MISSING, {}, "", false, ""},
        {"QUIET=1 a b\n", ERROR_TOO_MANY_ARGS, {}, "", false, ""},
        {"a TO z REST the \"rest\" of it  \n", 0, {"a"}, "z", false, "the \"rest\" of it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Zero rather than the marker: a switch, a list or a rest of line that was not given must
        // read as false or null below.
        IPTR array[5] = {0, 0, 0, 0, 0};
        struct RDArgs* result = Parse(argTemplate, c.text, array);
        if (c.error != 0) {
            EXPECT_EQ(result, nullptr);
            EXPECT_EQ(IoErr(), c.error);
        } else if (result != nullptr) {
            std::vector<std::string> from;
            // A /M entry points to an array of string pointers that ends with a null pointer.
            for (auto** p = reinterpret_cast<char**>(array[0]); p && *p; ++p)
                from.push_back(*p);
            EXPECT_EQ(from, c.from);
            EXPECT_EQ(Text(array[1]), c.to);
            EXPECT_EQ(array[2] != 0, c.quiet);
            EXPECT_EQ(array[4] ? std::string(reinterpret_cast<char*>(array[4])) : "", c.rest);
        } else {
            // A fatal assertion would leave the test at once and skip the Release below.
            ADD_FAILURE() << "parse failed with " << IoErr();
        }
        Release();
    }
}

TEST_F(Args, WithoutRecordReadArgsMakesAndFreesItsOwn)
{
    IPTR array[1] = {kUntouched};
    EXPECT_EQ(ReadArgs("NAME/A", array, nullptr), nullptr);   // no command line here
    EXPECT_EQ(IoErr(), ERROR_REQUIRED_ARG_MISSING);
    EXPECT_EQ(array[0], kUntouched);
    // Without /A nothing is required, so the empty line succeeds. ReadArgs made this record
    // itself, and FreeArgs alone disposes of it; a FreeDosObject on top would free it twice.
    struct RDArgs* own = ReadArgs("NAME/K", array, nullptr);
    ASSERT_NE(own, nullptr);
    FreeArgs(own);
    EXPECT_EQ(host::GetMemoryStats().liveBlocks, base.liveBlocks);
    EXPECT_EQ(host::GetMemoryStats().badFrees, 0u);
}

// ------------------------------------------------------------ GetVar

std::string MakeTempDir()
{
    // mkdtemp writes the final name over the X characters, so this must be a writable array. The
    // name is copied into the returned string before the array goes away.
    char name[] = "/tmp/tolvane-env-XXXXXX";
    return mkdtemp(name);
}

class Env : public ::testing::Test {
protected:
    Env()
    {
        // Opening a file for writing does not create its folder, so the folder comes first. The
        // platform has booted by now, which means these files are found at lookup time and not at
        // boot.
        std::filesystem::create_directories(dir + "/Datatypes");
        Write(PREFS_VARIABLE, "DITHER_OVERRIDE=apps\nDITHER_QUALITY=good\n");
        Write("Plain", "value");
    }
    ~Env() override { std::filesystem::remove_all(dir); }
    void Write(const std::string& name, const std::string& value)
    {
        // The temporary stream closes at the end of the statement, so the text is in the file
        // before any GetVar asks for it.
        std::ofstream(dir + "/" + name, std::ios::binary) << value;
    }
    static host::BootOptions WithEnvDir(const std::string& dir)
    {
        host::BootOptions options;
        options.envDir = dir;
        return options;
    }
    // Must stay above the platform, whose initializer reads it; members are built in the order
    // they are declared.
    std::string dir = MakeTempDir();
    host::Platform platform{WithEnvDir(dir)};
    testing_support::SystemGlobals globals;
};

TEST_F(Env, GetVarReadsTheStore)
{
    host::SetEnvVar("Memory/Only", "from memory");
    host::SetEnvVar("Plain", "shadowed");
    host::SetEnvVar("Empty", "");
    std::string outside = dir + "/../outside-" + std::to_string(getpid());
    std::ofstream(outside) << "secret";
    struct Case {
        std::string name;
        LONG size;
        ULONG flags;
        LONG result;
        std::string value;
    };
    // The full value has 21 + 20 = 41 characters. Without GVF_BINARY_VAR it ends before the first
    // line feed, at 20, and a size of 11 leaves room for 10 and the zero byte. Variables in memory
    // match in either case and win over a file of the same name. A folder, an absolute path or one
    // with ".." in it is not found, even where the target exists.
    const Case cases[] = {
        {PREFS_VARIABLE, 511, GVF_BINARY_VAR, 41, "DITHER_OVERRIDE=apps\nDITHER_QUALITY=good\n"},
        {"datatypes/tolvane.prefs", 511, GVF_BINARY_VAR, -1, ""},   // the folder's names are the files'
        {PREFS_VARIABLE, 511, 0, 20, "DITHER_OVERRIDE=apps"},
        {PREFS_VARIABLE, 11, GVF_BINARY_VAR, 10, "DITHER_OVE"},
        {"memory/only", 511, GVF_BINARY_VAR, 11, "from memory"},
        {"Plain", 511, GVF_BINARY_VAR, 8, "shadowed"},
        {"Empty", 511, GVF_BINARY_VAR, 0, ""},
        {"Missing", 511, GVF_BINARY_VAR, -1, ""},
        {"Datatypes", 511, GVF_BINARY_VAR, -1, ""},
        {"../outside-" + std::to_string(getpid()), 511, GVF_BINARY_VAR, -1, ""},
        {"Datatypes/../Plain", 511, GVF_BINARY_VAR, -1, ""},
        {outside, 511, GVF_BINARY_VAR, -1, ""},
        {"Plain", 511, GVF_LOCAL_ONLY, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One byte more than the largest size passed, so that buffer[c.size] exists and can show a
        // write past the end.
        char buffer[512];
        std::memset(buffer, 'z', sizeof buffer);
        SetIoErr(0);
        LONG result = GetVar(c.name.c_str(), buffer, c.size, c.flags);
        EXPECT_EQ(result, c.result);
        if (result >= 0) {
            EXPECT_EQ(std::string(buffer, result), c.value);
            EXPECT_EQ(buffer[result], '\0');
            EXPECT_EQ(buffer[c.size], 'z') << "nothing beyond the size given";
        } else {
            EXPECT_EQ(IoErr(), ERROR_OBJECT_NOT_FOUND);
        }
    }
    // It lies beside the test's folder, where the fixture's destructor does not reach.
    std::filesystem::remove(outside);
}

TEST_F(Env, SetEnvDirAndClearEnvVarsChangeTheStore)
{
    char buffer[64];
    host::SetEnvVar("Plain", "memory");
    // The value in memory has 6 characters and the file's has 5, so the length alone tells which
    // one answered.
    EXPECT_EQ(GetVar("Plain", buffer, sizeof buffer, GVF_BINARY_VAR), 6);
    host::ClearEnvVars();
    EXPECT_EQ(GetVar("Plain", buffer, sizeof buffer, GVF_BINARY_VAR), 5);
    host::SetEnvDir("");
    EXPECT_EQ(GetVar("Plain", buffer, sizeof buffer, GVF_BINARY_VAR), -1);
}

}   // namespace
