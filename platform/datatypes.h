// datatypes and picture.datatype: attributes, the bitmap header, colours,
// the pixel array method.
#ifndef PLATFORM_DATATYPES_H
#define PLATFORM_DATATYPES_H

#include "platform/intuition.h"

// Describes the data exchanged with picture.datatype: a picture's header and palette entries, the
// message that moves blocks of pixels, and the tags and constants that go with them. The header
// and colour entry are packed because their bytes are shared with the platform. A picture is set
// up through the PDTA attributes, and its pixels then travel by the pixel array methods. On 32-bit
// builds the offsets at the end tie each field to the platform's layout.
PLATFORM_PACK_BEGIN
struct BitMapHeader {
    UWORD bmh_Width;
    UWORD bmh_Height;
    WORD bmh_Left;
    WORD bmh_Top;
    UBYTE bmh_Depth;
    UBYTE bmh_Masking;
    UBYTE bmh_Compression;
    UBYTE bmh_Pad;
    // A colour index, meaningful when bmh_Masking is mskHasTransparentColor.
    UWORD bmh_Transparent;
    UBYTE bmh_XAspect;
    UBYTE bmh_YAspect;
    WORD bmh_PageWidth;
    WORD bmh_PageHeight;
};

// Exactly three bytes without padding, so a palette of 256 entries takes 768 bytes.
struct ColorRegister {
    UBYTE red;
    UBYTE green;
    UBYTE blue;
};
PLATFORM_PACK_END

struct pdtBlitPixelArray {
    // First in the struct, as in every method message, because the dispatcher reads it to choose
    // the method.
    ULONG MethodID;
    APTR pbpa_PixelData;
    ULONG pbpa_PixelFormat;
    ULONG pbpa_PixelArrayMod;
    // Bytes from one row to the next, not pixels: tightly packed PBPAFMT_RGB rows 100 pixels wide
    // need 300.
    ULONG pbpa_Left;
    ULONG pbpa_Top;
    ULONG pbpa_Width;
    ULONG pbpa_Height;
};

// Attributes
#define DTA_Dummy (TAG_USER + 0x1000)
// Written out as a full value: DTA_Dummy plus 0x20.
#define DTA_ErrorLevel 0x80001020UL
#define DTA_ErrorNumber 0x80001021UL
#define DTA_Name 0x80001064UL
#define DTA_SourceType 0x80001065UL
#define DTA_Handle 0x80001066UL
#define DTA_ObjName 0x8000106DUL
#define DTA_NominalVert 0x8000107CUL
#define DTA_NominalHoriz 0x8000107DUL
#define DTA_UserData 0x80001073UL

#define PDTA_ModeID 0x800010C8UL
#define PDTA_BitMapHeader 0x800010C9UL
#define PDTA_ColorRegisters 0x800010CBUL
// Unlike PDTA_ColorRegisters with its byte triples, this table has three 32-bit values per colour.
#define PDTA_CRegs 0x800010CCUL
#define PDTA_NumColors 0x800010D1UL
#define PDTA_Remap 0x800010D3UL
#define PDTA_Screen 0x800010D4UL
#define PDTA_DitherQuality 0x800010DEUL
#define PDTA_SourceMode 0x800010FAUL

// Source types
#define DTST_RAM 1
#define DTST_FILE 2
#define DTST_CLIPBOARD 3

// Source modes
#define PMODE_V42 0
#define PMODE_V43 1

// Pixel formats
#define PBPAFMT_RGB 0
#define PBPAFMT_RGBA 1
#define PBPAFMT_ARGB 2
#define PBPAFMT_LUT8 3
#define PBPAFMT_GREY8 4

// Methods
#define PDTM_WRITEPIXELARRAY 0x660
#define PDTM_READPIXELARRAY 0x661

// Masking
#define mskNone 0
#define mskHasMask 1
#define mskHasTransparentColor 2
#define mskLasso 3

// Error numbers
#define DTERROR_UNKNOWN_DATATYPE 2000
#define DTERROR_COULDNT_OPEN 2003
#define DTERROR_UNKNOWN_COMPRESSION 2006

#if PLATFORM_32BIT
// Where the platform has each field.
PLATFORM_AT(BitMapHeader, bmh_Width, 0);
PLATFORM_AT(BitMapHeader, bmh_Height, 2);
PLATFORM_AT(BitMapHeader, bmh_Left, 4);
PLATFORM_AT(BitMapHeader, bmh_Top, 6);
PLATFORM_AT(BitMapHeader, bmh_Depth, 8);
PLATFORM_AT(BitMapHeader, bmh_Masking, 9);
PLATFORM_AT(BitMapHeader, bmh_Compression, 10);
PLATFORM_AT(BitMapHeader, bmh_Pad, 11);
PLATFORM_AT(BitMapHeader, bmh_Transparent, 12);
PLATFORM_AT(BitMapHeader, bmh_XAspect, 14);
PLATFORM_AT(BitMapHeader, bmh_YAspect, 15);
PLATFORM_AT(BitMapHeader, bmh_PageWidth, 16);
PLATFORM_AT(BitMapHeader, bmh_PageHeight, 18);
// Ten bytes of words and single bytes plus the remaining fields add up to 20 with no gaps.
PLATFORM_SIZE(BitMapHeader, 20);
PLATFORM_AT(ColorRegister, red, 0);
PLATFORM_AT(ColorRegister, green, 1);
PLATFORM_AT(ColorRegister, blue, 2);
PLATFORM_SIZE(ColorRegister, 3);
PLATFORM_AT(pdtBlitPixelArray, MethodID, 0);
PLATFORM_AT(pdtBlitPixelArray, pbpa_PixelData, 4);
PLATFORM_AT(pdtBlitPixelArray, pbpa_PixelFormat, 8);
PLATFORM_AT(pdtBlitPixelArray, pbpa_PixelArrayMod, 12);
PLATFORM_AT(pdtBlitPixelArray, pbpa_Left, 16);
PLATFORM_AT(pdtBlitPixelArray, pbpa_Top, 20);
PLATFORM_AT(pdtBlitPixelArray, pbpa_Width, 24);
PLATFORM_AT(pdtBlitPixelArray, pbpa_Height, 28);
// Eight four-byte fields, which need no packing on 32-bit.
PLATFORM_SIZE(pdtBlitPixelArray, 32);
#endif

#endif
