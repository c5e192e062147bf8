// The object system's helpers: every method call enters a class's dispatcher
// hook through utility's CallHookPkt, so a native dispatcher behind a TRAP_LIB
// gate is entered the way the platform enters it.
#ifndef PLATFORM_OBJECTS_H
#define PLATFORM_OBJECTS_H

#include "platform/calls.h"

static inline IPTR CallClassHook(struct IClass* cl, Object* obj, Msg msg)
{
    return CallHookPkt(&cl->cl_Dispatcher, obj, msg);
}

// Runs the dispatcher of the class's superclass on the object.
static inline IPTR DoSuperMethodA(struct IClass* cl, Object* obj, Msg msg)
{
    if (cl == NULL || obj == NULL)
        return 0;
    return CallClassHook(cl->cl_Super, obj, msg);
}

// Runs the dispatcher of the given class on the object.
static inline IPTR CoerceMethodA(struct IClass* cl, Object* obj, Msg msg)
{
    if (cl == NULL || obj == NULL)
        return 0;
    return CallClassHook(cl, obj, msg);
}

// Runs the dispatcher of the object's own class.
static inline IPTR DoMethodA(Object* obj, Msg msg)
{
    if (obj == NULL)
        return 0;
    return CallClassHook(OCLASS(obj), obj, msg);
}

// The message is built as an array of pointer-sized words, which the method
// message records line up with.
template <typename... Args>
static inline IPTR DoMethod(Object* obj, ULONG methodID, Args... args)
{
    IPTR message[] = {(IPTR)methodID, (IPTR)args...};
    return DoMethodA(obj, (Msg)message);
}

#endif
