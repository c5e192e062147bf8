// The preferences variable as the parser sees it, keyword lookup, and the
// dither override decided for one object and one screen.
#include "prefs/prefs.h"

#include "host/host.h"
#include "platform/calls.h"
#include "support/system_globals.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// Replaces one vector of a library while it lives, as SetFunction does.
class VectorPatch {
public:
    // A library's vectors lie below its base address, so entry n is found n times LIB_VECTSIZE
    // bytes before it.
    VectorPatch(void* base, int vector, APTR function)
        : entry_(reinterpret_cast<LibVector*>(static_cast<UBYTE*>(base) - vector * LIB_VECTSIZE))
        , saved_(entry_->lv_Function)
    {
        entry_->lv_Function = function;
    }
    // Writes through the library base, so a patch has to end while the platform still exists. Two
    // patches of one vector must end in reverse order, as nested scopes do.
    ~VectorPatch() { entry_->lv_Function = saved_; }
    // A copy would put the old function back a second time, perhaps over a later patch.
    VectorPatch(const VectorPatch&) = delete;
    VectorPatch& operator=(const VectorPatch&) = delete;

    // The cast is unchecked: F must be the function type this vector really has, or the call
    // through it is undefined.
    template <typename F>
    F* original() const
    {
        return reinterpret_cast<F*>(saved_);
    }

private:
    // Declared before saved_, whose initializer already reads through it.
    LibVector* entry_;
    APTR saved_;
};

// Null means the keyword was not given, which the cases keep apart from an empty word.
std::optional<std::string> Text(CONST_STRPTR text)
{
    if (text == nullptr)
        return std::nullopt;
    return std::string(text);
}

// A depth of 0 is a real setting, so absence is shown by the pointer and never by the number.
std::optional<LONG> Number(const LONG* number)
{
    if (number == nullptr)
        return std::nullopt;
    return *number;
}

// Each test works on one DecodeState: ReadPrefs fills it from the variable, and the fixture frees
// the parse record that it leaves there. The strings and the number in prefsValues live only as
// long as that record.
class PrefsTest : public ::testing::Test {
protected:
    PrefsTest() { host::ClearEnvVars(); }
    // The body of a destructor runs before the members go, so the DOS calls in ReleasePrefs still
    // find the platform and the state.
    ~PrefsTest() override
    {
        ReleasePrefs();
        host::ClearEnvVars();
    }

    // What the dispatcher does at OM_DISPOSE.
    void ReleasePrefs()
    {
        if (state->prefsArgs != nullptr) {
            FreeArgs(state->prefsArgs);
            FreeDosObject(DOS_RDARGS, state->prefsArgs);
            // Makes a second call harmless: tests release by hand, and FreshState and the
            // destructor do it again.
            state->prefsArgs = nullptr;
        }
    }

    // A fresh object state, as the load entry allocates it: all zero.
    void FreshState()
    {
        // The old state holds the only pointer to its record, so the record is freed before the
        // state is replaced.
        ReleasePrefs();
        state = std::make_unique<DecodeState>();
    }

    // An empty optional means that no such variable exists, which is not the same as one with an
    // empty value.
    void ReadPrefsFrom(const std::optional<std::string>& variable)
    {
        FreshState();
        host::ClearEnvVars();
        if (variable)
            host::SetEnvVar(PREFS_VARIABLE, *variable);
        ReadPrefs(state.get());
    }

    void ExpectNoValues()
    {
        EXPECT_EQ(state->prefsValues.argOverride, nullptr);
        EXPECT_EQ(state->prefsValues.argQuality, nullptr);
        EXPECT_EQ(state->prefsValues.argDepth, nullptr);
    }

    // The platform is declared first so that it is built before the globals and the state and
    // outlives both.
    host::Platform platform;
    testing_support::SystemGlobals globals;
    std::unique_ptr<DecodeState> state = std::make_unique<DecodeState>();
};

// ---------------------------------------------------------------- ReadPrefs

