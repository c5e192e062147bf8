// The platform's calling convention in the stand-in. Native code loaded from
// a library object calls a system library by storing its arguments into the
// running task's emulation handle, the base into A6, and calling the
// handle's EmulCallDirectOS with the vector's offset; the stand-in's own
// libraries are C functions taking the base first. Each vector therefore has
// two forms (struct LibVector): lv_Function for a direct call and lv_Emul,
// an adapter that reads the registers of calls.tsv and calls lv_Function as
// it is at that moment (so a patched vector is seen either way). The other
// way, code of the object is entered with r2 at the task's handle.
#include "host/exec/exec.h"

#include "platform/registers.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#if defined(__powerpc__) && !defined(__powerpc64__)
#define HOST_NATIVE_CONVENTION 1
#else
#define HOST_NATIVE_CONVENTION 0
#endif

extern "C" ULONG HostEmulCall(LONG offset, struct EmulHandle* handle);

#if HOST_NATIVE_CONVENTION
extern "C" IPTR host_EmulEnter(struct EmulHandle* handle, const void* function, IPTR a, IPTR b, IPTR c);
extern "C" ULONG host_EmulCallDirectOS(LONG offset);

// Under qemu-ppc the C library keeps its thread pointer in r2, where native
// library code expects its emulation handle: both trampolines switch r2 at
// the boundary. host_EmulEnter(handle, function, a, b, c) calls function(a,
// b, c) with r2 = handle, after keeping the thread pointer on its frame and
// in the handle (at 0x68, for calls out of the library); host_EmulCallDirectOS
// (offset) is the handle's EmulCallDirectOS: it runs HostEmulCall(offset,
// handle) with the thread pointer back in r2 and returns with r2 = handle.
__asm__(R"(
    .pushsection .text
    .align 2
    .globl host_EmulEnter
    .type host_EmulEnter,@function
host_EmulEnter:
    stwu 1,-16(1)
    mflr 0
    stw 0,20(1)
    stw 2,8(1)
    stw 2,0x68(3)
    mr 2,3
    mtctr 4
    mr 3,5
    mr 4,6
    mr 5,7
    bctrl
    lwz 2,8(1)
    lwz 0,20(1)
    mtlr 0
    addi 1,1,16
    blr
    .size host_EmulEnter,.-host_EmulEnter

    .align 2
    .globl host_EmulCallDirectOS
    .type host_EmulCallDirectOS,@function
host_EmulCallDirectOS:
    stwu 1,-16(1)
    mflr 0
    stw 0,20(1)
    stw 2,8(1)
    mr 4,2
    lwz 2,0x68(2)
    bl HostEmulCall
    lwz 2,8(1)
    lwz 0,20(1)
    mtlr 0
    addi 1,1,16
    blr
    .size host_EmulCallDirectOS,.-host_EmulCallDirectOS
    .popsection
)");
#endif

