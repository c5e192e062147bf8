// intuition: classes and objects, method messages, screens, gadget info.
#ifndef PLATFORM_INTUITION_H
#define PLATFORM_INTUITION_H

#include "platform/graphics.h"
#include "platform/utility.h"

typedef char* ClassID;
typedef ULONG Object;   // objects are only ever handled by address

struct Window;
struct Requester;

PLATFORM_PACK_BEGIN

struct IClass {
    struct Hook cl_Dispatcher;   // first: the hook's address is the class's
    ULONG cl_Reserved;
    struct IClass* cl_Super;
    ClassID cl_ID;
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
    struct RastPort RastPort;
    struct BitMap BitMap;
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
} *Msg;

struct opSet {
    ULONG MethodID;
    struct TagItem* ops_AttrList;
    struct GadgetInfo* ops_GInfo;
};

struct opUpdate {
    ULONG MethodID;
    struct TagItem* opu_AttrList;
    struct GadgetInfo* opu_GInfo;
    ULONG opu_Flags;
};

struct opGet {
    ULONG MethodID;
    ULONG opg_AttrID;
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
#define OM_DISPOSE 0x102
#define OM_SET 0x103
#define OM_GET 0x104
#define OM_ADDTAIL 0x105
#define OM_REMOVE 0x106
#define OM_NOTIFY 0x107
#define OM_UPDATE 0x108
#define OM_ADDMEMBER 0x109
#define OM_REMMEMBER 0x10A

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

#endif
