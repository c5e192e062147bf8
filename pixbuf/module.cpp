// The module's two entry points and gdk-pixbuf's whole-file load. The format
// it registers is "psd": a file that starts with "8BPS" and version 1, read
// only, safe to load on several threads at once.
#include "pixbuf/errors.h"
#include "pixbuf/incremental.h"
#include "pixbuf/load.h"

#include <cstdio>
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#include <new>
#include <sys/stat.h>

namespace pixbuf {

namespace {

// The file gdk-pixbuf opened, by a name the class can open again. A stream
// that is no plain file (a pipe) cannot be read from its start again, and
// gdk-pixbuf has read its start to pick the loader.
GdkPixbuf* LoadWhole(FILE* stream, GError** error)
{
    struct stat info;
    const int fd = fileno(stream);
    if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        SetError(error, GDK_PIXBUF_ERROR_FAILED, "not a plain file: the class reads files it can seek in");
        return nullptr;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const tool::FileFacts facts = tool::ReadFileFacts(path);
    if (!CheckFacts(facts, error))
        return nullptr;
    Loaded loaded = LoadPath(path, facts, error);
    if (loaded.pixbuf != nullptr && !loaded.Whole()) {
        // A whole-file load has no rows to show of a picture that ended early.
        g_object_unref(loaded.pixbuf);
        SetError(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, EndsEarly(loaded));
        return nullptr;
    }
    return loaded.pixbuf;
}

// Nothing thrown may reach gdk-pixbuf's C callers. The words are set as they
// stand, without a C++ allocation, which could throw again here.
template <typename Result, typename Call>
Result Guarded(GError** error, Result failed, Call call)
{
    GdkPixbufError code = GDK_PIXBUF_ERROR_FAILED;
    const char* words = "the load failed";
    try {
        return call();
    } catch (const std::bad_alloc&) {
        code = GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY;
        words = "out of memory";
    } catch (...) {
        // any other kind: the failure as it was set out above
    }
    if (error != nullptr && *error == nullptr)
        g_set_error_literal(error, GDK_PIXBUF_ERROR, code, words);
    return failed;
}

GdkPixbuf* Load(FILE* stream, GError** error)
{
    return Guarded<GdkPixbuf*>(error, nullptr, [&] { return LoadWhole(stream, error); });
}

gpointer Begin(GdkPixbufModuleSizeFunc sizeFunc, GdkPixbufModulePreparedFunc preparedFunc,
               GdkPixbufModuleUpdatedFunc updatedFunc, gpointer userData, GError** error)
{
    return Guarded<gpointer>(error, nullptr,
                             [&] { return BeginLoad(sizeFunc, preparedFunc, updatedFunc, userData, error); });
}

gboolean Increment(gpointer context, const guchar* bytes, guint size, GError** error)
{
    return Guarded<gboolean>(error, FALSE, [&] { return LoadIncrement(context, bytes, size, error); });
}

gboolean Stop(gpointer context, GError** error)
{
    return Guarded<gboolean>(error, FALSE, [&] { return StopLoad(context, error); });
}

// "8BPS", then the version word 1: its high byte zero ('z'), its low byte 1.
GdkPixbufModulePattern kSignature[] = {
    {const_cast<char*>("8BPS \x01"), const_cast<char*>("    z "), 100},
    {nullptr, nullptr, 0},
};
const char* kMimeTypes[] = {
    "image/vnd.adobe.photoshop",
    "image/psd",
    "image/x-psd",
    "image/photoshop",
    "image/x-photoshop",
    "application/photoshop",
    "application/x-photoshop",
    nullptr,
};
const char* kExtensions[] = {"psd", nullptr};

}   // namespace

}   // namespace pixbuf

extern "C" {

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module)
{
    module->load = pixbuf::Load;
    module->begin_load = pixbuf::Begin;
    module->load_increment = pixbuf::Increment;
    module->stop_load = pixbuf::Stop;
}

G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info)
{
    info->name = const_cast<gchar*>("psd");
    info->signature = pixbuf::kSignature;
    info->description = const_cast<gchar*>("Photoshop document (Tolvane)");
    info->mime_types = const_cast<gchar**>(pixbuf::kMimeTypes);
    info->extensions = const_cast<gchar**>(pixbuf::kExtensions);
    info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;
    info->license = const_cast<gchar*>("MIT");
}
}
