#include "pixbuf/load.h"

#include "pixbuf/errors.h"
#include "pixbuf/session.h"
#include "platform/datatypes.h"
#include "tools/picture.h"
#include "tools/messages.h"
#include "tools/options.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace pixbuf {

namespace {

// The object whose picture a pixbuf shows in place, disposed of with it.
struct HeldObject {
    harness::Session* session;
    Object* object;
};

void ReleaseObject(guchar*, gpointer data)
{
    auto* held = static_cast<HeldObject*>(data);
    held->session->Dispose(held->object);
    delete held;
}

// An RGB picture that arrived whole is the pixbuf's memory as it is: the
// picture is not held twice.
bool ShownInPlace(const tool::Picture& picture)
{
    return picture.format == tool::PixelFormat::Rgb && picture.storedWidth == picture.width &&
        picture.storedRows == picture.height && picture.rowsDelivered == picture.height &&
        picture.stride == picture.RowBytes();
}

void ReleaseBlock(guchar* pixels, gpointer)
{
    host::UnmapLargeBlock(pixels);
}

// A large picture's memory as the superclass's comes, with its pages faulted
// in beside the conversion rather than one by one under it; small ones, and
// any the system refuses, gdk-pixbuf's own.
GdkPixbuf* NewRgbPixbuf(unsigned width, unsigned height)
{
    const std::size_t stride = std::size_t(width) * 3, bytes = stride * height;
    if (host::LargeBlocksInUse() && bytes >= host::kLargeBlockMin) {
        if (void* block = host::MapLargeBlock(bytes)) {
            GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(static_cast<guchar*>(block), GDK_COLORSPACE_RGB, FALSE, 8,
                                                         int(width), int(height), int(stride), ReleaseBlock, nullptr);
            if (pixbuf != nullptr)
                return pixbuf;
            host::UnmapLargeBlock(block);
        }
    }
    return gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, int(width), int(height));
}

// Palette and grey pictures become RGB, as the command's PNG shows them; the
// rows that never arrived stay black.
GdkPixbuf* ConvertedPixbuf(const tool::Picture& picture)
{
    GdkPixbuf* pixbuf = NewRgbPixbuf(picture.width, picture.height);
    if (pixbuf == nullptr)
        return nullptr;
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    const std::size_t stride = std::size_t(gdk_pixbuf_get_rowstride(pixbuf));
    std::vector<std::uint8_t> scratch;
    for (unsigned y = 0; y < picture.height; ++y) {
        guchar* out = pixels + y * stride;
        if (y < picture.rowsDelivered)
            tool::RowToRgb(picture, picture.Row(y, scratch), out);
        else
            std::memset(out, 0, std::size_t(picture.width) * 3);
    }
    return pixbuf;
}

void SetOption(GdkPixbuf* pixbuf, const char* key, const std::string& value)
{
    gdk_pixbuf_set_option(pixbuf, key, value.c_str());
}

// What the file says beside its pixels, under the keys other loaders use
// where gdk-pixbuf has one (x-dpi, y-dpi).
void SetOptions(GdkPixbuf* pixbuf, const tool::Picture& picture, const tool::FileFacts& facts)
{
    if (facts.resolution) {
        SetOption(pixbuf, "x-dpi", std::to_string(std::lround(facts.resolution->horizontal)));
        SetOption(pixbuf, "y-dpi", std::to_string(std::lround(facts.resolution->vertical)));
    }
    if (picture.format == tool::PixelFormat::Lut8 && picture.transparent) {
        SetOption(pixbuf, "transparent-index", std::to_string(*picture.transparent));
        if (*picture.transparent < picture.palette.size()) {
            const tool::Rgb& c = picture.palette[*picture.transparent];
            char colour[8];
            std::snprintf(colour, sizeof colour, "#%02x%02x%02x", c.red, c.green, c.blue);
            SetOption(pixbuf, "transparent-color", colour);
        }
    }
}

}   // namespace

std::uint64_t PixelLimit()
{
    return tool::kDefaultPixelLimit;
}

bool CheckFacts(const tool::FileFacts& facts, GError** error)
{
    if (!facts.opened) {
        SetError(error, GDK_PIXBUF_ERROR_FAILED, facts.systemError);
        return false;
    }
    if (!facts.refusal.empty()) {
        SetError(error, CodeForRefusal(facts), facts.refusal);
        return false;
    }
    if (facts.Pixels() > PixelLimit()) {
        SetError(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                 "the picture has " + std::to_string(facts.Pixels()) + " pixels (" + std::to_string(facts.width) +
                     " x " + std::to_string(facts.height) + "), more than the limit of " +
                     std::to_string(PixelLimit()));
        return false;
    }
    return true;
}

std::string EndsEarly(const Loaded& loaded)
{
    return "the file ends early: " + std::to_string(loaded.rowsDelivered) + " of " + std::to_string(loaded.height) +
        " rows";
}

Loaded LoadPath(const std::string& path, const tool::FileFacts& facts, GError** error)
{
    Loaded loaded;
    std::string why;
    harness::Session* session = ModuleSession(&why);
    if (session == nullptr) {
        SetError(error, GDK_PIXBUF_ERROR_FAILED, "the stand-in platform did not start: " + why);
        return loaded;
    }
    const struct TagItem tags[] = {{DTA_SourceType, DTST_FILE}, {TAG_DONE, 0}};
    Object* object = session->NewObject(path, tags);
    if (object == nullptr) {
        const long number = session->IoErr();
        // The superclass refuses a picture it cannot hold when it is declared.
        const std::string words = number == ERROR_NO_FREE_STORE && facts.refusal.empty()
            ? "not enough memory for a picture of " + std::to_string(facts.width) + " x " +
                std::to_string(facts.height)
            : tool::LoadFailureWords(facts, number);
        SetError(error, CodeForErrorNumber(facts, number), words + tool::ErrorSuffix(number));
        return loaded;
    }
    const host::PictureRecord* record = host::GetPictureRecord(object);
    if (record == nullptr) {
        session->Dispose(object);
        SetError(error, GDK_PIXBUF_ERROR_UNKNOWN_TYPE, tool::DescribeError(DTERROR_UNKNOWN_DATATYPE));
        return loaded;
    }
    const tool::Picture picture = tool::ViewPicture(*record);
    loaded.rowsDelivered = picture.rowsDelivered;
    loaded.height = picture.height;
    if (ShownInPlace(picture)) {
        loaded.pixbuf = gdk_pixbuf_new_from_data(const_cast<guchar*>(picture.pixels), GDK_COLORSPACE_RGB, FALSE, 8,
                                                 int(picture.width), int(picture.height), int(picture.stride),
                                                 ReleaseObject, new HeldObject{session, object});
    } else {
        // The picture's palette is the view's own copy.
        loaded.pixbuf = ConvertedPixbuf(picture);
        session->Dispose(object);
    }
    if (loaded.pixbuf == nullptr) {
        SetError(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, tool::DescribeError(ERROR_NO_FREE_STORE));
        return loaded;
    }
    SetOptions(loaded.pixbuf, picture, facts);
    return loaded;
}

}   // namespace pixbuf
