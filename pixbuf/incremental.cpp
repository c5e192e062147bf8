/*
 * Collects a picture's bytes in a memory file and decodes them only when the load stops.
 * LoadIncrement appends to the context that BeginLoad made and, once the header is in, checks the
 * facts and reports the size; StopLoad decodes the file, hands out the picture and frees the
 * context. The first failure stays in the context, so later increments and the stop repeat it
 * without touching the file.
 */
#include "pixbuf/incremental.h"

#include "pixbuf/errors.h"
#include "pixbuf/load.h"
#include "pixbuf/memory_file.h"

#include <memory>

namespace pixbuf {

namespace {

struct Incremental {
    GdkPixbufModuleSizeFunc sizeFunc = nullptr;
    GdkPixbufModulePreparedFunc preparedFunc = nullptr;
    GdkPixbufModuleUpdatedFunc updatedFunc = nullptr;
    gpointer userData = nullptr;

    MemoryFile file;
    bool announced = false;   // the size went to sizeFunc
    bool sizeOnly = false;    // sizeFunc asked for no picture: the rest is dropped
    // The first failure, given again at the stop.
    GdkPixbufError failure = GDK_PIXBUF_ERROR_FAILED;
    std::string failureWords;
};

// An empty failureWords means that nothing has failed yet, so the words given here must not be
// empty. Once set, they and their code win over whatever a later call passes.
bool Fail(Incremental& load, GError** error, GdkPixbufError code, const std::string& words)
{
    if (load.failureWords.empty()) {
        load.failure = code;
        load.failureWords = words;
    }
    SetError(error, load.failure, load.failureWords);
    return false;
}

// Takes over failure and frees it once its words are copied into the context.
bool FailFrom(Incremental& load, GError** error, GError* failure)
{
    Fail(load, error, GdkPixbufError(failure->code), failure->message);
    g_error_free(failure);
    return false;
}

// The header is there: the class's refusals and the limit are known, and the
// caller learns the size before anything is decoded.
bool Announce(Incremental& load, GError** error)
{
    GError* failure = nullptr;
    const tool::FileFacts facts = tool::ReadFileFacts(load.file.path(), tool::FactsReach::Header);
    if (!CheckFacts(facts, &failure))
        return FailFrom(load, error, failure);
    load.announced = true;
    int width = int(facts.width), height = int(facts.height);
    if (load.sizeFunc != nullptr)
        load.sizeFunc(&width, &height, load.userData);
    // The callback may change both numbers, but only zero or less has an effect; another positive
    // size is not applied to the picture.
    if (width <= 0 || height <= 0) {
        load.sizeOnly = true;
        load.file.Drop();
    }
    return true;
}

}   // namespace

gpointer BeginLoad(GdkPixbufModuleSizeFunc sizeFunc, GdkPixbufModulePreparedFunc preparedFunc,
                   GdkPixbufModuleUpdatedFunc updatedFunc, gpointer userData, GError** error)
{
    auto load = std::make_unique<Incremental>();
    load->sizeFunc = sizeFunc;
    load->preparedFunc = preparedFunc;
    load->updatedFunc = updatedFunc;
    load->userData = userData;
    if (std::string why = load->file.Open(); !why.empty()) {
        SetError(error, GDK_PIXBUF_ERROR_FAILED, why);
        return nullptr;
    }
    return load.release();
}

gboolean LoadIncrement(gpointer context, const guchar* bytes, guint size, GError** error)
{
    Incremental& load = *static_cast<Incremental*>(context);
    if (!load.failureWords.empty())
        return Fail(load, error, load.failure, load.failureWords);
    if (load.sizeOnly)
        return TRUE;
    if (std::string why = load.file.Append(bytes, size); !why.empty())
        return Fail(load, error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, why);
    // Increments can be a single byte, so the total held decides, not this one's size. The flush
    // comes first because the facts are read through the file's path.
    if (!load.announced && load.file.size() >= PSD_HEADER_SIZE) {
        if (std::string why = load.file.Flush(); !why.empty())
            return Fail(load, error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, why);
        return Announce(load, error);
    }
    return TRUE;
}

gboolean StopLoad(gpointer context, GError** error)
{
    // Takes back the ownership that BeginLoad released: every return below frees the context.
    std::unique_ptr<Incremental> owned(static_cast<Incremental*>(context));
    Incremental& load = *owned;
    if (!load.failureWords.empty())
        return Fail(load, error, load.failure, load.failureWords);
    if (load.sizeOnly)
        return TRUE;
    if (std::string why = load.file.Flush(); !why.empty())
        return Fail(load, error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, why);
    // A file shorter than its header is told so in the facts' words.
    const tool::FileFacts facts = tool::ReadFileFacts(load.file.path());
    GError* failure = nullptr;
    if (!CheckFacts(facts, &failure))
        return FailFrom(load, error, failure);
    Loaded loaded = LoadPath(load.file.path(), facts, &failure);
    // The bytes are the class's no longer; a picture shown in place keeps
    // the file open, not its memory.
    load.file.Drop();
    if (loaded.pixbuf == nullptr)
        return FailFrom(load, error, failure);
    if (load.preparedFunc != nullptr)
        load.preparedFunc(loaded.pixbuf, nullptr, load.userData);
    // With 40 of 100 rows delivered, the update covers rows 0 to 39 and the stop still fails
    // below, so the caller gets the partial picture and the error.
    if (load.updatedFunc != nullptr && loaded.rowsDelivered > 0)
        load.updatedFunc(loaded.pixbuf, 0, 0, gdk_pixbuf_get_width(loaded.pixbuf), int(loaded.rowsDelivered),
                         load.userData);
    // Drops this function's own reference; a callback that keeps the picture must have taken one.
    g_object_unref(loaded.pixbuf);
    if (!loaded.Whole())
        return Fail(load, error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, EndsEarly(loaded));
    return TRUE;
}

}   // namespace pixbuf
