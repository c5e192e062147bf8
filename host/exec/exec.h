// exec of the stand-in: what other host files may use beyond host/host.h.
// Everything in host::exec is exec's own plumbing (start-up, the lock, the
// vector functions); other libraries reach exec only through its base.
#ifndef HOST_EXEC_EXEC_H
#define HOST_EXEC_EXEC_H

#include "host/host.h"

#include <mutex>
#include <vector>

namespace host {

// Segment lists handed back by expunges (a CloseLibrary whose Close vector
// answered non-zero, or a RemLibrary), in the order they were unloaded.
std::vector<BPTR> UnloadedSegments();

}  // namespace host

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

}  // namespace host::exec

#endif
