// How a load that did not give a picture reaches gdk-pixbuf's callers: a
// GError of GDK_PIXBUF_ERROR with the code they act on, in the command's
// words.
#ifndef PIXBUF_ERRORS_H
#define PIXBUF_ERRORS_H

#include "tools/psd_file.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <string>

namespace pixbuf {

// A kind the class refuses is an unknown type, what runs short of memory
// (or past the pixel limit) is out of memory, everything else damage.
GdkPixbufError CodeForRefusal(const tool::FileFacts& facts);
// A failed NewDTObjectA, from its secondary error.
GdkPixbufError CodeForErrorNumber(const tool::FileFacts& facts, long errorNumber);

void SetError(GError** error, GdkPixbufError code, const std::string& words);

}   // namespace pixbuf

#endif
