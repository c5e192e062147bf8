// intuition: classes and objects, method messages, screens, gadget info.
#ifndef PLATFORM_INTUITION_H
#define PLATFORM_INTUITION_H

#include "platform/graphics.h"
#include "platform/utility.h"

// Sets out the records behind objects, classes and screens, and the messages that carry method
// calls. An object's address lies just past a hidden header; the header names the class, the class
// begins with its dispatcher hook, and a call hands that hook the object and a message whose first
// field is the method number. The dispatcher picks the matching message record from that number,
// and reaches its own data through INST_DATA. The records that live in memory are packed to the
// platform's layout, while the message records are not.
typedef char* ClassID;
typedef ULONG Object;   // objects are only ever handled by address

struct Window;
struct Requester;

PLATFORM_PACK_BEGIN

struct IClass {
    struct Hook cl_Dispatcher;   // first: the hook's address is the class's
    ULONG cl_Reserved;
    // DoSuperMethodA enters this class's dispatcher without testing the pointer, so it is for
    // classes that have a superclass.
    struct IClass* cl_Super;
    ClassID cl_ID;
    // Distance from the object's address to this class's own part of the instance. With an offset
    // of 24 and a size of 16, INST_DATA gives the object's address + 24, and the class owns bytes
    // 24 to 39.
    UWORD cl_InstOffset;
    UWORD cl_InstSize;
    IPTR cl_UserData;
    ULONG cl_SubclassCount;
    ULONG cl_ObjectCount;
    ULONG cl_Flags;
};

// The header that precedes every object in memory.
struct _Object {
    struct MinNode o_Node;
    // OCLASS steps back one header to read this. On a 32-bit build the header is 12 bytes, so for
    // an object at 0x1000 it starts at 0xFF4 and o_Class is at 0xFFC.
    struct IClass* o_Class;
};

struct Screen {
    struct Screen* NextScreen;
    struct Window* FirstWindow;
    WORD LeftEdge;
    WORD TopEdge;
    WORD Width;
    WORD Height;
    WORD MouseY;
    WORD MouseX;
    UWORD Flags;
    char* Title;
    char* DefaultTitle;
    BYTE BarHeight;
    BYTE BarVBorder;
    BYTE BarHBorder;
    BYTE MenuVBorder;
    BYTE MenuHBorder;
    BYTE WBorTop;
    BYTE WBorLeft;
    BYTE WBorRight;
    BYTE WBorBottom;
    // Nine single bytes from 30 to 38 come before this pointer, so packing leaves byte 39 unused
    // and puts it at 40.
    APTR Font;
    struct ViewPort ViewPort;
    struct RastPort RastPort;
    struct BitMap BitMap;
    struct Layer_Info LayerInfo;
    APTR FirstGadget;
    UBYTE DetailPen;
    UBYTE BlockPen;
    UWORD SaveColor0;
    APTR BarLayer;
    UBYTE* ExtData;
    UBYTE* UserData;
};

struct IBox {
    WORD Left;
    WORD Top;
    WORD Width;
    WORD Height;
};

struct GadgetInfo {
    struct Screen* gi_Screen;
    struct Window* gi_Window;
    struct Requester* gi_Requester;
    struct RastPort* gi_RastPort;
    APTR gi_Layer;
    struct IBox gi_Domain;
    UBYTE gi_Pens[2];
    APTR gi_DrInfo;
    ULONG gi_Reserved[6];
};

PLATFORM_PACK_END

#define OCLASS(o) ((((struct _Object*)(o)) - 1)->o_Class)
#define BASEOBJECT(o) ((Object*)(((struct _Object*)(o)) + 1))
#define _OBJECT(o) (((struct _Object*)(o)) - 1)
#define INST_DATA(cl, o) ((APTR)(((UBYTE*)(o)) + (cl)->cl_InstOffset))

// Method messages keep the machine's natural alignment: a message built as an
// array of pointer-sized words (DoMethod) must line up with these records.
// On the 32-bit target that is the platform's own layout.
typedef struct _Msg {
    ULONG MethodID;
} * Msg;

