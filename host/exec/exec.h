// exec of the stand-in: what other host files may use beyond host/host.h.
// Everything in host::exec is exec's own plumbing (start-up, the lock, the
// vector functions); other libraries reach exec only through its base.
#ifndef HOST_EXEC_EXEC_H
#define HOST_EXEC_EXEC_H

#include "host/host.h"
#include "platform/emul.h"

#include <cstddef>
#include <mutex>
#include <vector>

namespace host {

// Segment lists handed back by expunges (a CloseLibrary whose Close vector
// answered non-zero, or a RemLibrary), in the order they were unloaded.
std::vector<BPTR> UnloadedSegments();

}   // namespace host

namespace host::exec {

// Makes exec (its base from its own vector table) and starts the memory and
// task bookkeeping afresh; StopExec frees everything that is still live.
struct ExecBase* StartExec(const BootOptions& options);
void StopExec();

// A fresh segment list for a library that the loader makes (InitResident).
BPTR NewSegment();

// The one lock under which lists, ports, signals and semaphores change.
std::unique_lock<std::mutex> LockExec();

// Memory bookkeeping, shared by the vector functions.
APTR AllocBlock(ULONG byteSize, ULONG requirements, int kind);
void FreeAllMemory();

// Whether freed large memory is kept for reuse instead of going back to the
// system: in the lean form (host::SetMemoryForm), and never under sanitizers.
bool MemoryCacheEnabled();

// The vector functions, each of exactly the type FN_<name> of platform/vectors.h.
#define HOST_EXEC_DECLARE(name, n, ret, params) ret Exec##name PLATFORM_ADD_BASE params;
EXEC_VECTORS(HOST_EXEC_DECLARE)
#undef HOST_EXEC_DECLARE

// Unlocked list operations for callers that hold the exec lock.
void ListAddHead(struct List* list, struct Node* node);
void ListAddTail(struct List* list, struct Node* node);
void ListRemove(struct Node* node);
struct Node* ListRemHead(struct List* list);
struct Node* ListFindName(struct List* list, CONST_STRPTR name);

// Task bookkeeping for exec's own start and stop.
void StartTasks();
void StopTasks();
// Tasks whose records are held: one for each live thread that has used exec.
std::size_t LiveTasks();

// ------------------------------------------------ the platform's convention

// A task's emulation handle: the platform's part, then what the stand-in
// keeps to switch r2 back to the C library's thread pointer.
struct HostEmulHandle {
    struct EmulHandle handle;   // first: a handle's address is its HostEmulHandle's
    ULONG hostR2;
    const struct Task* task;
};
static_assert(offsetof(HostEmulHandle, hostR2) == sizeof(struct EmulHandle));
#if PLATFORM_32BIT
static_assert(offsetof(HostEmulHandle, hostR2) == 0x68, "the trampolines read it there");
#endif

// The calling thread's task's handle (the task is made on first use).
struct EmulHandle* CurrentEmulHandle();
void InitEmulHandle(HostEmulHandle& emul);

// Code loaded from a library object runs in the platform's convention; the
// loader names its memory here.
void AddNativeCode(const void* begin, const void* end);
void RemNativeCode(const void* begin);
bool IsNativeCode(const void* function);

// Enters native code with r2 at the calling task's handle: a SysV function
// with up to three arguments, a FUNCARRAY_32BIT_NATIVE vector of a library
// (base in A6, D0 as given) or the function behind a TRAP_LIB gate (A0, A2,
// A1). The emulated registers other than D0, D1, A0 and A1 are as before.
IPTR EnterNative(const void* function, IPTR a, IPTR b, IPTR c);
IPTR EnterNativeVector(struct Library* base, int n, ULONG d0);
IPTR EnterNativeGate(const void* function, APTR hook, APTR object, APTR message);

// The vectors of a library that MakeLibrary made: direct-form functions get
// their register form (by library name, at AddLibrary); a table of native
// code gets direct-form entries for the standard vectors and ObtainEngine.
void SetVectorForms(struct Library* library);
bool FillVector(struct LibVector* vector, int n, APTR function, bool native);

}   // namespace host::exec

#endif
