// Basic types of the platform. Fixed sizes come from the compiler itself, so
// this header (and so the whole system) needs no C library, not even stdint.h.
#ifndef PLATFORM_TYPES_H
#define PLATFORM_TYPES_H

typedef unsigned char UBYTE;
typedef signed char BYTE;
typedef unsigned short UWORD;
typedef signed short WORD;
typedef unsigned int ULONG;
typedef signed int LONG;
typedef __UINTPTR_TYPE__ IPTR;   // an integer that holds a pointer
typedef __INTPTR_TYPE__ SIPTR;
typedef void* APTR;
typedef const void* CONST_APTR;
typedef char* STRPTR;
typedef const char* CONST_STRPTR;
typedef IPTR BPTR;   // BCPL pointer: address / 4
typedef short BOOL;
typedef ULONG Tag;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#ifndef NULL
#define NULL 0
#endif

#define BADDR(bptr) ((APTR)((IPTR)(bptr) << 2))
#define MKBADDR(ptr) ((BPTR)(((IPTR)(ptr)) >> 2))

// The platform's records are laid out with 2-byte packing.
#define PLATFORM_PACK_BEGIN _Pragma("pack(push, 2)")
#define PLATFORM_PACK_END _Pragma("pack(pop)")

#if __SIZEOF_POINTER__ == 4
#define PLATFORM_32BIT 1
#else
#define PLATFORM_32BIT 0
#endif

// A record's field at the platform's offset, and the record's size, on the
// 32-bit target.
#define PLATFORM_AT(record, field, offset) \
    static_assert(__builtin_offsetof(struct record, field) == (offset), #record "." #field)
#define PLATFORM_SIZE(record, size) static_assert(sizeof(struct record) == (size), #record)

#endif