// DoMethod(obj, OM_SET, tags, info) builds words at 0, 4 and 8 on the 32-bit target, which are
// exactly these three fields.
struct opSet {
    ULONG MethodID;
    struct TagItem* ops_AttrList;
    struct GadgetInfo* ops_GInfo;
};

// The first three fields match opSet, so code that handles OM_SET can read the attributes of an
// OM_UPDATE through the same record.
struct opUpdate {
    ULONG MethodID;
    struct TagItem* opu_AttrList;
    struct GadgetInfo* opu_GInfo;
    ULONG opu_Flags;
};

struct opGet {
    ULONG MethodID;
    ULONG opg_AttrID;
    // The answer is written through this pointer as a full IPTR, so it must point at a variable of
    // that width, even for a small value or a flag.
    IPTR* opg_Storage;
};

struct opMember {
    ULONG MethodID;
    Object* opam_Object;
};

struct gpLayout {
    ULONG MethodID;
    struct GadgetInfo* gpl_GInfo;
    ULONG gpl_Initial;
};

struct gpRender {
    ULONG MethodID;
    struct GadgetInfo* gpr_GInfo;
    struct RastPort* gpr_RPort;
    LONG gpr_Redraw;
};

// Methods
#define OM_NEW 0x101
// A class releases its own resources before it passes this to its superclass, because the object's
// memory is gone once the root class has handled it.
#define OM_DISPOSE 0x102
#define OM_SET 0x103
#define OM_GET 0x104
#define OM_ADDTAIL 0x105
#define OM_REMOVE 0x106
#define OM_NOTIFY 0x107
#define OM_UPDATE 0x108
#define OM_ADDMEMBER 0x109
#define OM_REMMEMBER 0x10A

// Gadget methods count from 0, so a MethodID of zero is a real method and can't stand for none.
#define GM_HITTEST 0
#define GM_RENDER 1
#define GM_GOACTIVE 2
#define GM_HANDLEINPUT 3
#define GM_GOINACTIVE 4
#define GM_HELPTEST 5
#define GM_LAYOUT 6

#define ICM_SETLOOP 0x402
#define ICM_CLEARLOOP 0x403
#define ICM_CHECKLOOP 0x404

// GM_RENDER redraw modes
#define GREDRAW_UPDATE 2
#define GREDRAW_REDRAW 1
#define GREDRAW_TOGGLE 0

// Screen tags
#define SA_Dummy (TAG_USER + 32)
#define SA_Left (SA_Dummy + 1)
#define SA_Top (SA_Dummy + 2)
#define SA_Width (SA_Dummy + 3)
#define SA_Height (SA_Dummy + 4)
#define SA_Depth (SA_Dummy + 5)

struct NewScreen;