namespace host::exec {
namespace {

using EmulFunction = ULONG (*)(struct EmulHandle*);

[[noreturn]] void Fatal(const std::string& message)
{
    std::fprintf(stderr, "exec: %s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

// An argument from its 32-bit register, as the parameter's type.
template <typename T>
T FromRegister(ULONG value)
{
    if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<T>(static_cast<IPTR>(value));
    else
        return static_cast<T>(value);
}

template <typename T>
ULONG ToRegister(T value)
{
    if constexpr (std::is_pointer_v<T>)
        return static_cast<ULONG>(reinterpret_cast<IPTR>(value));
    else
        return static_cast<ULONG>(value);
}

template <typename Fn, int N, typename Regs>
struct Adapter;

template <typename Ret, typename... P, int N, int... R>
struct Adapter<Ret(struct Library*, P...), N, PlatformRegs<R...>> {
    static_assert(sizeof...(P) == sizeof...(R), "one register for each argument");
    static ULONG Call(struct EmulHandle* handle)
    {
        auto* base = FromRegister<struct Library*>(handle->regs[REG_A6]);
        auto* function = reinterpret_cast<Ret (*)(struct Library*, P...)>(LibVectorFunction(base, N));
        if constexpr (std::is_void_v<Ret>) {
            function(base, FromRegister<P>(handle->regs[R])...);
            return 0;
        } else {
            return ToRegister(function(base, FromRegister<P>(handle->regs[R])...));
        }
    }
};

ULONG ReservedAdapter(struct EmulHandle*)
{
    return 0;
}

struct Form {
    int n;
    EmulFunction function;
};

#define HOST_EMUL_FORM(name, n, ret, params) {n, &Adapter<FN_##name, n, PlatformRegs<REGS_##name>>::Call},
const Form kExecForms[] = {EXEC_VECTORS(HOST_EMUL_FORM)};
const Form kDosForms[] = {DOS_VECTORS(HOST_EMUL_FORM)};
const Form kIntuitionForms[] = {INTUITION_VECTORS(HOST_EMUL_FORM)};
const Form kUtilityForms[] = {UTILITY_VECTORS(HOST_EMUL_FORM)};
const Form kGraphicsForms[] = {GRAPHICS_VECTORS(HOST_EMUL_FORM)};
const Form kDataTypesForms[] = {DATATYPES_VECTORS(HOST_EMUL_FORM)};
const Form kClassLibForms[] = {CLASSLIB_VECTORS(HOST_EMUL_FORM)};
const Form kStandardForms[] = {
    {LVO_LibOpen, &Adapter<FN_LibOpen, LVO_LibOpen, PlatformRegs<>>::Call},
    {LVO_LibClose, &Adapter<FN_LibClose, LVO_LibClose, PlatformRegs<>>::Call},
    {LVO_LibExpunge, &Adapter<FN_LibExpunge, LVO_LibExpunge, PlatformRegs<>>::Call},
    {LVO_LibReserved, &ReservedAdapter},
};
#undef HOST_EMUL_FORM

struct FormTable {
    const Form* begin;
    const Form* end;
};

template <std::size_t N>
FormTable Table(const Form (&forms)[N])
{
    return {forms, forms + N};
}

// A library's own vectors by its name; any other library is a class library.
FormTable FormsOf(const char* name)
{
    const std::string library = name == nullptr ? "" : name;
    if (library == "exec.library")
        return Table(kExecForms);
    if (library == "dos.library")
        return Table(kDosForms);
    if (library == "intuition.library")
        return Table(kIntuitionForms);
    if (library == "utility.library")
        return Table(kUtilityForms);
    if (library == "graphics.library")
        return Table(kGraphicsForms);
    if (library == "datatypes.library")
        return Table(kDataTypesForms);
    return Table(kClassLibForms);
}

// Direct-form entries of a native library's vectors: the caller's base goes
// into A6 and the vector's native function is entered.
template <int N>
IPTR NativeVector(struct Library* base)
{
    return EnterNativeVector(base, N, 0);
}

IPTR NativeReserved()
{
    return 0;
}

IPTR MissingDirectForm()
{
    Fatal("a direct call of a native library's vector beyond ObtainEngine");
}

IPTR MissingVector()
{
    Fatal("a call of a vector that the library does not have");
}

struct CodeRange {
    const UBYTE* begin;
    const UBYTE* end;
};

std::mutex& NativeLock()
{
    static std::mutex lock;
    return lock;
}

std::vector<CodeRange>& NativeRanges()
{
    static std::vector<CodeRange> ranges;
    return ranges;
}

std::mutex& StatsLock()
{
    static std::mutex lock;
    return lock;
}

EmulCallStats& Stats()
{
    static EmulCallStats stats;
    return stats;
}

struct LibVector* VectorOf(struct Library* base, int n)
{
    return reinterpret_cast<struct LibVector*>(reinterpret_cast<UBYTE*>(base) - n * LIB_VECTSIZE);
}

}   // namespace

void InitEmulHandle(HostEmulHandle& emul)
{
    std::memset(&emul, 0, sizeof emul);
#if HOST_NATIVE_CONVENTION
    emul.handle.EmulCallDirectOS = &host_EmulCallDirectOS;
#endif
}

void AddNativeCode(const void* begin, const void* end)
{
    std::lock_guard guard(NativeLock());
    NativeRanges().push_back({static_cast<const UBYTE*>(begin), static_cast<const UBYTE*>(end)});
}

void RemNativeCode(const void* begin)
{
    std::lock_guard guard(NativeLock());
    auto& ranges = NativeRanges();
    ranges.erase(
        std::remove_if(ranges.begin(), ranges.end(), [&](const CodeRange& range) { return range.begin == begin; }),
        ranges.end());
}

bool IsNativeCode(const void* function)
{
    const auto* address = static_cast<const UBYTE*>(function);
    std::lock_guard guard(NativeLock());
    for (const CodeRange& range : NativeRanges()) {
        if (address >= range.begin && address < range.end)
            return true;
    }
    return false;
}

bool FillVector(struct LibVector* vector, int n, APTR function, bool native)
{
    vector->lv_Jump = LIB_JUMP;
    if (function == nullptr) {
        vector->lv_Function = reinterpret_cast<APTR>(&MissingVector);
        vector->lv_Emul = nullptr;
        return true;
    }
    if (!native) {
        vector->lv_Function = function;
        vector->lv_Emul = nullptr;   // set by name at AddLibrary
        return true;
    }
    vector->lv_Emul = function;
    switch (n) {
    case LVO_LibOpen:
        vector->lv_Function = reinterpret_cast<APTR>(&NativeVector<LVO_LibOpen>);
        break;
    case LVO_LibClose:
        vector->lv_Function = reinterpret_cast<APTR>(&NativeVector<LVO_LibClose>);
        break;
    case LVO_LibExpunge:
        vector->lv_Function = reinterpret_cast<APTR>(&NativeVector<LVO_LibExpunge>);
        break;
    case LVO_LibReserved:
        vector->lv_Function = reinterpret_cast<APTR>(&NativeReserved);
        break;
    case LVO_ObtainEngine:
        vector->lv_Function = reinterpret_cast<APTR>(&NativeVector<LVO_ObtainEngine>);
        break;
    default:
        vector->lv_Function = reinterpret_cast<APTR>(&MissingDirectForm);
        break;
    }
    return true;
}

void SetVectorForms(struct Library* library)
{
    const int vectors = library->lib_NegSize / LIB_VECTSIZE;
    for (const FormTable& table : {Table(kStandardForms), FormsOf(library->lib_Node.ln_Name)}) {
        for (const Form* form = table.begin; form != table.end; ++form) {
            if (form->n > vectors)
                continue;
            struct LibVector* vector = VectorOf(library, form->n);
            // A native vector is entered as it is; a missing one stays refused.
            if (vector->lv_Emul != nullptr || vector->lv_Function == reinterpret_cast<APTR>(&MissingVector))
                continue;
            vector->lv_Emul = reinterpret_cast<APTR>(form->function);
        }
    }
}

IPTR EnterNative(const void* function, IPTR a, IPTR b, IPTR c)
{
#if HOST_NATIVE_CONVENTION
    struct EmulHandle* handle = CurrentEmulHandle();
    ULONG saved[16];
    std::memcpy(saved, handle->regs, sizeof saved);
    IPTR result = host_EmulEnter(handle, function, a, b, c);
    // The callee may change D0, D1, A0 and A1; the others are the caller's.
    for (int r : {REG_D2, REG_D3, REG_D4, REG_D5, REG_D6, REG_D7, REG_A2, REG_A3, REG_A4, REG_A5, REG_A6, REG_A7})
        handle->regs[r] = saved[r];
    handle->regs[REG_D0] = static_cast<ULONG>(result);
    return result;
#else
    (void)function, (void)a, (void)b, (void)c;
    Fatal("native library code runs only on the 32-bit PowerPC target");
#endif
}

IPTR EnterNativeVector(struct Library* base, int n, ULONG d0)
{
    struct EmulHandle* handle = CurrentEmulHandle();
    const void* function = VectorOf(base, n)->lv_Emul;
    if (function == nullptr)
        Fatal("native vector " + std::to_string(n) + " missing");
    ULONG savedA6 = handle->regs[REG_A6];
    handle->regs[REG_A6] = ToRegister(base);
    handle->regs[REG_D0] = d0;
    IPTR result = EnterNative(function, 0, 0, 0);
    handle->regs[REG_A6] = savedA6;
    return result;
}

IPTR EnterNativeGate(const void* function, APTR hook, APTR object, APTR message)
{
    struct EmulHandle* handle = CurrentEmulHandle();
    ULONG savedA2 = handle->regs[REG_A2];
    handle->regs[REG_A0] = ToRegister(hook);
    handle->regs[REG_A2] = ToRegister(object);
    handle->regs[REG_A1] = ToRegister(message);
    IPTR result = EnterNative(function, 0, 0, 0);
    handle->regs[REG_A2] = savedA2;
    return result;
}

}   // namespace host::exec

namespace host {

EmulCallStats GetEmulCallStats()
{
    std::lock_guard guard(exec::StatsLock());
    return exec::Stats();
}

void ResetEmulCallStats()
{
    std::lock_guard guard(exec::StatsLock());
    exec::Stats() = EmulCallStats{};
}

}   // namespace host

// EmulCallDirectOS: the function behind the offset in r3, of the library
// whose base is in A6, with its arguments from the registers.
extern "C" ULONG HostEmulCall(LONG offset, struct EmulHandle* handle)
{
    using namespace host::exec;
    struct EmulHandle* own = CurrentEmulHandle();
    auto* base = FromRegister<struct Library*>(handle->regs[REG_A6]);
    {
        std::lock_guard guard(StatsLock());
        host::EmulCallStats& stats = Stats();
        ++stats.calls;
        if (handle != own)
            ++stats.foreignHandles;
        stats.tasks.insert(reinterpret_cast<HostEmulHandle*>(own)->task);
        if (base != nullptr && base->lib_Node.ln_Name != nullptr)
            stats.libraries.insert(base->lib_Node.ln_Name);
    }
    if (base == nullptr)
        Fatal("EmulCallDirectOS with no base in A6");
    if (offset >= 0 || offset % 6 != 0 || -offset / 6 * LIB_VECTSIZE > base->lib_NegSize)
        Fatal("EmulCallDirectOS: no vector at offset " + std::to_string(offset) + " of " +
              (base->lib_Node.ln_Name != nullptr ? base->lib_Node.ln_Name : "a library"));
    struct LibVector* vector = VectorOf(base, -offset / 6);
    auto adapter = reinterpret_cast<EmulFunction>(vector->lv_Emul);
    if (adapter == nullptr)
        Fatal("EmulCallDirectOS: offset " + std::to_string(offset) + " of " +
              (base->lib_Node.ln_Name != nullptr ? base->lib_Node.ln_Name : "a library") + " has no register form");
    ULONG result = adapter(handle);
    handle->regs[REG_D0] = result;
    return result;
}
