/*
 * Chooses the gdk-pixbuf error code for a failed load and fills in the GError. A refusal found in
 * the file's own facts decides first; the error number counts only when there is none.
 */
#include "pixbuf/errors.h"

#include "platform/dos.h"
#include "tools/messages.h"

namespace pixbuf {

GdkPixbufError CodeForRefusal(const tool::FileFacts& facts)
{
    if (!facts.refusalStatus)
        return GDK_PIXBUF_ERROR_CORRUPT_IMAGE;   // only its length is wrong
    switch (*facts.refusalStatus) {
    case PSD_REFUSED_SIGNATURE:
    case PSD_REFUSED_LARGE_DOCUMENT:
    case PSD_REFUSED_MODE:
    case PSD_REFUSED_DEPTH:
    case PSD_REFUSED_TOO_WIDE:
    case PSD_REFUSED_COMPRESSION:
    case PSD_REFUSED_COMPRESSION_DEPTH:
        return GDK_PIXBUF_ERROR_UNKNOWN_TYPE;
    case PSD_PARSE_NO_MEMORY:
    case PSD_REFUSED_TOO_LARGE:
        return GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY;
    default:
        return GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
    }
}

GdkPixbufError CodeForErrorNumber(const tool::FileFacts& facts, long errorNumber)
{
    if (!facts.refusal.empty())
        return CodeForRefusal(facts);
    switch (errorNumber) {
    case ERROR_NO_FREE_STORE:
        return GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY;
    case tool::kNotRecognised:
        return GDK_PIXBUF_ERROR_UNKNOWN_TYPE;
    case tool::kClassRefused:
        return GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
    }
    return GDK_PIXBUF_ERROR_FAILED;
}

void SetError(GError** error, GdkPixbufError code, const std::string& words)
{
    // The literal form takes the words as they are, so a percent sign in them is not read as a
    // format. With a null error nothing is set.
    g_set_error_literal(error, GDK_PIXBUF_ERROR, code, words.c_str());
}

}   // namespace pixbuf
