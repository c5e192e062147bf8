// The emulation handle: every task has one, and while native code runs r2
// points at the running task's. Calls into system libraries go through it
// (arguments in its emulated registers, the base in A6, the vector's offset
// in r3, the call through EmulCallDirectOS), and the platform enters the
// library's own vectors and gates with their arguments there.
#ifndef PLATFORM_EMUL_H
#define PLATFORM_EMUL_H

#include "platform/types.h"

// The emulated registers, as indices into EmulHandle::regs.
enum {
    REG_D0,
    REG_D1,
    REG_D2,
    REG_D3,
    REG_D4,
    REG_D5,
    REG_D6,
    REG_D7,
    REG_A0,
    REG_A1,
    REG_A2,
    REG_A3,
    REG_A4,
    REG_A5,
    REG_A6,
    REG_A7,
};

PLATFORM_PACK_BEGIN
struct EmulHandle {
    ULONG regs[16];   // D0..D7, A0..A7
    ULONG PC;
    ULONG SR;
    ULONG private_[7];
    ULONG (*EmulCallDirectOS)(LONG offset);
};
PLATFORM_PACK_END

#if PLATFORM_32BIT
static_assert(__builtin_offsetof(struct EmulHandle, regs[REG_D0]) == 0x00, "EmulHandle D0");
static_assert(__builtin_offsetof(struct EmulHandle, regs[REG_A0]) == 0x20, "EmulHandle A0");
static_assert(__builtin_offsetof(struct EmulHandle, regs[REG_A6]) == 0x38, "EmulHandle A6");
static_assert(__builtin_offsetof(struct EmulHandle, PC) == 0x40, "EmulHandle PC");
static_assert(__builtin_offsetof(struct EmulHandle, SR) == 0x44, "EmulHandle SR");
static_assert(__builtin_offsetof(struct EmulHandle, EmulCallDirectOS) == 0x64, "EmulHandle EmulCallDirectOS");
#endif

// The registers of one call's arguments, in order.
template <int... R>
struct PlatformRegs {
};

// Vector n of a library lies at offset -6 * n from its base.
#define LIB_OFFSET(n) (-6 * (n))

#endif