TEST_F(PrefsTest, MissingOrEmptyVariableGivesNoPreferences)
{
    for (const auto& variable : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
        SCOPED_TRACE(variable ? "empty" : "missing");
        auto before = host::GetMemoryStats();
        ReadPrefsFrom(variable);
        EXPECT_EQ(state->prefsArgs, nullptr);
        ExpectNoValues();
        // An equal count shows that no record or parse memory was left behind when there was
        // nothing to parse.
        EXPECT_EQ(host::GetMemoryStats().liveBlocks, before.liveBlocks);
    }
}

TEST_F(PrefsTest, LinesAreFoldedIntoOneArgumentLine)
{
    // ReadArgs stops at the first line feed, so without the folding DITHER_QUALITY on the second
    // line would be lost.
    const std::string variable = "DITHER_OVERRIDE=everything\nDITHER_QUALITY=best\n";
    ReadPrefsFrom(variable);

    ASSERT_NE(state->prefsArgs, nullptr);
    EXPECT_EQ(Text(state->prefsValues.argOverride), "everything");
    EXPECT_EQ(Text(state->prefsValues.argQuality), "best");
    EXPECT_EQ(state->prefsValues.argDepth, nullptr);

    // Every line feed became a space and one more ends the text.
    const std::string prepared = "DITHER_OVERRIDE=everything DITHER_QUALITY=best \n";
    // The variable has 27 + 20 = 47 characters. Its last line feed turned into a space too, and
    // the added one makes 48, with the zero byte at index 48.
    EXPECT_EQ(std::string(state->prefsBuffer, prepared.size()), prepared);
    EXPECT_EQ(state->prefsBuffer[prepared.size()], 0);

    const RDArgs* record = state->prefsArgs;
    // The record points straight into the state and has no copy of the text, so the state's buffer
    // must not move or go away during the parse.
    EXPECT_EQ(record->RDA_Source.CS_Buffer, state->prefsBuffer);
    EXPECT_EQ(record->RDA_Source.CS_Length, static_cast<LONG>(variable.size() + 1));
    EXPECT_EQ(record->RDA_Flags, RDAF_NOPROMPT);
}

TEST_F(PrefsTest, KeywordValuesInEitherSyntax)
{
    struct Case {
        const char* variable;
        std::optional<std::string> override;
        std::optional<std::string> quality;
        std::optional<LONG> depth;
    };
    // Depths of 0 and -1 arrive as given; what they mean is left to the policy. Words keep their
    // spelling, as Poor does, because case is ignored only at the keyword lookup. Leading line
    // feeds become blanks and do not end the line early.
    const Case cases[] = {
        {"DITHER_OVERRIDE=apps", "apps", {}, {}},
        {"DITHER_OVERRIDE apps DITHER_QUALITY good DITHER_DEPTH 16", "apps", "good", 16},
        {"DITHER_DEPTH=24 DITHER_QUALITY=Poor", {}, "Poor", 24},
        {"DITHER_DEPTH=0", {}, {}, 0},
        {"DITHER_DEPTH=-1", {}, {}, -1},
        {"  DITHER_QUALITY=\"best\"  ", {}, "best", {}},
        {"\n\nDITHER_OVERRIDE=nothing\n\n", "nothing", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variable);
        ReadPrefsFrom(std::string(c.variable));
        ASSERT_NE(state->prefsArgs, nullptr);
        EXPECT_EQ(Text(state->prefsValues.argOverride), c.override);
        EXPECT_EQ(Text(state->prefsValues.argQuality), c.quality);
        EXPECT_EQ(Number(state->prefsValues.argDepth), c.depth);
    }
}

