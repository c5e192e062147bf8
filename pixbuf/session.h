// The module's one stand-in platform: started on the first load of the
// process, on whichever thread makes it, and kept until the process ends.
#ifndef PIXBUF_SESSION_H
#define PIXBUF_SESSION_H

#include "harness/session.h"

#include <string>

namespace pixbuf {

// The running session, or null with why not in *why.
harness::Session* ModuleSession(std::string* why);

}   // namespace pixbuf

#endif
