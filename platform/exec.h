// exec: nodes and lists, libraries, messages and ports, tasks, semaphores,
// resident tags, memory flags.
#ifndef PLATFORM_EXEC_H
#define PLATFORM_EXEC_H

#include "platform/types.h"

// Lays out the system records that libraries, tasks, ports and semaphores are made of, so that
// native code and the platform can read the same memory. Larger records embed a node or a list by
// value, so an object is queued by the address of its own node and no link is allocated apart.
// Packing is in force over all of them, and fields wider than a byte fall on 2-byte boundaries.
// The offsets at the end hold for a 32-bit build, where pointers take four bytes. A field can't be
// added, dropped or resized without moving what follows it.
PLATFORM_PACK_BEGIN

struct Node {
    // In a list, the first node's ln_Pred points at the list's lh_Head and the last node's ln_Succ
    // at its lh_Tail, so neither end node holds a null link.
    struct Node* ln_Succ;
    struct Node* ln_Pred;
    UBYTE ln_Type;
    BYTE ln_Pri;
    char* ln_Name;
};

struct MinNode {
    struct MinNode* mln_Succ;
    struct MinNode* mln_Pred;
};

struct List {
    // The three pointers serve as two overlapping nodes: one at lh_Head, whose ln_Pred is lh_Tail,
    // and one at lh_Tail, whose ln_Pred is lh_TailPred. lh_Tail must therefore stay NULL, and the
    // order of the three can't change. An empty list isn't zeroed memory: NewList points lh_Head
    // at lh_Tail and lh_TailPred at lh_Head.
    struct Node* lh_Head;
    struct Node* lh_Tail;
    struct Node* lh_TailPred;
    UBYTE lh_Type;
    UBYTE l_pad;
};

struct MinList {
    struct MinNode* mlh_Head;
    struct MinNode* mlh_Tail;
    struct MinNode* mlh_TailPred;
};

struct Library {
    struct Node lib_Node;
    UBYTE lib_Flags;
    UBYTE lib_pad;
    UWORD lib_NegSize;
    UWORD lib_PosSize;
    UWORD lib_Version;
    UWORD lib_Revision;
    APTR lib_IdString;
    ULONG lib_Sum;
    UWORD lib_OpenCnt;
};

// One entry of the stand-in's vector area: the function for a direct call
// and the entry for a call in the platform's register convention. Vector n
// of a library lies n * LIB_VECTSIZE bytes below its base; a call in the
// platform's convention names it by its offset, -6 * n, alone.
struct LibVector {
    // With four-byte pointers an entry packs to 2 + 4 + 4 = 10 bytes, so vector 5 starts 50 bytes
    // below the base, while the platform's convention names it -30. Neither number can be used in
    // place of the other.
    UWORD lv_Jump;   // LIB_JUMP
    APTR lv_Function;
    APTR lv_Emul;
};

struct ExecBase {
    struct Library LibNode;
};

struct Task {
    struct Node tc_Node;
    UBYTE tc_Flags;
    UBYTE tc_State;
    BYTE tc_IDNestCnt;
    BYTE tc_TDNestCnt;
    ULONG tc_SigAlloc;
    ULONG tc_SigWait;
    ULONG tc_SigRecvd;
    ULONG tc_SigExcept;
    APTR tc_ETask;
    APTR tc_ExceptData;
    APTR tc_ExceptCode;
    APTR tc_TrapData;
    APTR tc_TrapCode;
    APTR tc_SPReg;
    APTR tc_SPLower;
    APTR tc_SPUpper;
    APTR tc_Switch;
    APTR tc_Launch;
    struct List tc_MemEntry;
    APTR tc_UserData;
};

struct MsgPort {
    struct Node mp_Node;
    UBYTE mp_Flags;
    // A bit number, not a mask: bit 4 stands for the mask 1 << 4 = 0x10, the form the tc_Sig
    // fields hold.
    UBYTE mp_SigBit;
    APTR mp_SigTask;
    struct List mp_MsgList;
};

struct Message {
    struct Node mn_Node;
    struct MsgPort* mn_ReplyPort;
    UWORD mn_Length;
};

struct SemaphoreRequest {
    // The link comes first so that an entry on ss_WaitQueue can be cast back to its request.
    struct MinNode sr_Link;
    struct Task* sr_Waiter;
};