#if PLATFORM_32BIT
// Where the platform has each field.
PLATFORM_AT(IClass, cl_Dispatcher, 0);
PLATFORM_AT(IClass, cl_Reserved, 20);
PLATFORM_AT(IClass, cl_Super, 24);
PLATFORM_AT(IClass, cl_ID, 28);
PLATFORM_AT(IClass, cl_InstOffset, 32);
PLATFORM_AT(IClass, cl_InstSize, 34);
PLATFORM_AT(IClass, cl_UserData, 36);
PLATFORM_AT(IClass, cl_SubclassCount, 40);
PLATFORM_AT(IClass, cl_ObjectCount, 44);
PLATFORM_AT(IClass, cl_Flags, 48);
PLATFORM_SIZE(IClass, 52);
PLATFORM_AT(_Object, o_Node, 0);
PLATFORM_AT(_Object, o_Class, 8);
PLATFORM_SIZE(_Object, 12);
PLATFORM_AT(Screen, NextScreen, 0);
PLATFORM_AT(Screen, FirstWindow, 4);
PLATFORM_AT(Screen, LeftEdge, 8);
PLATFORM_AT(Screen, TopEdge, 10);
PLATFORM_AT(Screen, Width, 12);
PLATFORM_AT(Screen, Height, 14);
PLATFORM_AT(Screen, MouseY, 16);
PLATFORM_AT(Screen, MouseX, 18);
PLATFORM_AT(Screen, Flags, 20);
PLATFORM_AT(Screen, Title, 22);
PLATFORM_AT(Screen, DefaultTitle, 26);
PLATFORM_AT(Screen, BarHeight, 30);
PLATFORM_AT(Screen, BarVBorder, 31);
PLATFORM_AT(Screen, BarHBorder, 32);
PLATFORM_AT(Screen, MenuVBorder, 33);
PLATFORM_AT(Screen, MenuHBorder, 34);
PLATFORM_AT(Screen, WBorTop, 35);
PLATFORM_AT(Screen, WBorLeft, 36);
PLATFORM_AT(Screen, WBorRight, 37);
PLATFORM_AT(Screen, WBorBottom, 38);
PLATFORM_AT(Screen, Font, 40);
PLATFORM_AT(Screen, ViewPort, 44);
PLATFORM_AT(Screen, RastPort, 84);
PLATFORM_AT(Screen, BitMap, 184);
PLATFORM_AT(Screen, LayerInfo, 224);
// The layer record ahead of it ends at 224 + 102 = 326, so the size of Layer_Info fixes the
// offsets from here on.
PLATFORM_AT(Screen, FirstGadget, 326);
PLATFORM_AT(Screen, DetailPen, 330);
PLATFORM_AT(Screen, BlockPen, 331);
PLATFORM_AT(Screen, SaveColor0, 332);
PLATFORM_AT(Screen, BarLayer, 334);
PLATFORM_AT(Screen, ExtData, 338);
PLATFORM_AT(Screen, UserData, 342);
PLATFORM_SIZE(Screen, 346);
PLATFORM_AT(IBox, Left, 0);
PLATFORM_AT(IBox, Top, 2);
PLATFORM_AT(IBox, Width, 4);
PLATFORM_AT(IBox, Height, 6);
PLATFORM_SIZE(IBox, 8);
PLATFORM_AT(GadgetInfo, gi_Screen, 0);
PLATFORM_AT(GadgetInfo, gi_Window, 4);
PLATFORM_AT(GadgetInfo, gi_Requester, 8);
PLATFORM_AT(GadgetInfo, gi_RastPort, 12);
PLATFORM_AT(GadgetInfo, gi_Layer, 16);
PLATFORM_AT(GadgetInfo, gi_Domain, 20);
PLATFORM_AT(GadgetInfo, gi_Pens, 28);
PLATFORM_AT(GadgetInfo, gi_DrInfo, 30);
PLATFORM_AT(GadgetInfo, gi_Reserved, 34);
PLATFORM_SIZE(GadgetInfo, 58);
PLATFORM_AT(_Msg, MethodID, 0);
PLATFORM_SIZE(_Msg, 4);
PLATFORM_AT(opSet, MethodID, 0);
PLATFORM_AT(opSet, ops_AttrList, 4);
PLATFORM_AT(opSet, ops_GInfo, 8);
PLATFORM_SIZE(opSet, 12);
PLATFORM_AT(opUpdate, MethodID, 0);
PLATFORM_AT(opUpdate, opu_AttrList, 4);
PLATFORM_AT(opUpdate, opu_GInfo, 8);
PLATFORM_AT(opUpdate, opu_Flags, 12);
PLATFORM_SIZE(opUpdate, 16);
PLATFORM_AT(opGet, MethodID, 0);
PLATFORM_AT(opGet, opg_AttrID, 4);
PLATFORM_AT(opGet, opg_Storage, 8);
PLATFORM_SIZE(opGet, 12);
PLATFORM_AT(opMember, MethodID, 0);
PLATFORM_AT(opMember, opam_Object, 4);
PLATFORM_SIZE(opMember, 8);
PLATFORM_AT(gpLayout, MethodID, 0);
PLATFORM_AT(gpLayout, gpl_GInfo, 4);
PLATFORM_AT(gpLayout, gpl_Initial, 8);
PLATFORM_SIZE(gpLayout, 12);
PLATFORM_AT(gpRender, MethodID, 0);
PLATFORM_AT(gpRender, gpr_GInfo, 4);
PLATFORM_AT(gpRender, gpr_RPort, 8);
PLATFORM_AT(gpRender, gpr_Redraw, 12);
PLATFORM_SIZE(gpRender, 16);
#endif

#endif
