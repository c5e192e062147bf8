// utility.library: tag lists, comparison ignoring case, hook calls.
#include "stand_in.h"

#include <gtest/gtest.h>

namespace {

constexpr Tag kA = TAG_USER + 1, kB = TAG_USER + 2, kC = TAG_USER + 3, kD = TAG_USER + 4, kE = TAG_USER + 5;

TEST(UtilityTags, WalkFollowsMoreSkipsIgnoredAndSkippedItems)
{
    stand_in::Running running;
    // The kE entry stands behind TAG_DONE, where no walk may arrive.
    struct TagItem tail[] = {{kD, 40}, {TAG_DONE, 0}, {kE, 50}};
    // TAG_IGNORE drops only itself, and TAG_SKIP with 1 also drops the kB after it. TAG_MORE
    // continues in tail and never comes back, so the kE behind it is not reached. That leaves 10,
    // 30 and 40.
    struct TagItem head[] = {
        {kA, 10}, {TAG_IGNORE, 99}, {TAG_SKIP, 1}, {kB, 20}, {kC, 30}, {TAG_MORE, reinterpret_cast<IPTR>(tail)},
        {kE, 60},
    };
    std::vector<std::pair<Tag, IPTR>> seen;
    struct TagItem* cursor = head;
    while (struct TagItem* item = NextTagItem(&cursor))
        seen.emplace_back(item->ti_Tag, item->ti_Data);
    std::vector<std::pair<Tag, IPTR>> expected = {{kA, 10}, {kC, 30}, {kD, 40}};
    EXPECT_EQ(seen, expected);
    // The end of the list leaves the cursor null, and a further call with it must simply answer
    // null again.
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(NextTagItem(&cursor), nullptr);

    EXPECT_EQ(FindTagItem(kD, head), &tail[0]);
    EXPECT_EQ(FindTagItem(kB, head), nullptr);   // skipped
    EXPECT_EQ(FindTagItem(kE, head), nullptr);   // after TAG_DONE of the list it moved to
    EXPECT_EQ(GetTagData(kC, 7, head), 30u);
    // The 7 is the caller's default, returned for a skipped tag and for a null list alike.
    EXPECT_EQ(GetTagData(kB, 7, head), 7u);
    EXPECT_EQ(GetTagData(kA, 7, nullptr), 7u);
    EXPECT_EQ(FindTagItem(kA, nullptr), nullptr);

    // A TAG_MORE without a target ends the list as TAG_DONE would.
    struct TagItem moreToNull[] = {{kA, 1}, {TAG_MORE, 0}};
    cursor = moreToNull;
    EXPECT_NE(NextTagItem(&cursor), nullptr);
    EXPECT_EQ(NextTagItem(&cursor), nullptr);
}

// Stricmp promises only the sign of its result, not its size, so results are reduced to -1, 0 or 1
// before they are compared.
int Sign(LONG value)
{
    return (value > 0) - (value < 0);
}

TEST(UtilityStrings, CompareIgnoringCase)
{
    stand_in::Running running;
    struct Case {
        const char* a;
        const char* b;
        int sign;
    };
    const Case cases[] = {
        {"picture.datatype", "PICTURE.DataType", 0},
        {"", "", 0},
        {"abc", "abd", -1},
        {"ABD", "abc", 1},
        {"ab", "abc", -1},
        {"abc", "ab", 1},
        {"\xC4\xD6", "\xE4\xF6", 0},   // Latin-1 letters
        {"\xD7", "\xF7", -1},          // multiplication and division signs are not a pair
        {"[", "a", -1},                // '[' lies between the cases: compared after lowering
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Sign(Stricmp(c.a, c.b)), c.sign) << c.a << " / " << c.b;
        // Swapping the arguments must turn the sign round.
        EXPECT_EQ(Sign(Stricmp(c.b, c.a)), -c.sign) << c.b << " / " << c.a;
    }
    // Seven characters cover just "DITHER_"; the eighth is where x and y differ.
    EXPECT_EQ(Strnicmp("DITHER_x", "dither_y", 7), 0);
    EXPECT_LT(Strnicmp("DITHER_x", "dither_y", 8), 0);
    // Comparison stops at the terminator even though the limit of 4 would reach the z behind it.
    EXPECT_EQ(Strnicmp("ab", "ab\0z", 4), 0);
    EXPECT_EQ(Strnicmp("a", "b", 0), 0);
}

struct HookCall {
    struct Hook* hook = nullptr;
    APTR object = nullptr;
    APTR message = nullptr;
};
// Cleared before each call that is checked, so a null hook afterwards means that NativeEntry did
// not run.
HookCall lastCall;

IPTR NativeEntry(struct Hook* hook, APTR object, APTR message)
{
    lastCall = {hook, object, message};
    // Returning h_Data gives the test a value that can only have come through the hook.
    return reinterpret_cast<IPTR>(hook->h_Data);
}

// A gate's function gets (hook, object, message); an entry that is a
// function itself is refused, as the platform would run it as emulated code.
TEST(UtilityHooks, TrapLibGateGetsHookObjectMessageAndAPlainEntryIsRefused)
{
    stand_in::Running running;
    int object = 0, message = 0, data = 0;
    const struct EmulLibEntry gate = {TRAP_LIB, 0, reinterpret_cast<void (*)()>(&NativeEntry)};
    struct Hook gated = {};
    gated.h_Entry = reinterpret_cast<HOOKFUNC>(const_cast<struct EmulLibEntry*>(&gate));
    gated.h_Data = &data;
    lastCall = {};
    EXPECT_EQ(CallHookPkt(&gated, &object, &message), reinterpret_cast<IPTR>(&data));
    EXPECT_EQ(lastCall.hook, &gated);
    EXPECT_EQ(lastCall.object, &object);
    EXPECT_EQ(lastCall.message, &message);

    struct Hook direct = gated;
    direct.h_Entry = reinterpret_cast<HOOKFUNC>(reinterpret_cast<void (*)()>(&NativeEntry));
    lastCall = {};
    // The counter may already be above 0, so only its increase is checked.
    long refused = host::RefusedHookCount();
    EXPECT_EQ(CallHookPkt(&direct, &object, &message), 0u);
    EXPECT_EQ(lastCall.hook, nullptr);   // never entered
    EXPECT_EQ(host::RefusedHookCount(), refused + 1);

    // A hook without an entry and a null hook both answer 0.
    struct Hook empty = {};
    EXPECT_EQ(CallHookPkt(&empty, &object, &message), 0u);
    EXPECT_EQ(CallHookPkt(nullptr, &object, &message), 0u);
}

}   // namespace
