// The library bases through which every call of the system goes.
#include "platform/calls.h"

struct ExecBase* SysBase;
struct Library* DOSBase;
struct Library* GfxBase;
struct Library* IntuitionBase;
struct Library* UtilityBase;
struct Library* DataTypesBase;
