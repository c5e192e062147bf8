// utility.library: tag lists, case-insensitive comparison, hook calls.
#include "host/exec/exec.h"
#include "host/starters.h"
#include "host/utility/host_library.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <type_traits>

namespace host::utility {

// Provides the host's utility functions and puts them behind a library base. The list
// UTILITY_VECTORS is expanded three times, into the prototypes, a check of their types and the
// vector table that StartUtility hands to MakeHostLibrary, so the three cannot name different
// functions. The tag lookups are layered, data on find on next, which leaves the control tags to
// one loop. The two string comparisons share one folding loop as well. Hook calls are checked
// before they are entered, and RefusedHookCount reports how many were turned away.
#define HOST_UTILITY_DECLARE(name, n, ret, params) ret Utility##name PLATFORM_ADD_BASE params;
UTILITY_VECTORS(HOST_UTILITY_DECLARE)
#undef HOST_UTILITY_DECLARE

#define HOST_UTILITY_CHECK(name, n, ret, params) \
    static_assert(std::is_same_v<decltype(Utility##name), FN_##name>, #name);
UTILITY_VECTORS(HOST_UTILITY_CHECK)
#undef HOST_UTILITY_CHECK

namespace {

// Set by StartUtility and cleared by StopUtility; the functions behind the vectors ignore their
// base argument or only pass it on.
struct Library* utilityBase = nullptr;
// Atomic, since hooks may be called from several threads. Stopping the library does not reset it,
// so the count runs on across restarts.
std::atomic<long> g_refusedHooks{0};

// ISO Latin-1, as the platform's utility compares.
unsigned char ToLower(unsigned char c)
{
    // Capitals lie 0x20 below their small letters in both ranges, so 0xC4 becomes 0xE4. 0xD7 is
    // the multiplication sign; folding it would make it equal to the division sign at 0xF7.
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7))
        return static_cast<unsigned char>(c + 0x20);
    return c;
}

// Returns -1, 0 or 1. A negative length means no limit, and a null string compares as an empty
// one.
LONG CompareIgnoringCase(CONST_STRPTR a, CONST_STRPTR b, long length)
{
    if (a == nullptr)
        a = "";
    if (b == nullptr)
        b = "";
    for (long i = 0; length < 0 || i < length; ++i) {
        unsigned char ca = ToLower(static_cast<unsigned char>(a[i]));
        unsigned char cb = ToLower(static_cast<unsigned char>(b[i]));
        // The order is that of the folded, unsigned bytes. A shorter string sorts first: "ab"
        // against "ABC" meets 0 and 'c' at index 2 and gives -1.
        if (ca != cb)
            return ca < cb ? -1 : 1;
        // Both bytes are equal here, so one test finds the end of both strings and keeps the loop
        // from reading past it.
        if (ca == 0)
            break;
    }
    return 0;
}

}   // namespace

// Steps to the next ordinary item and leaves the caller's cursor just behind it. At the end the
// cursor becomes null, so a further call returns null again.
struct TagItem* UtilityNextTagItem(struct Library*, struct TagItem** tagListPtr)
{
    if (tagListPtr == nullptr)
        return nullptr;
    struct TagItem* item = *tagListPtr;
    while (item != nullptr) {
        switch (item->ti_Tag) {
        case TAG_DONE:
            item = nullptr;
            break;
        case TAG_IGNORE:
            ++item;
            break;
        case TAG_MORE:
            // The list continues elsewhere: items after this one are not read, and a null address
            // ends the walk.
            item = reinterpret_cast<struct TagItem*>(item->ti_Data);
            break;
        case TAG_SKIP:
            // Passes this item and the ti_Data items after it: a value of 2 moves on by three.
            item += item->ti_Data + 1;
            break;
        default:
            *tagListPtr = item + 1;
            return item;
        }
    }
    *tagListPtr = nullptr;
    return nullptr;
}

// The first match wins. Control tags are consumed by the walk, so a search for TAG_IGNORE or
// TAG_SKIP finds nothing.
struct TagItem* UtilityFindTagItem(struct Library* libBase, Tag tagVal, const struct TagItem* tagList)
{
    // The walk moves this local cursor only; the cast is needed for its type, and no item is
    // written.
    struct TagItem* cursor = const_cast<struct TagItem*>(tagList);
    while (struct TagItem* item = UtilityNextTagItem(libBase, &cursor)) {
        if (item->ti_Tag == tagVal)
            return item;
    }
    return nullptr;
}

IPTR UtilityGetTagData(struct Library* libBase, Tag tagValue, IPTR defaultVal, const struct TagItem* tagList)
{
    const struct TagItem* item = UtilityFindTagItem(libBase, tagValue, tagList);
    // The default stands for a missing tag only; a tag present with data 0 gives 0.
    return item != nullptr ? item->ti_Data : defaultVal;
}

LONG UtilityStricmp(struct Library*, CONST_STRPTR string1, CONST_STRPTR string2)
{
    return CompareIgnoringCase(string1, string2, -1);
}

LONG UtilityStrnicmp(struct Library*, CONST_STRPTR string1, CONST_STRPTR string2, LONG length)
{
    // A negative length must stop here, because CompareIgnoringCase would take it as unlimited.
    if (length <= 0)
        return 0;
    return CompareIgnoringCase(string1, string2, length);
}

// A hook's entry is a TRAP_LIB gate: the function it holds is entered with
// (hook, object, message), in the platform's convention (A0, A2, A1) when it
// is native code loaded from a library object, with C arguments when it is
// the stand-in's or a hosted build's. Any other entry is refused: the
// platform would run it as emulated code and jump into data.
IPTR UtilityCallHookPkt(struct Library*, struct Hook* hook, APTR object, APTR paramPacket)
{
    if (hook == nullptr || hook->h_Entry == nullptr)
        return 0;
    using NativeHook = IPTR (*)(struct Hook*, APTR, APTR);
    const void* entry = reinterpret_cast<const void*>(hook->h_Entry);
    UWORD trap = 0;
    std::memcpy(&trap, entry, sizeof trap);   // a function's first bytes need not be aligned
    if (trap != TRAP_LIB) {
        std::fprintf(stderr, "utility: CallHookPkt refuses hook %p: its entry %p is not a TRAP_LIB gate\n",
                     static_cast<void*>(hook), entry);
        ++g_refusedHooks;
        return 0;
    }
    const struct EmulLibEntry* gate = static_cast<const struct EmulLibEntry*>(entry);
    // An empty gate yields 0 like a refusal, but is neither reported nor counted.
    if (gate->Func == nullptr)
        return 0;
    const void* function = reinterpret_cast<const void*>(gate->Func);
    if (exec::IsNativeCode(function))
        return exec::EnterNativeGate(function, hook, object, paramPacket);
    return reinterpret_cast<NativeHook>(gate->Func)(hook, object, paramPacket);
}

namespace {

void StartUtility(const BootOptions&)
{
    using detail::Vector;
// Pairs each function with its vector number n from the list.
#define HOST_UTILITY_VECTOR(name, n, ret, params) {n, Vector(&Utility##name)},
    utilityBase = detail::MakeHostLibrary("utility.library", 50, "utility 50.0 (stand-in)\r\n",
                                          {UTILITY_VECTORS(HOST_UTILITY_VECTOR)}, sizeof(struct Library));
#undef HOST_UTILITY_VECTOR
}

void StopUtility()
{
    detail::FreeHostLibrary(utilityBase);
    utilityBase = nullptr;
}

}   // namespace

const detail::LibraryStarter kStarter{"utility.library", &StartUtility, &StopUtility};
}   // namespace host::utility

namespace host {

// The counter has internal linkage, so this accessor has to live in the same source file.
long RefusedHookCount()
{
    return utility::g_refusedHooks.load();
}

}   // namespace host