// GetVar gets 511 bytes: at most 510 characters and their zero byte. The
// quality word at the very end shows where the text was cut.
TEST_F(PrefsTest, LongVariableIsCutWhereGetVarCutsIt)
{
    const std::string head = "DITHER_DEPTH=16";
    const std::string tail = "DITHER_QUALITY=good";
    struct Case {
        std::size_t length;
        std::optional<std::string> quality;
    };
    const Case cases[] = {
        {509, "good"}, {510, "good"}, {511, "goo"}, {512, "go"}, {4000, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        // Blanks fill the middle so that the quality word ends exactly at the wanted length: for
        // 511 that is 511 - 15 - 19 = 477 of them. Cut at 510, the word loses its d and reads goo;
        // at 4000 the whole keyword is beyond the cut.
        std::string variable = head + std::string(c.length - head.size() - tail.size(), ' ') + tail;
        ASSERT_EQ(variable.size(), c.length);
        ReadPrefsFrom(variable);

        const std::size_t used = std::min<std::size_t>(c.length, 510);
        ASSERT_NE(state->prefsArgs, nullptr);
        // The added line feed counts: a full read of 510 characters gives a length of 511, with
        // the line feed at index 510.
        EXPECT_EQ(state->prefsArgs->RDA_Source.CS_Length, static_cast<LONG>(used + 1));
        EXPECT_EQ(state->prefsBuffer[used], '\n');
        EXPECT_EQ(state->prefsBuffer[PREFS_BUFFER_SIZE - 1], 0);
        EXPECT_EQ(Number(state->prefsValues.argDepth), 16);
        EXPECT_EQ(Text(state->prefsValues.argQuality), c.quality);
    }
}

// A GetVar that fills all it was given and claims far more: nothing beyond
// the buffer is written and the parser is not pointed past it.
std::string fakeName;
// A library vector takes a plain function, which cannot capture anything, so the arguments seen
// are handed to the test through variables at file level.
LONG fakeSize = 0;
ULONG fakeFlags = 0;

LONG OverlongGetVar(Library*, CONST_STRPTR name, STRPTR buffer, LONG size, ULONG flags)
{
    fakeName = name;
    fakeSize = size;
    fakeFlags = flags;
    const char text[] = "DITHER_DEPTH=16\n";
    // Fills exactly the size given and leaves no zero byte, so the end of the text has to come
    // from ReadPrefs itself.
    std::memset(buffer, ' ', size);
    std::memcpy(buffer, text, sizeof text - 1);
    // Far more than the 511 bytes offered. A caller using it as an index would write well outside
    // the buffer.
    return 4000;
}

TEST_F(PrefsTest, OverlongLengthFromGetVarStaysInsideTheBuffer)
{
    VectorPatch patch(DOSBase, LVO_GetVar, reinterpret_cast<APTR>(&OverlongGetVar));
    state->appSetDither = 0x5A5A;   // the field after the buffer
    ReadPrefs(state.get());

    EXPECT_EQ(fakeName, PREFS_VARIABLE);
    EXPECT_EQ(fakeSize, 511);
    EXPECT_EQ(fakeFlags, static_cast<ULONG>(GVF_BINARY_VAR));

    ASSERT_NE(state->prefsArgs, nullptr);
    // The claimed 4000 is cut to 510 characters, and the line feed makes 511.
    EXPECT_EQ(state->prefsArgs->RDA_Source.CS_Length, 511);
    // The fake text "DITHER_DEPTH=16" is followed by a line feed at index 15; finding a blank
    // there shows that folding still took place.
    EXPECT_EQ(state->prefsBuffer[15], ' ');
    EXPECT_EQ(state->prefsBuffer[510], '\n');
    EXPECT_EQ(state->prefsBuffer[511], 0);
    EXPECT_EQ(state->appSetDither, 0x5A5A);
    EXPECT_EQ(Number(state->prefsValues.argDepth), 16);
}

// A parser that fills the array partway and then gives up, as a platform
// parser may, leaving pointers into memory it has already released.
CONST_STRPTR seenTemplate = nullptr;
// Filled by the replacement parser so that the test can check what ReadPrefs passed to it.
IPTR* seenArray = nullptr;
RDArgs* seenRecord = nullptr;

RDArgs* GivingUpReadArgs(Library*, CONST_STRPTR argTemplate, IPTR* array, RDArgs* record)
{
    seenTemplate = argTemplate;
    seenArray = array;
    seenRecord = record;
    // Made-up addresses that nothing may follow. They are not null, so a value that was kept by
    // mistake would show in ExpectNoValues.
    array[0] = 0xDEAD0000u;
    array[1] = 0xDEAD0010u;
    array[2] = 0xDEAD0020u;
    return nullptr;
}

TEST_F(PrefsTest, ValuesOfAnAbandonedParseAreDropped)
{
    // ReadPrefs calls the parser only when there is text, so a variable is needed even though the
    // replacement ignores it.
    host::SetEnvVar(PREFS_VARIABLE, "DITHER_OVERRIDE=everything DITHER_QUALITY=best DITHER_DEPTH=4");
    {
        // The inner scope ends the patch right after the call.
        VectorPatch patch(DOSBase, LVO_ReadArgs, reinterpret_cast<APTR>(&GivingUpReadArgs));
        ReadPrefs(state.get());
    }
    EXPECT_STREQ(seenTemplate, PREFS_TEMPLATE);
    // The parser writes directly into prefsValues as an array of IPTR, so the order of its fields
    // must follow the order of the items in the template.
    EXPECT_EQ(seenArray, reinterpret_cast<IPTR*>(&state->prefsValues));
    ASSERT_NE(state->prefsArgs, nullptr);
    EXPECT_EQ(seenRecord, state->prefsArgs);
    ExpectNoValues();
}

// Stands in for an AllocDosObject that is out of memory.
APTR NoDosObject(Library*, ULONG, const TagItem*)
{
    return nullptr;
}

TEST_F(PrefsTest, NoRecordGivesNoPreferences)
{
    host::SetEnvVar(PREFS_VARIABLE, "DITHER_OVERRIDE=everything");
    VectorPatch patch(DOSBase, LVO_AllocDosObject, reinterpret_cast<APTR>(&NoDosObject));
    ReadPrefs(state.get());
    // With no record there is nothing to dispose of later, and ReleasePrefs must see that from the
    // null pointer.
    EXPECT_EQ(state->prefsArgs, nullptr);
    ExpectNoValues();
}

// What a failed parse leaves may point into memory the parser has already
// dropped, so none of it is kept; the record still waits for disposal.
TEST_F(PrefsTest, FailedParseKeepsTheRecordAndNoValues)
{
    // Every text begins with a valid pair before the part that fails, so a parser could have
    // stored a value by then. The failures are an unknown keyword, a bad number, a keyword without
    // its value and a stray word.
    const char* const variables[] = {
        "DITHER_OVERRIDE=everything DITHER_QUALITY=best BOGUS=1",
        "DITHER_OVERRIDE=everything DITHER_DEPTH=abc",
        "DITHER_OVERRIDE=everything DITHER_QUALITY",
        "DITHER_QUALITY=good everything",
    };
    for (const char* variable : variables) {
        SCOPED_TRACE(variable);
        auto before = host::GetMemoryStats();
        ReadPrefsFrom(std::string(variable));
        EXPECT_NE(state->prefsArgs, nullptr);
        ExpectNoValues();
        // Released inside the loop so that the counts cover this variable alone, before the next
        // one starts.
        ReleasePrefs();
        auto after = host::GetMemoryStats();
        EXPECT_EQ(after.liveBlocks, before.liveBlocks);
        EXPECT_EQ(after.badFrees, before.badFrees);
    }
}

TEST_F(PrefsTest, ReleasingTheRecordFreesEverything)
{
    auto before = host::GetMemoryStats();
    ReadPrefsFrom(std::string("DITHER_OVERRIDE=apps\nDITHER_QUALITY=good\nDITHER_DEPTH=12\n"));
    ASSERT_NE(state->prefsArgs, nullptr);
    EXPECT_EQ(Number(state->prefsValues.argDepth), 12);
    ReleasePrefs();
    auto after = host::GetMemoryStats();
    EXPECT_EQ(after.liveBlocks, before.liveBlocks);
    // Bytes are compared as well as blocks.
    EXPECT_EQ(after.liveBytes, before.liveBytes);
    EXPECT_EQ(after.badFrees, before.badFrees);
}

// ---------------------------------------------------------------- MatchKeyword

TEST_F(PrefsTest, MatchKeywordFindsTheFirstWholeWordIgnoringCase)
{
    // The lists end with a null pointer, and the result is the index of the word found, so
    // reordering a list changes what each number means.
    const CONST_STRPTR modes[] = {"nothing", "defaults", "apps", "everything", nullptr};
    const CONST_STRPTR repeated[] = {"poor", "good", "GOOD", nullptr};
    const CONST_STRPTR empty[] = {nullptr};
    struct Case {
        const char* text;
        const CONST_STRPTR* list;
        LONG defaultValue;
        LONG expected;
    };
    // "Apps" is found at index 2, while "app" and "appsx" both give the default back unchanged,
    // here -7. A default outside the list's range tells a miss from a match on the first word. A
    // trailing blank also prevents a match.
    const Case
        cases[] =
            {
                {"nothing", modes, 0, 0},    {"everything", modes, 0, 3},
                {"EVERYTHING", modes, 0, 3}, {"Apps", modes, -7, 2},
                {"app", modes, -7, -7},     // a prefix of a word
                {"appsx", modes, -7, -7},   // a word is a prefix of the text
                {"apps ", modes, 9, 9},      {"", modes, 9, 9},
                {"good", repeated, 5, 1},   // the first of two equal words
                {"Good", repeated, 5, 1},    {"poor", empty, 5, 5},
                {"", empty, -1, -1},
            };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(MatchKeyword(c.text, c.defaultValue, c.list), c.expected);
    }
}

