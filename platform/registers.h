// The emulated registers that carry each call's arguments, in the order of
// the function's C parameters; the base always goes in A6.
#ifndef PLATFORM_REGISTERS_H
#define PLATFORM_REGISTERS_H

// exec
#define REGS_AllocMem REG_D0, REG_D1
// Each name is an index into EmulHandle::regs, D0 to D7 being 0 to 7 and A0 to A7 being 8 to 15,
// so FreeMem's address goes to regs[9] and its size to regs[0].
#define REGS_FreeMem REG_A1, REG_D0
#define REGS_AllocVec REG_D0, REG_D1
#define REGS_FreeVec REG_A1
#define REGS_CreatePool REG_D0, REG_D1, REG_D2
#define REGS_DeletePool REG_A0
#define REGS_AllocPooled REG_A0, REG_D0
#define REGS_FreePooled REG_A0, REG_A1, REG_D0
#define REGS_CopyMem REG_A0, REG_A1, REG_D0
#define REGS_FindTask REG_A1
#define REGS_Wait REG_D0
#define REGS_Signal REG_A1, REG_D0
#define REGS_SetSignal REG_D0, REG_D1
#define REGS_AllocSignal REG_D0
#define REGS_FreeSignal REG_D0
#define REGS_PutMsg REG_A0, REG_A1
#define REGS_GetMsg REG_A0
// The message travels in A1 here as it does for PutMsg, though it is the sole argument and
// GetMsg's sole argument uses A0.
#define REGS_ReplyMsg REG_A1
#define REGS_WaitPort REG_A0
#define REGS_CreateMsgPort
#define REGS_DeleteMsgPort REG_A0
#define REGS_InitSemaphore REG_A0
#define REGS_ObtainSemaphore REG_A0
#define REGS_ReleaseSemaphore REG_A0
#define REGS_AttemptSemaphore REG_A0
#define REGS_AddHead REG_A0, REG_A1
#define REGS_AddTail REG_A0, REG_A1
// Takes the node alone, in A1 as for AddTail; its links are enough to unhook it, so no list is
// passed.
#define REGS_Remove REG_A1
#define REGS_RemHead REG_A0
#define REGS_RemTail REG_A0
#define REGS_FindName REG_A0, REG_A1
#define REGS_MakeLibrary REG_A0, REG_A1, REG_A2, REG_D0, REG_D1
// Skips D0: the second argument goes in D1.
#define REGS_InitResident REG_A1, REG_D1
#define REGS_AddLibrary REG_A1
#define REGS_RemLibrary REG_A1
#define REGS_OpenLibrary REG_A1, REG_D0
#define REGS_CloseLibrary REG_A1
#define REGS_Forbid
#define REGS_Permit

// dos
#define REGS_Open REG_D1, REG_D2
// The dos calls listed here take their arguments in data registers from D1 upward, pointers
// included.
#define REGS_Close REG_D1
#define REGS_Read REG_D1, REG_D2, REG_D3
#define REGS_Seek REG_D1, REG_D2, REG_D3
#define REGS_IoErr
#define REGS_SetIoErr REG_D1
#define REGS_ErrorReport REG_D1, REG_D2, REG_D3, REG_D4
#define REGS_Lock REG_D1, REG_D2
#define REGS_UnLock REG_D1
#define REGS_DupLockFromFH REG_D1
#define REGS_Info REG_D1, REG_D2
#define REGS_ExamineFH REG_D1, REG_D2
#define REGS_GetVar REG_D1, REG_D2, REG_D3, REG_D4
#define REGS_AllocDosObject REG_D1, REG_D2
#define REGS_FreeDosObject REG_D1, REG_D2
#define REGS_ReadArgs REG_D1, REG_D2, REG_D3
#define REGS_FreeArgs REG_D1
#define REGS_Examine REG_D1, REG_D2

// intuition
#define REGS_MakeClass REG_A0, REG_A1, REG_A2, REG_D0, REG_D1
#define REGS_AddClass REG_A0
#define REGS_RemoveClass REG_A0
#define REGS_FreeClass REG_A0
#define REGS_NewObjectA REG_A0, REG_A1, REG_A2
#define REGS_DisposeObject REG_A0
#define REGS_SetAttrsA REG_A0, REG_A1
// The attribute number is the first C parameter and goes in D0, ahead of the object in A0 and the
// storage in A1.
#define REGS_GetAttr REG_D0, REG_A0, REG_A1
#define REGS_ObtainGIRPort REG_A0
#define REGS_ReleaseGIRPort REG_A0
#define REGS_OpenScreenTagList REG_A0, REG_A1
#define REGS_CloseScreen REG_A0

// utility
#define REGS_GetTagData REG_D0, REG_D1, REG_A0
#define REGS_FindTagItem REG_D0, REG_A0
#define REGS_NextTagItem REG_A0
#define REGS_Stricmp REG_A0, REG_A1
#define REGS_Strnicmp REG_A0, REG_A1, REG_D0
// The C order is hook, object, message, but the object goes in A2 and the message in A1; swapping
// the last two would hand the hook its message as the object.
#define REGS_CallHookPkt REG_A0, REG_A2, REG_A1

// graphics
#define REGS_GetBitMapAttr REG_A0, REG_D1

// datatypes
#define REGS_NewDTObjectA REG_D0, REG_A0
#define REGS_DisposeDTObject REG_A0
#define REGS_SetDTAttrsA REG_A0, REG_A1, REG_A2, REG_A3
// A1 is left out: the tag list goes in A2 here, but in A3 for SetDTAttrsA, which fills A0 to A3.
#define REGS_GetDTAttrsA REG_A0, REG_A2

// classlib: the base alone, in A6
#define REGS_LibOpen
#define REGS_LibClose
#define REGS_LibExpunge
#define REGS_LibReserved
#define REGS_ObtainEngine

#endif
