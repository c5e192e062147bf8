// graphics: bitmaps and rast ports.
#ifndef PLATFORM_GRAPHICS_H
#define PLATFORM_GRAPHICS_H

#include "platform/exec.h"

PLATFORM_PACK_BEGIN
struct BitMap {
    UWORD BytesPerRow;
    UWORD Rows;
    UBYTE Flags;
    UBYTE Depth;
    UWORD pad;
    APTR Planes[8];
};

struct RastPort {
    APTR Layer;
    struct BitMap* BitMap;
    UWORD* AreaPtrn;
    APTR TmpRas;
    APTR AreaInfo;
    APTR GelsInfo;
    UBYTE Mask;
    BYTE FgPen;
    BYTE BgPen;
    BYTE AOlPen;
    BYTE DrawMode;
    BYTE AreaPtSz;
    BYTE linpatcnt;
    BYTE dummy;
    UWORD Flags;
    UWORD LinePtrn;
    WORD cp_x;
    WORD cp_y;
};
PLATFORM_PACK_END

// GetBitMapAttr attributes
#define BMA_HEIGHT 0
#define BMA_DEPTH 4
#define BMA_WIDTH 8
#define BMA_FLAGS 12

#endif