// ---------------------------------------------------------------- ApplyDitherPolicy

long bitMapAttrCalls = 0;
// Set by the fixture to the function that was in the vector, so the counter can pass the call on.
FN_GetBitMapAttr* realGetBitMapAttr = nullptr;

ULONG CountingGetBitMapAttr(Library* base, const BitMap* bitMap, ULONG attribute)
{
    ++bitMapAttrCalls;
    // The real answer is returned, so counting does not alter what the policy decides.
    return realGetBitMapAttr(base, bitMap, attribute);
}

struct Outcome {
    long sets = 0;             // PDTA_DitherQuality settings that reached the object
    ULONG quality = 0;         // the last one's value
    long depthQueries = 0;     // GetBitMapAttr calls
    bool onlyThatTag = true;   // each arrived as an OM_SET of that one tag
};

// Runs ApplyDitherPolicy on a real picture object and reads the host's record of it to see which
// settings arrived. The object and its record last for the whole test, while Configure replaces
// the state, so results are taken as differences between before and after.
class DitherPolicyTest : public PrefsTest {
protected:
    DitherPolicyTest()
        : depthCounter(GfxBase, LVO_GetBitMapAttr, reinterpret_cast<APTR>(&CountingGetBitMapAttr))
    {
        // Must be set before anything asks for a bitmap attribute, since the counter is already
        // installed and would call through null.
        realGetBitMapAttr = depthCounter.original<FN_GetBitMapAttr>();
        object = static_cast<Object*>(NewObjectA(nullptr, const_cast<ClassID>("picture.datatype"), nullptr));
    }
    // The object goes first, while the patched vector and the platform still exist; the patch ends
    // after this body, and the base class follows.
    ~DitherPolicyTest() override
    {
        if (object != nullptr)
            DisposeObject(object);
    }

