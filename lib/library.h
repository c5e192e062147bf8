// The library frame: what the platform's loader reads (resident tag,
// auto-initialisation table, vectors) and the routines behind the vectors.
#ifndef LIB_LIBRARY_H
#define LIB_LIBRARY_H

#include "class/class_lib_base.h"
#include "lib/version.h"
#include "platform/vectors.h"

#define LIBRARY_NAME "Tolvane.datatype"
#define LIBRARY_VERSION TOLVANE_VERSION
#define LIBRARY_REVISION TOLVANE_REVISION
#define LIBRARY_DATE TOLVANE_DATE
#define LIBRARY_ID_STRING "Tolvane " TOLVANE_VERSION_TEXT " (" TOLVANE_DATE ")\r\n"
#define LIBRARY_VERSION_STRING "$VER: " LIBRARY_NAME " " TOLVANE_VERSION_TEXT " (" TOLVANE_DATE ")"
#define SUPERCLASS_NAME "picture.datatype"
#define SUPERCLASS_LIBRARY "datatypes/picture.datatype"
#define SUPERCLASS_MIN_VERSION 43
#define SYSTEM_LIBRARY_VERSION 39
#define EXEC_MIN_VERSION 39

// Words of AutoInitTable, each pointer-sized: the base's positive size, the
// vector table, the data table (none) and the init routine.
#define AUTOINIT_WORDS 4
// Words of VectorTable: the format mark, five vectors, the end mark.
#define VECTOR_TABLE_WORDS 7

extern const struct Resident ResidentTag;
extern const APTR AutoInitTable[AUTOINIT_WORDS];
extern const APTR VectorTable[VECTOR_TABLE_WORDS];
extern const struct EmulLibEntry DispatcherGate;
// Read by the platform's loader only: a file is started as native code only
// when it defines __abox__; native libraries carry __amigappc__ beside it.
extern "C" const ULONG __abox__;
extern "C" const ULONG __amigappc__;

LONG LibStart(void);
struct Library* LibInit(struct Library* libBase, BPTR segList, struct ExecBase* sysBase);
struct Library* LibOpen(struct Library* libBase);
BPTR LibClose(struct Library* libBase);
BPTR LibExpunge(struct Library* libBase);
IPTR LibReserved(void);
struct IClass* ObtainEngine(struct Library* libBase);
struct IClass* CreateClass(struct ClassLibBase* base);

#endif
