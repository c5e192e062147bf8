// The class Tolvane.datatype: its dispatcher and the load of a new object.
#ifndef CLASS_CLASS_H
#define CLASS_CLASS_H

#include "class/class_lib_base.h"

// The first picture.datatype that takes a dither quality: from this version
// on the class reads the preferences and applies the dither override.
#define DITHER_AWARE_SUPER_VERSION 44

// The stream of a load, both buffers together: the handler fills one half
// while the decoder reads the other.
#define LOAD_STREAM_SIZE 0x20000

// TRUE when the picture was loaded; on FALSE the task's secondary error holds
// the reason.
BOOL LoadPicture(struct ClassLibBase* base, Object* object, struct TagItem* attrs);
IPTR ClassDispatcher(struct IClass* cl, Object* object, Msg msg);
IPTR SetAndRefresh(struct IClass* cl, Object* object, Msg msg);

#endif