    // Fatal assertions cannot be used in a constructor, so the object is checked here, where a
    // failure keeps the test body from running.
    void SetUp() override
    {
        ASSERT_NE(object, nullptr);
        ASSERT_NE(host::GetPictureRecord(object), nullptr);
    }

    // One run of the policy with the state as it stands.
    Outcome Run(ULONG screenDepth)
    {
        Screen* screen = host::OpenTestScreen(screenDepth);
        const host::PictureRecord* record = host::GetPictureRecord(object);
        // The record counts over the object's whole life, so the earlier runs have to be
        // subtracted.
        const long setsBefore = record->ditherQualitySets;
        const std::size_t methodsBefore = record->methods.size();
        // Reset after the screen is open, so that queries made while opening it are not charged to
        // the policy.
        bitMapAttrCalls = 0;

        ApplyDitherPolicy(state.get(), object, screen);
        host::CloseTestScreen(screen);

        Outcome outcome;
        outcome.sets = record->ditherQualitySets - setsBefore;
        // Still holds the value of an earlier run when this one set nothing, so it means something
        // only if sets is not 0.
        outcome.quality = record->ditherQuality;
        outcome.depthQueries = bitMapAttrCalls;
        // If more methods arrived than quality settings, the policy sent something else to the
        // object, and the flag turns false.
        outcome.onlyThatTag = record->methods.size() == methodsBefore + static_cast<std::size_t>(outcome.sets);
        for (std::size_t i = methodsBefore; i < record->methods.size(); ++i) {
            const host::MethodRecord& method = record->methods[i];
            outcome.onlyThatTag = outcome.onlyThatTag && method.methodID == OM_SET && method.tags.size() == 1 &&
                method.tags[0].ti_Tag == PDTA_DitherQuality && method.tags[0].ti_Data == outcome.quality;
        }
        return outcome;
    }

