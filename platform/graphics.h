// graphics: bitmaps and rast ports.
#ifndef PLATFORM_GRAPHICS_H
#define PLATFORM_GRAPHICS_H

#include "platform/exec.h"

// Describes drawing surfaces and the state used to draw on them, in the platform's own layout. A
// rast port points at the bitmap it draws into and carries pens, position and font beside it; the
// layer record embeds exec's semaphore and list by value. Intuition's Screen in turn holds one of
// each of these four records by value, so a change of size here, or in the exec records embedded
// here, moves the fields of Screen as well.
PLATFORM_PACK_BEGIN
struct BitMap {
    UWORD BytesPerRow;
    UWORD Rows;
    UBYTE Flags;
    UBYTE Depth;
    UWORD pad;
    // There are eight slots whatever Depth says. Depth is a byte and can hold more than 8, so a
    // loop over the planes has to stop at the eighth.
    APTR Planes[8];
};

struct RastPort {
    APTR Layer;
    // The member shares its type's name, so the struct keyword has to stay.
    struct BitMap* BitMap;
    UWORD* AreaPtrn;
    APTR TmpRas;
    APTR AreaInfo;
    APTR GelsInfo;
    UBYTE Mask;
    // The pens are signed bytes: pen 255 reads back as -1, so convert to UBYTE before comparing or
    // widening.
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
    UBYTE minterms[8];
    WORD PenWidth;
    WORD PenHeight;
    APTR Font;
    UBYTE AlgoStyle;
    UBYTE TxFlags;
    UWORD TxHeight;
    UWORD TxWidth;
    UWORD TxBaseline;
    WORD TxSpacing;
    APTR* RP_User;
    // The reserved arrays take 8 + 14 + 8 = 30 bytes, from offset 70 to the end at 100, and keep
    // the record's size right where a screen embeds it.
    ULONG longreserved[2];
    UWORD wordreserved[7];
    UBYTE reserved[8];
};

struct ViewPort {
    struct ViewPort* Next;
    APTR ColorMap;
    APTR DspIns;
    APTR SprIns;
    APTR ClrIns;
    APTR UCopIns;
    WORD DWidth;
    WORD DHeight;
    WORD DxOffset;
    WORD DyOffset;
    UWORD Modes;
    UBYTE SpritePriorities;
    UBYTE reserved;
    APTR RasInfo;
};

struct Layer_Info {
    APTR top_layer;
    APTR check_lp;
    APTR obs;
    APTR FreeClipRects;
    LONG PrivateReserve1;
    LONG PrivateReserve2;
    // The semaphore is held by value and takes 14 + 2 + 12 + 12 + 4 + 2 = 46 bytes, which puts
    // gs_Head at 24 + 46 = 70.
    struct SignalSemaphore Lock;
    struct MinList gs_Head;
    WORD PrivateReserve3;
    APTR PrivateReserve4;
    UWORD Flags;
    BYTE fatten_count;
    BYTE LockLayersCount;
    WORD PrivateReserve5;
    APTR BlankHook;
    APTR LayerInfo_extra;
};
PLATFORM_PACK_END

// GetBitMapAttr attributes
#define BMA_HEIGHT 0
#define BMA_DEPTH 4
#define BMA_WIDTH 8
#define BMA_FLAGS 12

