#include "host/host.h"
#include "support/system_globals.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

TEST(ExecSmoke, Starts)
{
    host::Platform platform;
    testing_support::SystemGlobals globals;
    APTR block = AllocVec(100, MEMF_CLEAR);
    ASSERT_NE(block, nullptr);
    FreeVec(block);
    EXPECT_EQ(host::GetMemoryStats().badFrees, 0u);
}
