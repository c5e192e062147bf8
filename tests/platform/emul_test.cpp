// The platform's register convention in the stand-in: a call names its
// function by the library base in A6 and the offset alone, its arguments in
// the registers of the call's interface; each task has a handle of its own.
#include "host/exec/exec.h"
#include "host/host.h"
#include "platform/platform.h"
#include "support/system_globals.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <thread>

extern "C" ULONG HostEmulCall(LONG offset, struct EmulHandle* handle);

#if PLATFORM_32BIT
namespace {

ULONG Word(const void* pointer)
{
    return static_cast<ULONG>(reinterpret_cast<IPTR>(pointer));
}

class EmulCalls : public ::testing::Test {
protected:
    host::Platform platform;
    testing_support::SystemGlobals globals;
    struct EmulHandle* handle =
        const_cast<struct EmulHandle*>(host::TaskEmulHandle(LIBCALL(host::Exec(), FindTask, nullptr)));

    // A call as native code makes it: registers set, base in A6, offset.
    ULONG Call(const struct Library* base, LONG offset, std::initializer_list<std::pair<int, ULONG>> registers)
    {
        for (const auto& [r, value] : registers)
            handle->regs[r] = value;
        handle->regs[REG_A6] = Word(base);
        return HostEmulCall(offset, handle);
    }
};

TEST_F(EmulCalls, EachCallReachesItsFunctionByOffsetWithItsRegisters)
{
    ASSERT_NE(handle, nullptr);
    auto* exec = reinterpret_cast<struct Library*>(host::Exec());

    ULONG block = Call(exec, -684, {{REG_D0, 64}, {REG_D1, MEMF_CLEAR}});   // AllocVec
    ASSERT_NE(block, 0u);
    EXPECT_EQ(handle->regs[REG_D0], block);
    EXPECT_TRUE(host::IsLiveBlock(reinterpret_cast<void*>(static_cast<IPTR>(block))));
    const char source[] = "sixteen bytes ok";
    Call(exec, -624, {{REG_A0, Word(source)}, {REG_A1, block}, {REG_D0, sizeof source}});   // CopyMem
    EXPECT_STREQ(reinterpret_cast<const char*>(static_cast<IPTR>(block)), source);
    Call(exec, -690, {{REG_A1, block}});   // FreeVec
    EXPECT_FALSE(host::IsLiveBlock(reinterpret_cast<void*>(static_cast<IPTR>(block))));

    const char lower[] = "abc", upper[] = "ABD";
    EXPECT_LT(static_cast<LONG>(Call(UtilityBase, -162, {{REG_A0, Word(lower)}, {REG_A1, Word(upper)}})),
              0);                                                                                          // Stricmp
    EXPECT_EQ(Call(UtilityBase, -168, {{REG_A0, Word(lower)}, {REG_A1, Word(upper)}, {REG_D0, 2}}), 0u);   // Strnicmp
    const struct TagItem tags[] = {{TAG_USER + 1, 77}, {TAG_DONE, 0}};
    EXPECT_EQ(Call(UtilityBase, -36, {{REG_D0, TAG_USER + 1}, {REG_D1, 5}, {REG_A0, Word(tags)}}), 77u);   // GetTagData
    EXPECT_EQ(Call(UtilityBase, -36, {{REG_D0, TAG_USER + 2}, {REG_D1, 5}, {REG_A0, Word(tags)}}), 5u);

    Call(DOSBase, -462, {{REG_D1, 1234}});       // SetIoErr
    EXPECT_EQ(Call(DOSBase, -132, {}), 1234u);   // IoErr

    struct BitMap bitMap = {};
    bitMap.Depth = 5;
    EXPECT_EQ(Call(GfxBase, -960, {{REG_A0, Word(&bitMap)}, {REG_D1, BMA_DEPTH}}), 5u);   // GetBitMapAttr
}

// The register form calls the vector's function as it is at the call, so a
// patched vector is seen by native callers too.
IPTR g_patchedCalls = 0;
LONG PatchedStricmp(struct Library*, CONST_STRPTR, CONST_STRPTR)
{
    ++g_patchedCalls;
    return 42;
}

TEST_F(EmulCalls, APatchedVectorIsWhatTheRegisterFormCalls)
{
    auto* vector =
        reinterpret_cast<struct LibVector*>(reinterpret_cast<UBYTE*>(UtilityBase) - LVO_Stricmp * LIB_VECTSIZE);
    APTR original = vector->lv_Function;
    vector->lv_Function = reinterpret_cast<APTR>(&PatchedStricmp);
    const char a[] = "a";
    EXPECT_EQ(Call(UtilityBase, -162, {{REG_A0, Word(a)}, {REG_A1, Word(a)}}), 42u);
    vector->lv_Function = original;
    EXPECT_EQ(g_patchedCalls, 1u);
    EXPECT_EQ(Call(UtilityBase, -162, {{REG_A0, Word(a)}, {REG_A1, Word(a)}}), 0u);
}

TEST_F(EmulCalls, EveryTaskHasAHandleOfItsOwn)
{
    const struct EmulHandle* other = nullptr;
    std::thread second([&] { other = host::TaskEmulHandle(LIBCALL(host::Exec(), FindTask, nullptr)); });
    second.join();
    ASSERT_NE(handle, nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, handle);
#if defined(__powerpc__)
    EXPECT_NE(handle->EmulCallDirectOS, nullptr);
    EXPECT_EQ(other->EmulCallDirectOS, handle->EmulCallDirectOS);
#endif
}

}   // namespace
#endif
