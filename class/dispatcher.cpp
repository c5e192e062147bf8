// The class's dispatcher: five methods get behaviour of their own, the rest
// go to picture.datatype as they came.
#include "class/class.h"

#include "platform/platform.h"
#include "prefs/prefs.h"

// Relies on cl_UserData holding the library base, the same pointer HandleNew passes to
// LoadPicture.
static ULONG SuperVersion(struct IClass* cl)
{
    return ((struct ClassLibBase*)cl->cl_UserData)->superClassBase->lib_Version;
}

// Returns the state LoadPicture attached through DTA_UserData. Callers must expect NULL: a load
// refused for its source type is disposed of before any state is attached.
static struct DecodeState* FetchState(Object* object)
{
    struct DecodeState* state = NULL;
    struct TagItem tags[] = {
        {DTA_UserData, (IPTR)&state},
        {TAG_DONE, 0},
    };
    GetDTAttrsA(object, tags);
    return state;
}

static IPTR HandleNew(struct IClass* cl, Object* object, struct opSet* msg)
{
    // The superclass goes first, because LoadPicture sets and reads attributes on a finished
    // object.
    Object* newObject = (Object*)DoSuperMethodA(cl, object, (Msg)msg);
    if (newObject == NULL)
        return 0;
    if (LoadPicture((struct ClassLibBase*)cl->cl_UserData, newObject, msg->ops_AttrList))
        return (IPTR)newObject;
    // Through our own OM_DISPOSE first, so that what the load left goes too.
    ULONG dispose = OM_DISPOSE;
    // CoerceMethodA enters this class's own dispatcher and so reaches HandleDispose;
    // DoSuperMethodA would skip it and leak the state. OM_DISPOSE needs nothing beyond the method
    // ID, so a lone ULONG serves as the message.
    CoerceMethodA(cl, newObject, (Msg)&dispose);
    return 0;
}

static IPTR HandleDispose(struct IClass* cl, Object* object, Msg msg)
{
    // Must be fetched before the superclass disposes of the object that holds the pointer.
    struct DecodeState* state = FetchState(object);
    if (state != NULL) {
        if (state->prefsArgs != NULL) {
            // FreeArgs releases what ReadArgs allocated and still needs the RDArgs structure, so
            // the structure itself goes second.
            FreeArgs(state->prefsArgs);
            FreeDosObject(DOS_RDARGS, state->prefsArgs);
        }
        FreeVec(state);
    }
    return DoSuperMethodA(cl, object, msg);
}

static IPTR HandleSet(struct IClass* cl, Object* object, struct opSet* msg)
{
    // The tag's presence counts, whatever its value, as in LoadPicture.
    if (SuperVersion(cl) >= DITHER_AWARE_SUPER_VERSION && FindTagItem(PDTA_DitherQuality, msg->ops_AttrList) != NULL) {
        struct DecodeState* state = FetchState(object);
        if (state != NULL)
            state->appSetDither = 1;
    }
    return SetAndRefresh(cl, object, (Msg)msg);
}

static IPTR HandleUpdate(struct IClass* cl, Object* object, Msg msg)
{
    // Already inside a notification loop: the update goes no further.
    if (DoMethod(object, ICM_CHECKLOOP) != 0)
        return 0;
    return SetAndRefresh(cl, object, msg);
}

static IPTR HandleLayout(struct IClass* cl, Object* object, struct gpLayout* msg)
{
    // Only an initial layout with a known screen applies the policy, and it does so before the
    // superclass lays the picture out.
    if (SuperVersion(cl) >= DITHER_AWARE_SUPER_VERSION && msg->gpl_Initial != 0 && msg->gpl_GInfo != NULL &&
        msg->gpl_GInfo->gi_Screen != NULL) {
        struct DecodeState* state = FetchState(object);
        if (state != NULL)
            ApplyDitherPolicy(state, object, msg->gpl_GInfo->gi_Screen);
    }
    return DoSuperMethodA(cl, object, (Msg)msg);
}

IPTR SetAndRefresh(struct IClass* cl, Object* object, Msg msg)
{
    // Zero from the superclass means nothing visible changed, so no redraw follows.
    IPTR result = DoSuperMethodA(cl, object, msg);
    if (result == 0)
        return 0;
    // opSet and opUpdate keep their GadgetInfo in the same place.
    struct GadgetInfo* gInfo = ((struct opSet*)msg)->ops_GInfo;
    // Without a RastPort nothing can be drawn here; the nonzero result is passed on so the caller
    // still knows a refresh is due.
    struct RastPort* rastPort = ObtainGIRPort(gInfo);
    if (rastPort == NULL)
        return result;
    DoMethod(object, GM_RENDER, gInfo, rastPort, GREDRAW_UPDATE);
    ReleaseGIRPort(rastPort);
    // The redraw is done, so the caller is told that none is left to do.
    return 0;
}

IPTR ClassDispatcher(struct IClass* cl, Object* object, Msg msg)
{
    switch (msg->MethodID) {
    case OM_NEW:
        return HandleNew(cl, object, (struct opSet*)msg);
    case OM_DISPOSE:
        return HandleDispose(cl, object, msg);
    case OM_SET:
        return HandleSet(cl, object, (struct opSet*)msg);
    case OM_UPDATE:
        return HandleUpdate(cl, object, msg);
    case GM_LAYOUT:
        return HandleLayout(cl, object, (struct gpLayout*)msg);
    default:
        return DoSuperMethodA(cl, object, msg);
    }
}

static_assert(__builtin_offsetof(struct opSet, ops_GInfo) == __builtin_offsetof(struct opUpdate, opu_GInfo),
              "opSet and opUpdate");