    // Preferences set straight in the state, as a successful parse leaves them.
    void Configure(const char* override, const char* quality, std::optional<LONG> depth, WORD appSetDither)
    {
        // Comes first because it drops the old state, whose pointers lead into the strings that
        // are replaced next.
        FreshState();
        // The state only points to its words, so they are kept in members that last until the next
        // Configure.
        overrideText = override ? std::optional<std::string>(override) : std::nullopt;
        qualityText = quality ? std::optional<std::string>(quality) : std::nullopt;
        depthValue = depth.value_or(0);
        state->prefsValues.argOverride = overrideText ? overrideText->data() : nullptr;
        state->prefsValues.argQuality = qualityText ? qualityText->data() : nullptr;
        // The null pointer selects the default threshold; a pointer to 0 is a threshold of its
        // own.
        state->prefsValues.argDepth = depth ? &depthValue : nullptr;
        state->appSetDither = appSetDither;
    }

    VectorPatch depthCounter;
    Object* object = nullptr;
    std::optional<std::string> overrideText;
    std::optional<std::string> qualityText;
    LONG depthValue = 0;
};

// Mode x appSetDither x screen depth around the default threshold 8.
TEST_F(DitherPolicyTest, DecisionTable)
{
    struct Mode {
        const char* word;   // null: DITHER_OVERRIDE absent
        bool withoutApp;    // overrides when the application set no quality
        bool withApp;       // overrides when it did
    };
    // A missing word acts like "defaults", and an unknown one, the empty one included, like
    // "nothing". Case does not matter, but a shortened "app" is unknown.
    const Mode modes[] = {
        {nullptr, true, false}, {"defaults", true, false}, {"Defaults", true, false},  {"nothing", false, false},
        {"apps", false, true},  {"APPS", false, true},     {"everything", true, true}, {"EveryThing", true, true},
        {"app", false, false},  {"bogus", false, false},   {"", false, false},
    };
    const ULONG depths[] = {1, 7, 8, 9, 16, 24, 32};
    for (const Mode& mode : modes) {
        for (WORD app : {0, 1}) {
            const bool active = app ? mode.withApp : mode.withoutApp;
            for (ULONG depth : depths) {
                SCOPED_TRACE(testing::Message() << "mode " << (mode.word ? mode.word : "(absent)") << ", appSetDither "
                                                << app << ", screen " << depth);
                Configure(mode.word, nullptr, std::nullopt, app);
                Outcome outcome = Run(depth);
                // With "apps" and a quality set by the application, depth 9 gives one setting and
                // depth 8 none, though the screen is asked in both cases.
                EXPECT_EQ(outcome.sets, active && depth > 8 ? 1 : 0);
                if (outcome.sets) {
                    EXPECT_EQ(outcome.quality, 0u);
                }
                EXPECT_TRUE(outcome.onlyThatTag);
                // The screen is asked only when the mode calls for an override.
                EXPECT_EQ(outcome.depthQueries, active ? 1 : 0);
            }
        }
    }
}

