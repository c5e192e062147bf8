// utility: tag lists and hooks.
#ifndef PLATFORM_UTILITY_H
#define PLATFORM_UTILITY_H

#include "platform/exec.h"

// Tag lists are built as arrays by every caller; they keep the machine's
// natural alignment so that an array of pointer-sized words never has to
// match them.
struct TagItem {
    Tag ti_Tag;
    IPTR ti_Data;
};

#define TAG_DONE 0UL
#define TAG_END 0UL
#define TAG_IGNORE 1UL
#define TAG_MORE 2UL
#define TAG_SKIP 3UL
#define TAG_USER 0x80000000UL

typedef IPTR (*HOOKFUNC)(void);

PLATFORM_PACK_BEGIN
struct Hook {
    struct MinNode h_MinNode;
    HOOKFUNC h_Entry;   // for native code: an EmulLibEntry with TRAP_LIB
    HOOKFUNC h_SubEntry;
    APTR h_Data;
};
PLATFORM_PACK_END

#if PLATFORM_32BIT
// Where the platform has each field.
PLATFORM_AT(TagItem, ti_Tag, 0);
PLATFORM_AT(TagItem, ti_Data, 4);
PLATFORM_SIZE(TagItem, 8);
PLATFORM_AT(Hook, h_MinNode, 0);
PLATFORM_AT(Hook, h_Entry, 8);
PLATFORM_AT(Hook, h_SubEntry, 12);
PLATFORM_AT(Hook, h_Data, 16);
PLATFORM_SIZE(Hook, 20);
#endif

#endif
