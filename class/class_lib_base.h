// The library base record, one per loaded library. It lives here rather than
// in lib/ because the load entry and the dispatcher read it too, and lib/
// sits above class/.
#ifndef CLASS_CLASS_LIB_BASE_H
#define CLASS_CLASS_LIB_BASE_H

#include "platform/intuition.h"

struct ClassLibBase {
    struct Library lib;
    struct IClass* dtClass;
    struct ExecBase* sysBase;
    struct Library* dosBase;
    struct Library* intuitionBase;
    struct Library* gfxBase;
    struct Library* utilityBase;
    struct Library* dataTypesBase;
    struct Library* superClassBase;
    BPTR segList;
    struct SignalSemaphore lock;
};

#if PLATFORM_32BIT
static_assert(sizeof(struct ClassLibBase) == 120, "ClassLibBase");
#endif

#endif
