// graphics.library: what a picture class asks of a bitmap.
#include "host/starters.h"
#include "host/utility/host_library.h"

#include <type_traits>

namespace host::graphics {

// Answers size, depth and flag queries about a bitmap and offers them as a library. One vector
// list yields the declarations, the type checks and the numbered entries from which the start
// routine builds the base that the stop routine frees.
#define HOST_GRAPHICS_DECLARE(name, n, ret, params) ret Graphics##name PLATFORM_ADD_BASE params;
GRAPHICS_VECTORS(HOST_GRAPHICS_DECLARE)
#undef HOST_GRAPHICS_DECLARE

#define HOST_GRAPHICS_CHECK(name, n, ret, params) \
    static_assert(std::is_same_v<decltype(Graphics##name), FN_##name>, #name);
GRAPHICS_VECTORS(HOST_GRAPHICS_CHECK)
#undef HOST_GRAPHICS_CHECK

// Bitmaps of up to 8 bits are planar (BytesPerRow covers one plane); deeper
// ones are chunky, BytesPerRow covering whole pixels.
ULONG GraphicsGetBitMapAttr(struct Library*, const struct BitMap* bm, ULONG attrnum)
{
    if (bm == nullptr)
        return 0;
    switch (attrnum) {
    case BMA_DEPTH:
        return bm->Depth;
    case BMA_HEIGHT:
        return bm->Rows;
    case BMA_WIDTH:
        // A plane holds one bit a pixel, so 40 bytes a row give 320; padding in the row counts as
        // width.
        if (bm->Depth <= 8)
            return static_cast<ULONG>(bm->BytesPerRow) * 8;
        // Depth rounds up to whole bytes: 15 gives 22 / 8 = 2, so 1280 bytes a row are 640 pixels.
        return bm->BytesPerRow / ((bm->Depth + 7u) / 8u);
    case BMA_FLAGS:
        return bm->Flags;
    default:
        return 0;
    }
}

namespace {

struct Library* graphicsBase = nullptr;

void StartGraphics(const BootOptions&)
{
    using detail::Vector;
#define HOST_GRAPHICS_VECTOR(name, n, ret, params) {n, Vector(&Graphics##name)},
    graphicsBase = detail::MakeHostLibrary("graphics.library", 50, "graphics 50.0 (stand-in)\r\n",
                                           {GRAPHICS_VECTORS(HOST_GRAPHICS_VECTOR)}, sizeof(struct Library));
#undef HOST_GRAPHICS_VECTOR
}

void StopGraphics()
{
    detail::FreeHostLibrary(graphicsBase);
    // Leaves no pointer to the freed base behind.
    graphicsBase = nullptr;
}

}   // namespace

const detail::LibraryStarter kStarter{"graphics.library", &StartGraphics, &StopGraphics};
}   // namespace host::graphics