struct SignalSemaphore {
    struct Node ss_Link;
    WORD ss_NestCount;
    struct MinList ss_WaitQueue;
    struct SemaphoreRequest ss_MultipleLink;
    struct Task* ss_Owner;
    WORD ss_QueueCount;
};

struct Resident {
    UWORD rt_MatchWord;
    // Points back at this same record. A scan for RTC_MATCHWORD relies on that to tell a real tag
    // from data that happens to hold the same word.
    struct Resident* rt_MatchTag;
    APTR rt_EndSkip;
    UBYTE rt_Flags;
    UBYTE rt_Version;
    UBYTE rt_Type;
    BYTE rt_Pri;
    char* rt_Name;
    char* rt_IdString;
    APTR rt_Init;
};

// The record through which the platform enters a native function from its
// emulated calling convention (hooks, dispatchers).
struct EmulLibEntry {
    UWORD Trap;
    UWORD Extension;
    void (*Func)(void);
};

// Packing has to end here, or a header that includes this one would pack its own records too; the
// method messages in intuition rely on natural alignment.
PLATFORM_PACK_END

#define LIB_VECTSIZE ((int)sizeof(struct LibVector))
#define LIB_JUMP 0x4EF9

// Node types
#define NT_UNKNOWN 0
#define NT_TASK 1
#define NT_INTERRUPT 2
#define NT_DEVICE 3
#define NT_MSGPORT 4
#define NT_MESSAGE 5
#define NT_FREEMSG 6
#define NT_REPLYMSG 7
#define NT_RESOURCE 8
#define NT_LIBRARY 9
#define NT_MEMORY 10
#define NT_PROCESS 13
#define NT_SEMAPHORE 14
#define NT_SIGNALSEM 15

// Port flags
#define PA_SIGNAL 0
#define PA_SOFTINT 1
#define PA_IGNORE 2

// Library flags
#define LIBF_SUMMING (1 << 0)
#define LIBF_CHANGED (1 << 1)
#define LIBF_SUMUSED (1 << 2)
#define LIBF_DELEXP (1 << 3)

// Memory flags
#define MEMF_ANY 0
#define MEMF_PUBLIC (1 << 0)
#define MEMF_CLEAR (1 << 16)

// Signals
#define SIGB_SINGLE 4
#define SIGF_SINGLE (1UL << SIGB_SINGLE)

// Resident tags
#define RTC_MATCHWORD 0x4AFC
#define RTF_AUTOINIT (1 << 7)
#define RTF_PPC (1 << 3)

// Function arrays and gates
#define FUNCARRAY_32BIT_NATIVE 0xFFFEFFFE
#define FUNCARRAY_END 0xFFFFFFFF
#define TRAP_LIB 0xFF00