// A mode that never overrides does not even look at the screen: one whose
// bitmap pointer is null would otherwise be read through.
TEST_F(DitherPolicyTest, InactiveModeNeverTouchesTheScreen)
{
    Screen bare{};
    bare.RastPort.BitMap = nullptr;
    const struct {
        const char* word;
        WORD app;
    } cases[] = {{"nothing", 0}, {"nothing", 1}, {"bogus", 0}, {"apps", 0}, {"defaults", 1}, {nullptr, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word ? c.word : "(absent)");
        // Quality best and threshold 0 would let a setting through on any screen, so only the mode
        // can be what prevents it here.
        Configure(c.word, "best", 0, c.app);
        bitMapAttrCalls = 0;
        ApplyDitherPolicy(state.get(), object, &bare);
        EXPECT_EQ(bitMapAttrCalls, 0);
        // The total is compared, not a difference, because no case in this loop may set anything
        // on the object.
        EXPECT_EQ(host::GetPictureRecord(object)->ditherQualitySets, 0);
    }
}

// The threshold is compared unsigned and a screen must be strictly deeper.
TEST_F(DitherPolicyTest, DepthThreshold)
{
    // As an unsigned number -1 is 4294967295, which no screen exceeds, so it turns the override
    // off. A threshold of 0 lets even depth 1 through, while 24 refuses a screen of exactly 24 and
    // accepts 32.
    const struct {
        std::optional<LONG> threshold;
        ULONG screen;
        bool set;
    } cases[] = {
        {std::nullopt, 8, false}, {std::nullopt, 9, true}, {0, 1, true},    {0, 8, true},    {0, 32, true},
        {-1, 1, false},           {-1, 24, false},         {-1, 32, false}, {24, 16, false}, {24, 24, false},
        {24, 32, true},           {32, 32, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "threshold " << (c.threshold ? std::to_string(*c.threshold) : "absent")
                                        << ", screen " << c.screen);
        Configure("everything", "best", c.threshold, 0);
        Outcome outcome = Run(c.screen);
        EXPECT_EQ(outcome.sets, c.set ? 1 : 0);
        if (c.set) {
            EXPECT_EQ(outcome.quality, 2u);
        }
        // Even a threshold that no screen can pass costs one query, because only the mode decides
        // whether the screen is asked.
        EXPECT_EQ(outcome.depthQueries, 1);
    }
}

TEST_F(DitherPolicyTest, QualityWord)
{
    // A word that is not in the list gives quality 0, the same as poor or none at all. The text
    // "2" is looked up as a word and not read as a number.
    const struct {
        const char* word;
        ULONG quality;
    } cases[] = {
        {nullptr, 0}, {"poor", 0},  {"good", 1}, {"best", 2}, {"BEST", 2},
        {"Good", 1},  {"bests", 0}, {"bes", 0},  {"", 0},     {"2", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word ? c.word : "(absent)");
        // A value left from an earlier setting must not hide a setting of 0.
        Configure("everything", "best", std::nullopt, 1);
        ASSERT_EQ(Run(16).quality, 2u);
        // Only the state is new. The object still holds quality 2 from the run above, so a result
        // of 0 must come from a setting made now.
        Configure("everything", c.word, std::nullopt, 1);
        Outcome outcome = Run(16);
        EXPECT_EQ(outcome.sets, 1);
        EXPECT_EQ(outcome.quality, c.quality);
        EXPECT_TRUE(outcome.onlyThatTag);
    }
}

