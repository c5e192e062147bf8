// gdk-pixbuf's incremental load (begin, increments of any size, stop): the
// bytes gather in an anonymous memory file, the size is announced from the
// header as soon as it has arrived, and the class loads the file at the stop,
// as it reads a whole file that can seek.
#ifndef PIXBUF_INCREMENTAL_H
#define PIXBUF_INCREMENTAL_H

#include <gdk-pixbuf/gdk-pixbuf-io.h>

namespace pixbuf {

gpointer BeginLoad(GdkPixbufModuleSizeFunc sizeFunc, GdkPixbufModulePreparedFunc preparedFunc,
                   GdkPixbufModuleUpdatedFunc updatedFunc, gpointer userData, GError** error);
gboolean LoadIncrement(gpointer context, const guchar* bytes, guint size, GError** error);
gboolean StopLoad(gpointer context, GError** error);

}   // namespace pixbuf

#endif