#if PLATFORM_32BIT
// Where the platform has each field.
PLATFORM_AT(Node, ln_Succ, 0);
PLATFORM_AT(Node, ln_Pred, 4);
PLATFORM_AT(Node, ln_Type, 8);
PLATFORM_AT(Node, ln_Pri, 9);
PLATFORM_AT(Node, ln_Name, 10);
// Natural alignment would put ln_Name at 12 and make the node 16 bytes; 2-byte packing gives 10
// and 14, and the records that embed a Node count on 14.
PLATFORM_SIZE(Node, 14);
PLATFORM_AT(MinNode, mln_Succ, 0);
PLATFORM_AT(MinNode, mln_Pred, 4);
PLATFORM_SIZE(MinNode, 8);
PLATFORM_AT(List, lh_Head, 0);
PLATFORM_AT(List, lh_Tail, 4);
PLATFORM_AT(List, lh_TailPred, 8);
PLATFORM_AT(List, lh_Type, 12);
PLATFORM_AT(List, l_pad, 13);
PLATFORM_SIZE(List, 14);
PLATFORM_AT(MinList, mlh_Head, 0);
PLATFORM_AT(MinList, mlh_Tail, 4);
PLATFORM_AT(MinList, mlh_TailPred, 8);
PLATFORM_SIZE(MinList, 12);
PLATFORM_AT(Library, lib_Node, 0);
PLATFORM_AT(Library, lib_Flags, 14);
PLATFORM_AT(Library, lib_pad, 15);
PLATFORM_AT(Library, lib_NegSize, 16);
PLATFORM_AT(Library, lib_PosSize, 18);
PLATFORM_AT(Library, lib_Version, 20);
PLATFORM_AT(Library, lib_Revision, 22);
PLATFORM_AT(Library, lib_IdString, 24);
PLATFORM_AT(Library, lib_Sum, 28);
PLATFORM_AT(Library, lib_OpenCnt, 32);
PLATFORM_SIZE(Library, 34);
PLATFORM_AT(ExecBase, LibNode, 0);
PLATFORM_AT(Task, tc_Node, 0);
PLATFORM_AT(Task, tc_Flags, 14);
PLATFORM_AT(Task, tc_State, 15);
PLATFORM_AT(Task, tc_IDNestCnt, 16);
PLATFORM_AT(Task, tc_TDNestCnt, 17);
PLATFORM_AT(Task, tc_SigAlloc, 18);
PLATFORM_AT(Task, tc_SigWait, 22);
PLATFORM_AT(Task, tc_SigRecvd, 26);
PLATFORM_AT(Task, tc_SigExcept, 30);
PLATFORM_AT(Task, tc_ETask, 34);
PLATFORM_AT(Task, tc_ExceptData, 38);
PLATFORM_AT(Task, tc_ExceptCode, 42);
PLATFORM_AT(Task, tc_TrapData, 46);
PLATFORM_AT(Task, tc_TrapCode, 50);
PLATFORM_AT(Task, tc_SPReg, 54);
PLATFORM_AT(Task, tc_SPLower, 58);
PLATFORM_AT(Task, tc_SPUpper, 62);
PLATFORM_AT(Task, tc_Switch, 66);
PLATFORM_AT(Task, tc_Launch, 70);
PLATFORM_AT(Task, tc_MemEntry, 74);
PLATFORM_AT(Task, tc_UserData, 88);
PLATFORM_SIZE(Task, 92);
PLATFORM_AT(MsgPort, mp_Node, 0);
PLATFORM_AT(MsgPort, mp_Flags, 14);
PLATFORM_AT(MsgPort, mp_SigBit, 15);
PLATFORM_AT(MsgPort, mp_SigTask, 16);
PLATFORM_AT(MsgPort, mp_MsgList, 20);
PLATFORM_SIZE(MsgPort, 34);
PLATFORM_AT(Message, mn_Node, 0);
PLATFORM_AT(Message, mn_ReplyPort, 14);
PLATFORM_AT(Message, mn_Length, 18);
PLATFORM_SIZE(Message, 20);
PLATFORM_AT(SemaphoreRequest, sr_Link, 0);
PLATFORM_AT(SemaphoreRequest, sr_Waiter, 8);
PLATFORM_SIZE(SemaphoreRequest, 12);
PLATFORM_AT(SignalSemaphore, ss_Link, 0);
PLATFORM_AT(SignalSemaphore, ss_NestCount, 14);
PLATFORM_AT(SignalSemaphore, ss_WaitQueue, 16);
PLATFORM_AT(SignalSemaphore, ss_MultipleLink, 28);
PLATFORM_AT(SignalSemaphore, ss_Owner, 40);
PLATFORM_AT(SignalSemaphore, ss_QueueCount, 44);
PLATFORM_SIZE(SignalSemaphore, 46);
PLATFORM_AT(Resident, rt_MatchWord, 0);
PLATFORM_AT(Resident, rt_MatchTag, 2);
PLATFORM_AT(Resident, rt_EndSkip, 6);
PLATFORM_AT(Resident, rt_Flags, 10);
PLATFORM_AT(Resident, rt_Version, 11);
PLATFORM_AT(Resident, rt_Type, 12);
PLATFORM_AT(Resident, rt_Pri, 13);
PLATFORM_AT(Resident, rt_Name, 14);
PLATFORM_AT(Resident, rt_IdString, 18);
PLATFORM_AT(Resident, rt_Init, 22);
PLATFORM_SIZE(Resident, 26);
PLATFORM_AT(EmulLibEntry, Trap, 0);
PLATFORM_AT(EmulLibEntry, Extension, 2);
PLATFORM_AT(EmulLibEntry, Func, 4);
PLATFORM_SIZE(EmulLibEntry, 8);
#endif

#endif
