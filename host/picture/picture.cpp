// datatypes/picture.datatype: the superclass of picture classes. It makes the
// public class "picture.datatype", which also plays the root class: its OM_NEW
// allocates the object and its OM_DISPOSE frees it.
//
// Each object owns its bitmap header, its colour arrays (exec memory, sized by
// PDTA_NumColors), its file handle (closed at OM_DISPOSE), name, user data and
// dither quality, and the picture that PDTM_WRITEPIXELARRAY fills. Everything
// it receives is recorded in the object's host::PictureRecord.
#include "host/exec/exec.h"
#include "host/picture/handle_claim.h"
#include "host/starters.h"
#include "host/utility/host_library.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>

namespace host::picture {

FN_ObtainEngine PictureObtainEngine;
static_assert(std::is_same_v<decltype(PictureObtainEngine), FN_ObtainEngine>);

namespace {

// Pictures larger than this are refused (nothing stored), so that a hostile
// header cannot make the stand-in exhaust memory.
constexpr std::size_t kMaxPictureBytes = sizeof(void*) == 4 ? (std::size_t{64} << 20) : (std::size_t{512} << 20);

struct PictureObject {
    PictureRecord record;
    ULONG sourceType = DTST_FILE;
    struct ColorRegister* colorRegisters = nullptr;   // exec memory, record.numColors entries
    ULONG* cregs = nullptr;                           // exec memory, 3 x record.numColors
    bool pictureSized = false;                        // fixed at the first strip
    ULONG sentFormat = 0;                             // the first strip's format
    // The picture is a kept one whose rows not yet written hold an earlier
    // picture: they are cleared when first written in part, or when read.
    bool staleRows = false;
    // The picture's memory, asked for when the subclass declares its source
    // mode (see ReservePicture); the first strip takes it if it fits.
    PictureBytes reserved;
    bool reservedStale = false;
};

// picture.datatype's instance data.
struct Instance {
    PictureObject* picture;
};

struct State {
    std::mutex lock;
    std::map<const void*, PictureObject*> objects;
    SuperclassAnswers answers;
    bool refuseNext = false;
    LONG refuseNumber = 0;
    PictureDisposeObserver observer;
    // Pictures of disposed objects, by capacity, for later objects to fill:
    // the platform's superclass takes its picture from exec memory, which is
    // not paged on demand (see host/exec/memory.cpp).
    bool keepSpares = false;
    bool greyHeldAsRgb = false;   // BootOptions::greyHeldAsRgb
    std::multimap<std::size_t, PictureBytes> sparePixels;
    std::size_t spareBytes = 0;
};

constexpr std::size_t kSparePictureMin = std::size_t{1} << 20;
constexpr std::size_t kSparePictureLimit = std::size_t{256} << 20;

State& Picture()
{
    static State state;
    return state;
}

// Holds the state's lock.
void KeepSparePixels(State& state, PictureBytes&& pixels)
{
    const std::size_t capacity = pixels.capacity();
    if (!state.keepSpares || capacity < kSparePictureMin || capacity > kSparePictureLimit)
        return;
    while (state.spareBytes + capacity > kSparePictureLimit) {
        auto largest = std::prev(state.sparePixels.end());
        state.spareBytes -= largest->first;
        state.sparePixels.erase(largest);
    }
    state.spareBytes += capacity;
    state.sparePixels.emplace(capacity, std::move(pixels));
}

// A kept picture that holds bytes (never one more than twice as large), or an
// empty one.
PictureBytes TakeSparePixels(std::size_t bytes)
{
    State& state = Picture();
    std::lock_guard guard(state.lock);
    auto fit = state.sparePixels.lower_bound(bytes);
    if (fit == state.sparePixels.end() || fit->first / 2 > bytes)
        return {};
    PictureBytes pixels = std::move(fit->second);
    state.spareBytes -= fit->first;
    state.sparePixels.erase(fit);
    return pixels;
}

bool GreyHeldAsRgb()
{
    State& state = Picture();
    std::lock_guard guard(state.lock);
    return state.greyHeldAsRgb;
}

struct Library* pictureBase = nullptr;
struct Library* dosBase = nullptr;
struct Library* utilityBase = nullptr;
struct Library* intuitionBase = nullptr;
struct IClass* pictureClass = nullptr;
UWORD version = 0;

thread_local detail::HandleClaim* handleClaim = nullptr;

PictureObject* PictureOf(Object* object)
{
    return static_cast<Instance*>(INST_DATA(pictureClass, object))->picture;
}

struct TagItem* NextTag(struct TagItem** cursor)
{
    return LIBCALL(utilityBase, NextTagItem, cursor);
}

void RecordMethod(PictureObject& p, ULONG methodID, const struct TagItem* tags = nullptr)
{
    MethodRecord method;
    method.methodID = methodID;
    struct TagItem* cursor = const_cast<struct TagItem*>(tags);
    while (struct TagItem* item = NextTag(&cursor))
        method.tags.push_back(*item);
    p.record.methods.push_back(std::move(method));
}

// The record's copies of the colour arrays, which the classes fill in place;
// and rows that no strip reached read as 0.
void SyncRecord(PictureObject& p)
{
    PictureRecord& r = p.record;
    if (p.staleRows && r.height != 0 && r.rowWritten.size() == r.height) {
        const std::size_t row = r.pixels.size() / r.height;
        for (std::size_t y = 0; y < r.height; ++y)
            if (!r.rowWritten[y])
                std::fill_n(r.pixels.begin() + std::ptrdiff_t(y * row), row, UBYTE{0});
        p.staleRows = false;
    }
    r.colorRegisters.assign(p.colorRegisters, p.colorRegisters + (p.colorRegisters ? r.numColors : 0));
    r.cregs.assign(p.cregs, p.cregs + (p.cregs ? 3 * std::size_t{r.numColors} : 0));
}

void FreeColors(PictureObject& p)
{
    if (p.colorRegisters != nullptr)
        LIBCALL(Exec(), FreeVec, p.colorRegisters);
    if (p.cregs != nullptr)
        LIBCALL(Exec(), FreeVec, p.cregs);
    p.colorRegisters = nullptr;
    p.cregs = nullptr;
    p.record.numColors = 0;
}

// Both arrays or neither: on a failed allocation the object has no colours.
void SetNumColors(PictureObject& p, IPTR count)
{
    FreeColors(p);
    if (count == 0 || count > 0x10000)
        return;
    auto n = static_cast<ULONG>(count);
    p.colorRegisters = static_cast<struct ColorRegister*>(
        LIBCALL(Exec(), AllocVec, n * ULONG{sizeof(struct ColorRegister)}, MEMF_PUBLIC | MEMF_CLEAR));
    p.cregs = static_cast<ULONG*>(LIBCALL(Exec(), AllocVec, n * 3 * ULONG{sizeof(ULONG)}, MEMF_PUBLIC | MEMF_CLEAR));
    if (p.colorRegisters == nullptr || p.cregs == nullptr) {
        FreeColors(p);
        return;
    }
    p.record.numColors = n;
}

const char* String(IPTR data)
{
    const char* text = reinterpret_cast<const char*>(data);
    return text != nullptr ? text : "";
}

// The picture's memory as soon as the subclass has declared the picture (its
// bitmap header filled, the source mode set), in the size its depth gives.
// The platform's superclass takes it there and refuses the declaration when
// it cannot, so that a subclass learns it before it sends any strip. A large
// block's pages are then faulted in while the subclass still decodes
// (host/exec/large_blocks.cpp), not while its strips arrive. False when the
// memory cannot be had.
bool ReservePicture(PictureObject& p)
{
    const struct BitMapHeader& h = p.record.bmhd;
    if (p.pictureSized || !p.reserved.empty())
        return true;
    // A picture without colours at depth 8 or less is grey.
    const bool rgb = h.bmh_Depth > 8 || (GreyHeldAsRgb() && p.record.numColors == 0);
    const std::size_t bytes = std::size_t{h.bmh_Width} * h.bmh_Height * (rgb ? 3 : 1);
    if (bytes == 0)
        return true;
    if (bytes > kMaxPictureBytes)
        return false;
    try {
        p.reserved = bytes >= kSparePictureMin ? TakeSparePixels(bytes) : PictureBytes();
        p.reservedStale = p.reserved.capacity() != 0;
        p.reserved.resize(bytes);
    } catch (const std::bad_alloc&) {
        p.reserved = PictureBytes();
        return false;
    }
    return true;
}

// False when a declared picture cannot be held.
bool TakeAttributes(PictureObject& p, const struct TagItem* tags, bool creating)
{
    bool declared = false;
    PictureRecord& r = p.record;
    struct TagItem* cursor = const_cast<struct TagItem*>(tags);
    while (struct TagItem* item = NextTag(&cursor)) {
        IPTR data = item->ti_Data;
        switch (item->ti_Tag) {
        case DTA_Handle:
            if (creating)
                r.handle = static_cast<BPTR>(data);
            break;
        case DTA_Name:
            if (creating)
                r.name = String(data);
            break;
        case DTA_SourceType:
            if (creating)
                p.sourceType = static_cast<ULONG>(data);
            break;
        case DTA_UserData:
            r.userData = reinterpret_cast<APTR>(data);
            break;
        case DTA_ObjName:
            r.objName = String(data);
            break;
        case DTA_NominalHoriz:
            r.nominalHoriz = static_cast<ULONG>(data);
            break;
        case DTA_NominalVert:
            r.nominalVert = static_cast<ULONG>(data);
            break;
        case PDTA_SourceMode:
            r.sourceModeSet = true;
            r.sourceMode = static_cast<ULONG>(data);
            declared = true;
            break;
        case PDTA_ModeID:
            r.modeID = static_cast<ULONG>(data);
            break;
        case PDTA_NumColors:
            SetNumColors(p, data);
            break;
        case PDTA_DitherQuality:
            r.ditherQualitySet = true;
            r.ditherQuality = static_cast<ULONG>(data);
            ++r.ditherQualitySets;
            break;
        case PDTA_Screen:
            r.screen = reinterpret_cast<struct Screen*>(data);
            break;
        case PDTA_Remap:
            r.remap = data != 0;
            break;
        default:
            break;
        }
    }
    return !declared || ReservePicture(p);
}

IPTR New(struct IClass* trueClass, const struct opSet* message)
{
    State& state = Picture();
    bool fail = false;
    {
        std::lock_guard guard(state.lock);
        fail = state.answers.failNew;
        state.answers.failNew = false;
    }
    if (trueClass == nullptr || fail) {
        LIBCALL(dosBase, SetIoErr, ERROR_NO_FREE_STORE);
        return 0;
    }
    ULONG size = ULONG{sizeof(struct _Object)} + trueClass->cl_InstOffset + trueClass->cl_InstSize;
    auto* header = static_cast<struct _Object*>(LIBCALL(Exec(), AllocVec, size, MEMF_PUBLIC | MEMF_CLEAR));
    auto* p = header != nullptr ? new (std::nothrow) PictureObject : nullptr;
    if (p == nullptr) {
        if (header != nullptr)
            LIBCALL(Exec(), FreeVec, header);
        LIBCALL(dosBase, SetIoErr, ERROR_NO_FREE_STORE);
        return 0;
    }
    header->o_Class = trueClass;
    Object* object = BASEOBJECT(header);
    static_cast<Instance*>(INST_DATA(pictureClass, object))->picture = p;

    RecordMethod(*p, OM_NEW, message->ops_AttrList);
    TakeAttributes(*p, message->ops_AttrList, true);
    {
        std::lock_guard guard(state.lock);
        state.objects[object] = p;
        ++trueClass->cl_ObjectCount;
    }
    if (handleClaim != nullptr && p->record.handle != 0 && handleClaim->handle == p->record.handle)
        handleClaim->taken = true;
    return reinterpret_cast<IPTR>(object);
}

// Everything the object holds, then the object itself (the root's part).
void FreeObject(Object* object, PictureObject* p)
{
    if (p->record.handle != 0) {
        // The subclass may have left an error for the application; Close must not replace it.
        LONG error = LIBCALL(dosBase, IoErr);
        LIBCALL(dosBase, Close, p->record.handle);
        LIBCALL(dosBase, SetIoErr, error);
    }
    FreeColors(*p);
    PictureBytes pixels = std::move(p->record.pixels);
    // Memory taken for a picture whose strips never came is kept as well.
    PictureBytes reserved = std::move(p->reserved);
    delete p;
    struct _Object* header = _OBJECT(object);
    {
        State& state = Picture();
        std::lock_guard guard(state.lock);
        KeepSparePixels(state, std::move(pixels));
        KeepSparePixels(state, std::move(reserved));
        state.objects.erase(object);
        if (header->o_Class->cl_ObjectCount > 0)
            --header->o_Class->cl_ObjectCount;
    }
    LIBCALL(Exec(), FreeVec, header);
}

IPTR Dispose(Object* object, PictureObject& p)
{
    RecordMethod(p, OM_DISPOSE);
    PictureDisposeObserver observer;
    {
        State& state = Picture();
        std::lock_guard guard(state.lock);
        observer = state.observer;
    }
    if (observer) {
        SyncRecord(p);
        observer(p.record);
    }
    FreeObject(object, &p);
    return 0;
}

// A refusal as the platform's superclass writes it: through the pointers
// that the attribute list passes.
void Refuse(const struct TagItem* tags, LONG number)
{
    auto* level = reinterpret_cast<LONG*>(LIBCALL(utilityBase, GetTagData, DTA_ErrorLevel, 0, tags));
    auto* error = reinterpret_cast<LONG*>(LIBCALL(utilityBase, GetTagData, DTA_ErrorNumber, 0, tags));
    if (level != nullptr)
        *level = 1;
    if (error != nullptr)
        *error = number;
}

IPTR Set(PictureObject& p, const struct opSet* message, bool update)
{
    RecordMethod(p, update ? OM_UPDATE : OM_SET, message->ops_AttrList);
    State& state = Picture();
    IPTR result;
    bool refuse = false;
    LONG number = 0;
    {
        std::lock_guard guard(state.lock);
        result = state.answers.setResult;
        if (!update && state.refuseNext) {
            struct TagItem* level = LIBCALL(utilityBase, FindTagItem, DTA_ErrorLevel, message->ops_AttrList);
            struct TagItem* error = LIBCALL(utilityBase, FindTagItem, DTA_ErrorNumber, message->ops_AttrList);
            if (level != nullptr && error != nullptr) {
                refuse = true;
                number = state.refuseNumber;
                state.refuseNext = false;
            }
        }
    }
    if (refuse) {
        Refuse(message->ops_AttrList, number);
        return 0;
    }
    if (!TakeAttributes(p, message->ops_AttrList, false)) {
        Refuse(message->ops_AttrList, ERROR_NO_FREE_STORE);
        return 0;
    }
    return result;
}

IPTR Get(PictureObject& p, const struct opGet* message)
{
    RecordMethod(p, OM_GET);
    PictureRecord& r = p.record;
    IPTR value = 0;
    switch (message->opg_AttrID) {
    case DTA_Handle:
        value = static_cast<IPTR>(r.handle);
        break;
    case DTA_Name:
        value = reinterpret_cast<IPTR>(r.name.c_str());
        break;
    case DTA_SourceType:
        value = p.sourceType;
        break;
    case DTA_UserData:
        value = reinterpret_cast<IPTR>(r.userData);
        break;
    case DTA_ObjName:
        value = reinterpret_cast<IPTR>(r.objName.c_str());
        break;
    case DTA_NominalHoriz:
        value = r.nominalHoriz;
        break;
    case DTA_NominalVert:
        value = r.nominalVert;
        break;
    case PDTA_BitMapHeader:
        value = reinterpret_cast<IPTR>(&r.bmhd);
        break;
    case PDTA_ColorRegisters:
        value = reinterpret_cast<IPTR>(p.colorRegisters);
        break;
    case PDTA_CRegs:
        value = reinterpret_cast<IPTR>(p.cregs);
        break;
    case PDTA_NumColors:
        value = r.numColors;
        break;
    case PDTA_DitherQuality:
        value = r.ditherQuality;
        break;
    case PDTA_SourceMode:
        value = r.sourceMode;
        break;
    case PDTA_ModeID:
        value = r.modeID;
        break;
    case PDTA_Screen:
        value = reinterpret_cast<IPTR>(r.screen);
        break;
    case PDTA_Remap:
        value = r.remap ? TRUE : FALSE;
        break;
    default:
        return 0;
    }
    if (message->opg_Storage == nullptr)
        return 0;
    *message->opg_Storage = value;
    return TRUE;
}

ULONG BytesPerPixel(ULONG format)
{
    switch (format) {
    case PBPAFMT_RGB:
        return 3;
    case PBPAFMT_LUT8:
        return 1;
    case PBPAFMT_GREY8:
        return version >= 44 ? 1 : 0;
    default:
        return 0;
    }
}

// The picture takes its size from the bitmap header at the first strip and
// its format from that strip; later strips of another format are refused,
// and so is every strip when there is no picture. Whatever reaches past the
// picture is clipped.
IPTR WritePixelArray(PictureObject& p, const struct pdtBlitPixelArray* message)
{
    RecordMethod(p, PDTM_WRITEPIXELARRAY);
    PictureRecord& r = p.record;
    r.strips.push_back({message->pbpa_PixelFormat, message->pbpa_PixelArrayMod, message->pbpa_Left, message->pbpa_Top,
                        message->pbpa_Width, message->pbpa_Height});
    const ULONG sent = BytesPerPixel(message->pbpa_PixelFormat);
    if (sent == 0 || message->pbpa_PixelData == nullptr)
        return 0;
    const ULONG format =
        message->pbpa_PixelFormat == PBPAFMT_GREY8 && GreyHeldAsRgb() ? ULONG{PBPAFMT_RGB} : message->pbpa_PixelFormat;
    const ULONG bpp = BytesPerPixel(format);
    if (!p.pictureSized) {
        p.pictureSized = true;
        p.sentFormat = message->pbpa_PixelFormat;
        r.pixelFormat = format;
        std::size_t bytes = std::size_t{r.bmhd.bmh_Width} * r.bmhd.bmh_Height * bpp;
        if (bytes <= kMaxPictureBytes) {
            try {
                // A kept picture is not cleared whole: the strips overwrite
                // it. A fresh one is zero as it comes (PictureAllocator).
                if (p.reserved.size() == bytes) {
                    r.pixels = std::move(p.reserved);
                    p.staleRows = p.reservedStale;
                } else {
                    if (bytes >= kSparePictureMin)
                        r.pixels = TakeSparePixels(bytes);
                    p.staleRows = r.pixels.capacity() != 0;
                }
                p.reserved = PictureBytes();
                r.pixels.resize(bytes);
                r.rowWritten.assign(r.bmhd.bmh_Height, false);
                r.width = r.bmhd.bmh_Width;
                r.height = r.bmhd.bmh_Height;
            } catch (const std::bad_alloc&) {
                r.pixels.clear();
                r.rowWritten.clear();
            }
        }
    } else if (message->pbpa_PixelFormat != p.sentFormat) {
        return 0;
    }
    if (r.pixels.empty())
        return 0;   // no picture could be had: the strip is not taken
    std::size_t left = message->pbpa_Left;
    std::size_t top = message->pbpa_Top;
    if (left >= r.width || top >= r.height)
        return TRUE;
    std::size_t columns = std::min<std::size_t>(message->pbpa_Width, r.width - left);
    std::size_t rows = std::min<std::size_t>(message->pbpa_Height, r.height - top);
    const auto* source = static_cast<const UBYTE*>(message->pbpa_PixelData);
    const bool wholeRows = left == 0 && columns == r.width;
    for (std::size_t row = 0; row < rows; ++row) {
        if (p.staleRows && !wholeRows && !r.rowWritten[top + row])
            std::fill_n(r.pixels.begin() + std::ptrdiff_t((top + row) * r.width * bpp), r.width * bpp, UBYTE{0});
        UBYTE* to = &r.pixels[((top + row) * r.width + left) * bpp];
        const UBYTE* from = source + row * message->pbpa_PixelArrayMod;
        if (sent == bpp) {
            std::memcpy(to, from, columns * bpp);
        } else {
            for (std::size_t x = 0; x < columns; ++x)
                to[x * 3] = to[x * 3 + 1] = to[x * 3 + 2] = from[x];
        }
        r.rowWritten[top + row] = true;
    }
    return TRUE;
}

IPTR PictureDispatcher(struct IClass*, Object* object, Msg msg)
{
    if (msg == nullptr)
        return 0;
    if (msg->MethodID == OM_NEW)   // the object argument is the class to make an object of
        return New(reinterpret_cast<struct IClass*>(object), reinterpret_cast<const struct opSet*>(msg));
    if (object == nullptr)
        return 0;
    PictureObject* p = PictureOf(object);
    if (p == nullptr)
        return 0;
    switch (msg->MethodID) {
    case OM_DISPOSE:
        return Dispose(object, *p);
    case OM_SET:
        return Set(*p, reinterpret_cast<const struct opSet*>(msg), false);
    case OM_UPDATE:
        return Set(*p, reinterpret_cast<const struct opSet*>(msg), true);
    case OM_GET:
        return Get(*p, reinterpret_cast<const struct opGet*>(msg));
    case PDTM_WRITEPIXELARRAY:
        return WritePixelArray(*p, reinterpret_cast<const struct pdtBlitPixelArray*>(msg));
    case GM_LAYOUT:
    case GM_RENDER:
        RecordMethod(*p, msg->MethodID);
        return TRUE;
    case ICM_CHECKLOOP: {
        RecordMethod(*p, msg->MethodID);
        State& state = Picture();
        std::lock_guard guard(state.lock);
        return state.answers.checkLoop;
    }
    default:
        RecordMethod(*p, msg->MethodID);
        return 0;
    }
}

// The platform enters the class's dispatcher through this gate.
const struct EmulLibEntry pictureGate = {TRAP_LIB, 0, reinterpret_cast<void (*)()>(&PictureDispatcher)};

void ClearFaults()
{
    State& state = Picture();
    std::lock_guard guard(state.lock);
    state.answers = {};
    state.refuseNext = false;
    state.refuseNumber = 0;
    state.observer = nullptr;
}

void StartPicture(const BootOptions& options)
{
    ClearFaults();
    {
        State& state = Picture();
        std::lock_guard guard(state.lock);
        state.keepSpares = exec::MemoryCacheEnabled();
        state.greyHeldAsRgb = options.greyHeldAsRgb;
    }
    if (options.superVersion == 0)
        return;
    version = options.superVersion;
    dosBase = detail::OpenHostLibrary("dos.library");
    utilityBase = detail::OpenHostLibrary("utility.library");
    intuitionBase = detail::OpenHostLibrary("intuition.library");
    pictureClass = LIBCALL(intuitionBase, MakeClass, const_cast<char*>("picture.datatype"), nullptr, nullptr,
                           ULONG{sizeof(Instance)}, 0);
    pictureClass->cl_Dispatcher.h_Entry = reinterpret_cast<HOOKFUNC>(const_cast<struct EmulLibEntry*>(&pictureGate));
    LIBCALL(intuitionBase, AddClass, pictureClass);
    pictureBase =
        detail::MakeHostLibrary("datatypes/picture.datatype", version, "picture.datatype (stand-in)\r\n",
                                {{LVO_ObtainEngine, detail::Vector(&PictureObtainEngine)}}, sizeof(struct Library));
}

void StopPicture()
{
    ClearFaults();
    if (pictureBase == nullptr)
        return;
    // Objects the tests left behind.
    std::map<const void*, PictureObject*> objects;
    {
        State& state = Picture();
        std::lock_guard guard(state.lock);
        objects = state.objects;
    }
    for (auto& [object, p] : objects)
        FreeObject(static_cast<Object*>(const_cast<void*>(object)), p);
    {
        State& state = Picture();
        std::lock_guard guard(state.lock);
        state.sparePixels.clear();
        state.spareBytes = 0;
    }
    detail::FreeHostLibrary(pictureBase);
    pictureBase = nullptr;
    LIBCALL(intuitionBase, RemoveClass, pictureClass);
    LIBCALL(intuitionBase, FreeClass,
            pictureClass);   // refused while subclasses remain: intuition frees it at its stop
    pictureClass = nullptr;
    detail::CloseHostLibrary(intuitionBase);
    detail::CloseHostLibrary(utilityBase);
    detail::CloseHostLibrary(dosBase);
    version = 0;
}

}   // namespace

const detail::LibraryStarter kStarter{"picture.datatype", &StartPicture, &StopPicture};

struct IClass* PictureObtainEngine(struct Library*)
{
    return pictureClass;
}

}   // namespace host::picture

namespace host::detail {

void BeginHandleClaim(HandleClaim* claim)
{
    picture::handleClaim = claim;
}

void EndHandleClaim()
{
    picture::handleClaim = nullptr;
}

}   // namespace host::detail

namespace host {

const PictureRecord* GetPictureRecord(Object* object)
{
    picture::State& state = picture::Picture();
    picture::PictureObject* p = nullptr;
    {
        std::lock_guard guard(state.lock);
        auto found = state.objects.find(object);
        if (found == state.objects.end())
            return nullptr;
        p = found->second;
    }
    picture::SyncRecord(*p);
    return &p->record;
}

void RefuseNextAttributes(LONG errorNumber)
{
    picture::State& state = picture::Picture();
    std::lock_guard guard(state.lock);
    state.refuseNext = true;
    state.refuseNumber = errorNumber;
}

void SetSuperclassAnswers(const SuperclassAnswers& answers)
{
    picture::State& state = picture::Picture();
    std::lock_guard guard(state.lock);
    state.answers = answers;
}

void SetPictureDisposeObserver(PictureDisposeObserver observer)
{
    picture::State& state = picture::Picture();
    std::lock_guard guard(state.lock);
    state.observer = std::move(observer);
}

}   // namespace host
