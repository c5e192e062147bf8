// Between datatypes and picture.datatype: who closes a new object's file
// handle. The superclass owns it from the moment its OM_NEW succeeded and
// closes it at OM_DISPOSE, also when a subclass disposes of the object again
// inside OM_NEW; datatypes closes it only when no superclass object took it.
#ifndef HOST_PICTURE_HANDLE_CLAIM_H
#define HOST_PICTURE_HANDLE_CLAIM_H

#include "platform/types.h"

namespace host::detail {

struct HandleClaim {
    BPTR handle = 0;
    bool taken = false;
};

// Watches the current task's object creations for the claim's handle until
// the claim is ended (nullptr). One claim a task at a time.
void BeginHandleClaim(HandleClaim* claim);
void EndHandleClaim();

}   // namespace host::detail

#endif