// From the variable to the object: what the user writes and what is set.
TEST_F(DitherPolicyTest, FromTheVariable)
{
    // Without a variable the mode is that of "defaults" with threshold 8, so a 16-bit screen gets
    // quality 0 and an 8-bit one nothing. In the last case the failed parse also drops "nothing",
    // which would have prevented the setting, and so 0 is set.
    const struct {
        std::optional<std::string> variable;
        WORD app;
        ULONG screen;
        std::optional<ULONG> quality;   // none: nothing set
    } cases[] = {
        {std::nullopt, 0, 16, 0},
        {std::nullopt, 0, 8, std::nullopt},
        {std::nullopt, 1, 32, std::nullopt},
        {"DITHER_OVERRIDE=EVERYTHING\nDITHER_QUALITY=Good\n", 1, 16, 1},
        {"DITHER_OVERRIDE=everything\nDITHER_QUALITY=best", 0, 9, 2},
        {"DITHER_OVERRIDE=app DITHER_QUALITY=best", 1, 32, std::nullopt},
        {"DITHER_OVERRIDE=apps DITHER_QUALITY=bests", 1, 32, 0},
        {"DITHER_OVERRIDE=apps DITHER_QUALITY=best", 0, 32, std::nullopt},
        {"DITHER_QUALITY=good", 0, 24, 1},
        {"DITHER_OVERRIDE=everything DITHER_DEPTH=-1", 0, 32, std::nullopt},
        {"DITHER_OVERRIDE=everything DITHER_DEPTH=0", 1, 1, 0},
        {"DITHER_OVERRIDE=everything DITHER_DEPTH=24 DITHER_QUALITY=best", 0, 24, std::nullopt},
        {"DITHER_OVERRIDE=everything DITHER_DEPTH=24 DITHER_QUALITY=best", 0, 32, 2},
        {"DITHER_OVERRIDE=defaults DITHER_DEPTH=24", 0, 32, 0},
        // A failed parse counts as no preferences at all.
        {"DITHER_OVERRIDE=nothing BOGUS=1", 0, 16, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.variable ? *c.variable : "(no variable)") << ", appSetDither " << c.app
                                        << ", screen " << c.screen);
        ReadPrefsFrom(c.variable);
        // Follows ReadPrefsFrom, which builds a new state and would wipe the mark.
        state->appSetDither = c.app;
        Outcome outcome = Run(c.screen);
        EXPECT_EQ(outcome.sets, c.quality ? 1 : 0);
        if (c.quality) {
            EXPECT_EQ(outcome.quality, *c.quality);
        }
    }
}

// Several runs on one object. The dispatcher marks every OM_SET that carries
// PDTA_DitherQuality, the policy's own included; that is simulated here after
// each run, and by an explicit mark where the application sets a quality.
TEST_F(DitherPolicyTest, RunsOverTheObjectsLife)
{
    // The mark carries over from step to step, so the order of the steps is part of each case.
    struct Step {
        bool applicationSets;   // an OM_SET of the application comes first
        ULONG screen;
        long sets;
    };
    // With "defaults", depth 8 sets nothing and leaves no mark, 16 sets once, and that mark stops
    // all later runs. With "apps" it works the other way: nothing happens until the application
    // sets a quality, and from then on each screen deep enough gets a setting.
    const struct {
        const char* mode;
        std::vector<Step> steps;
    } cases[] = {
        {"defaults", {{false, 8, 0}, {false, 16, 1}, {false, 16, 0}, {false, 32, 0}}},
        {"apps", {{false, 24, 0}, {false, 24, 0}, {true, 24, 1}, {false, 24, 1}, {false, 8, 0}}},
        {"everything", {{false, 16, 1}, {true, 16, 1}, {false, 32, 1}}},
        {"nothing", {{false, 32, 0}, {true, 32, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // Called once per case and not per step, because a fresh state would lose the mark.
        Configure(c.mode, "best", std::nullopt, 0);
        int stepNumber = 0;
        for (const Step& step : c.steps) {
            SCOPED_TRACE(testing::Message() << "run " << ++stepNumber);
            if (step.applicationSets)
                state->appSetDither = 1;
            Outcome outcome = Run(step.screen);
            EXPECT_EQ(outcome.sets, step.sets);
            // Run calls the policy directly, so the mark is made here by hand. Without it,
            // "defaults" would set the quality again on its third run, where 0 is expected.
            if (outcome.sets)
                state->appSetDither = 1;
        }
    }
}

}   // namespace