#if PLATFORM_32BIT
// Where the platform has each field.
PLATFORM_AT(BitMap, BytesPerRow, 0);
PLATFORM_AT(BitMap, Rows, 2);
PLATFORM_AT(BitMap, Flags, 4);
PLATFORM_AT(BitMap, Depth, 5);
PLATFORM_AT(BitMap, pad, 6);
PLATFORM_AT(BitMap, Planes, 8);
PLATFORM_SIZE(BitMap, 40);
PLATFORM_AT(RastPort, Layer, 0);
PLATFORM_AT(RastPort, BitMap, 4);
PLATFORM_AT(RastPort, AreaPtrn, 8);
PLATFORM_AT(RastPort, TmpRas, 12);
PLATFORM_AT(RastPort, AreaInfo, 16);
PLATFORM_AT(RastPort, GelsInfo, 20);
PLATFORM_AT(RastPort, Mask, 24);
PLATFORM_AT(RastPort, FgPen, 25);
PLATFORM_AT(RastPort, BgPen, 26);
PLATFORM_AT(RastPort, AOlPen, 27);
PLATFORM_AT(RastPort, DrawMode, 28);
PLATFORM_AT(RastPort, AreaPtSz, 29);
PLATFORM_AT(RastPort, linpatcnt, 30);
PLATFORM_AT(RastPort, dummy, 31);
PLATFORM_AT(RastPort, Flags, 32);
PLATFORM_AT(RastPort, LinePtrn, 34);
PLATFORM_AT(RastPort, cp_x, 36);
PLATFORM_AT(RastPort, cp_y, 38);
PLATFORM_AT(RastPort, minterms, 40);
PLATFORM_AT(RastPort, PenWidth, 48);
PLATFORM_AT(RastPort, PenHeight, 50);
PLATFORM_AT(RastPort, Font, 52);
PLATFORM_AT(RastPort, AlgoStyle, 56);
PLATFORM_AT(RastPort, TxFlags, 57);
PLATFORM_AT(RastPort, TxHeight, 58);
PLATFORM_AT(RastPort, TxWidth, 60);
PLATFORM_AT(RastPort, TxBaseline, 62);
PLATFORM_AT(RastPort, TxSpacing, 64);
// 66 is not a multiple of four, so this pointer depends on 2-byte packing; natural alignment would
// move it to 68.
PLATFORM_AT(RastPort, RP_User, 66);
PLATFORM_AT(RastPort, longreserved, 70);
PLATFORM_AT(RastPort, wordreserved, 78);
PLATFORM_AT(RastPort, reserved, 92);
PLATFORM_SIZE(RastPort, 100);
PLATFORM_AT(ViewPort, Next, 0);
PLATFORM_AT(ViewPort, ColorMap, 4);
PLATFORM_AT(ViewPort, DspIns, 8);
PLATFORM_AT(ViewPort, SprIns, 12);
PLATFORM_AT(ViewPort, ClrIns, 16);
PLATFORM_AT(ViewPort, UCopIns, 20);
PLATFORM_AT(ViewPort, DWidth, 24);
PLATFORM_AT(ViewPort, DHeight, 26);
PLATFORM_AT(ViewPort, DxOffset, 28);
PLATFORM_AT(ViewPort, DyOffset, 30);
PLATFORM_AT(ViewPort, Modes, 32);
PLATFORM_AT(ViewPort, SpritePriorities, 34);
PLATFORM_AT(ViewPort, reserved, 35);
PLATFORM_AT(ViewPort, RasInfo, 36);
PLATFORM_SIZE(ViewPort, 40);
PLATFORM_AT(Layer_Info, top_layer, 0);
PLATFORM_AT(Layer_Info, check_lp, 4);
PLATFORM_AT(Layer_Info, obs, 8);
PLATFORM_AT(Layer_Info, FreeClipRects, 12);
PLATFORM_AT(Layer_Info, PrivateReserve1, 16);
PLATFORM_AT(Layer_Info, PrivateReserve2, 20);
PLATFORM_AT(Layer_Info, Lock, 24);
PLATFORM_AT(Layer_Info, gs_Head, 70);
PLATFORM_AT(Layer_Info, PrivateReserve3, 82);
PLATFORM_AT(Layer_Info, PrivateReserve4, 84);
PLATFORM_AT(Layer_Info, Flags, 88);
PLATFORM_AT(Layer_Info, fatten_count, 90);
PLATFORM_AT(Layer_Info, LockLayersCount, 91);
PLATFORM_AT(Layer_Info, PrivateReserve5, 92);
PLATFORM_AT(Layer_Info, BlankHook, 94);
PLATFORM_AT(Layer_Info, LayerInfo_extra, 98);
PLATFORM_SIZE(Layer_Info, 102);
#endif

#endif
