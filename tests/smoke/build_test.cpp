#include "platform/platform.h"

#include <gtest/gtest.h>

// The platform's records have the sizes the system relies on at this word size.
TEST(PlatformRecords, SizesAtThisWordSize)
{
    if (sizeof(void*) == 4) {
        EXPECT_EQ(sizeof(struct Message), 20u);
        EXPECT_EQ(sizeof(struct DosPacket), 48u);
        EXPECT_EQ(sizeof(struct StandardPacket), 68u);
        EXPECT_EQ(sizeof(struct Resident), 26u);
    }
    EXPECT_EQ(offsetof(struct StandardPacket, sp_Pkt), sizeof(struct Message));
}
