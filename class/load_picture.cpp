// The load of a new object: attach its DecodeState, apply the user's
// preferences, and decode the file into the superclass.
#include "class/class.h"

#include "decode/decode.h"
#include "platform/platform.h"
#include "prefs/prefs.h"
#include "stream/packet_stream.h"

BOOL LoadPicture(struct ClassLibBase* base, Object* object, struct TagItem* attrs)
{
    LONG error = ERROR_NO_FREE_STORE;

    if ((ULONG)GetTagData(DTA_SourceType, DTST_FILE, attrs) != DTST_FILE) {
        error = ERROR_OBJECT_WRONG_TYPE;
    } else {
        struct DecodeState* state = (struct DecodeState*)AllocVec(sizeof(struct DecodeState), MEMF_PUBLIC | MEMF_CLEAR);
        if (state != NULL) {
            state->object = object;
            state->objClass = base->dtClass;
            state->superVersion = base->superClassBase->lib_Version;
            state->libBase = base;

            // Attached before anything can fail: from here on the object's
            // OM_DISPOSE frees the state, and the dither policy below finds
            // it through DTA_UserData.
            struct TagItem attach[] = {
                {DTA_UserData, (IPTR)state},
                {TAG_DONE, 0},
            };
            SetDTAttrsA(object, NULL, NULL, attach);

            if (state->superVersion >= DITHER_AWARE_SUPER_VERSION) {
                ReadPrefs(state);
                if (FindTagItem(PDTA_DitherQuality, attrs) != NULL)
                    state->appSetDither = 1;
                struct Screen* screen = (struct Screen*)GetTagData(PDTA_Screen, 0, attrs);
                if (screen != NULL && GetTagData(PDTA_Remap, TRUE, attrs) != 0)
                    ApplyDitherPolicy(state, object, screen);
            }

            BPTR handle = 0;
            struct TagItem fetch[] = {
                {PDTA_BitMapHeader, (IPTR)&state->bmhd},
                {DTA_Handle, (IPTR)&handle},
                {DTA_Name, (IPTR)&state->name},
                {TAG_DONE, 0},
            };
            GetDTAttrsA(object, fetch);

            state->stream = PacketStreamOpen(handle, LOAD_STREAM_SIZE);
            if (state->stream != NULL) {
                error = DecodePicture(state);
                PacketStreamClose(state->stream);
                state->stream = NULL;
            }
        }
    }

    if (error == 0)
        return TRUE;
    if (error > 0)
        SetIoErr(error);
    return FALSE;
}
