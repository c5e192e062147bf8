// The stand-in platform as tests, tools, benchmarks and fuzz targets see it:
// starting it, the libraries' injectable faults, and the inspection of what
// picture.datatype received. The system itself never includes this.
#ifndef HOST_HOST_H
#define HOST_HOST_H

#include "platform/emul.h"
#include "platform/vectors.h"

#include <cstddef>
#include <cstdlib>
#include <functional>
#include <new>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace host {

// ---------------------------------------------------------------- start-up

std::string DefaultDataTypesDir();   // the build's generated Devs/DataTypes

struct BootOptions {
    UWORD execVersion = 50;                             // lib_Version of exec
    UWORD superVersion = 44;                            // lib_Version of datatypes/picture.datatype; 0: not there
    std::string envDir;                                 // environment folder on disk ("" for none)
    std::string dataTypesDir = DefaultDataTypesDir();   // descriptors datatypes reads at start ("" for none)
    // picture.datatype holds PBPAFMT_GREY8 strips as RGB, for a user that
    // shows only RGB (the gdk-pixbuf module): each pixel is made once.
    bool greyHeldAsRgb = false;
};

// Starts exec, dos, utility, graphics, intuition, datatypes and
// picture.datatype; the destructor stops them again and frees what they made.
// One Platform at a time.
class Platform {
public:
    explicit Platform(const BootOptions& options = {});
    ~Platform();
    Platform(const Platform&) = delete;
    Platform& operator=(const Platform&) = delete;

    struct ExecBase* exec() const;
    // Makes a library from a resident tag, as the platform's loader does
    // (InitResident), so OpenLibrary finds it by name. Returns the base, or
    // null when its init routine refused.
    struct Library* addResident(const struct Resident* resident);
};

// The running stand-in's exec base (null when no Platform runs). Host
// libraries reach each other only through bases, as the system does.
struct ExecBase* Exec();

// ---------------------------------------------------------------- exec: memory form

// How exec's memory behaves, for the whole process. Set it before the
// Platform starts: the superclass takes it at its start, exec at every call.
enum class MemoryForm {
    // Tests (the default): fresh memory filled with 0xA5 and freed memory with
    // 0xDD, so that reliance on either shows; nothing is kept for reuse.
    Strict,
    // The command and the benchmarks: no fills (MEMF_CLEAR still clears), and
    // freed large blocks and the superclass's pictures kept for the next load,
    // as the platform's memory, which is not paged on demand, would be. Under
    // sanitizers nothing is kept, so that every use of freed memory is seen.
    Lean,
    // Benchmarks and the gdk-pixbuf module: no fills and nothing kept, every
    // large block fresh pages.
    LeanFresh,
};
void SetMemoryForm(MemoryForm form);
MemoryForm GetMemoryForm();
const char* MemoryFormName(MemoryForm form);   // "strict", "lean", "lean-fresh"
// The command's one line.
inline void UseLeanMemory()
{
    SetMemoryForm(MemoryForm::Lean);
}

// Large blocks of the lean forms (not under sanitizers): each its own mapping
// on a 2 MiB boundary (whole huge pages, though not advised for them: see
// large_blocks.cpp), zero when fresh and so never cleared again. exec's
// large blocks and the superclass's picture come from here; the strict form
// never does.
constexpr std::size_t kLargeBlockMin = std::size_t{2} << 20;
bool LargeBlocksInUse();
// A zero block of at least bytes (its mapped length in *length), or null when
// the system refuses one: callers fall back to the C library's memory.
void* MapLargeBlock(std::size_t bytes, std::size_t* length = nullptr);
// Unmaps a block of MapLargeBlock; false (and nothing done) for any other.
bool UnmapLargeBlock(void* block);

// The superclass's picture memory: a large block where they are in use, the C
// library's otherwise, zero either way. Growing leaves the new elements as
// the memory holds them (construct default-initialises), so a fresh picture
// is not cleared twice; a reused one must clear what it does not overwrite.
template <typename T>
struct PictureAllocator {
    static_assert(alignof(T) <= alignof(std::max_align_t));
    using value_type = T;
    PictureAllocator() = default;
    template <typename U>
    PictureAllocator(const PictureAllocator<U>&) noexcept
    {
    }
    T* allocate(std::size_t n)
    {
        if (n > std::size_t(-1) / sizeof(T))
            throw std::bad_alloc();
        void* block = nullptr;
        if (n * sizeof(T) >= kLargeBlockMin && LargeBlocksInUse())
            block = MapLargeBlock(n * sizeof(T));
        if (block == nullptr)
            block = std::calloc(n, sizeof(T));
        if (block == nullptr)
            throw std::bad_alloc();
        return static_cast<T*>(block);
    }
    void deallocate(T* block, std::size_t n) noexcept
    {
        if (n * sizeof(T) < kLargeBlockMin || !UnmapLargeBlock(block))
            std::free(block);
    }
    template <typename U>
    void construct(U* at) noexcept(std::is_nothrow_default_constructible_v<U>)
    {
        ::new (static_cast<void*>(at)) U;
    }
    template <typename U, typename... Args>
    void construct(U* at, Args&&... args)
    {
        ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }
    friend bool operator==(const PictureAllocator&, const PictureAllocator&) { return true; }
};
using PictureBytes = std::vector<UBYTE, PictureAllocator<UBYTE>>;

// ---------------------------------------------------------------- the loader

// A library object loaded as the platform loads one: an ELF32 big-endian
// PowerPC relocatable file, its sections allocated and relocated, its
// resident tag found by the match word and rt_MatchTag pointing at it.
struct LoadedObject {
    std::string error;   // empty when loaded
    const struct Resident* resident = nullptr;
    struct Library* library = nullptr;   // LoadLibraryObject: made by InitResident
    const void* imageBegin = nullptr;    // the sections' memory
    std::size_t imageSize = 0;
    std::set<std::string> relocationTypes;   // the types applied, e.g. "R_PPC_ADDR32 (1)"
};
// Loads the file's bytes without initialising the library (only on the
// 32-bit target). The memory stays until the Platform stops.
LoadedObject LoadObject(const std::vector<unsigned char>& file);
// Loads the file and initialises the library from its AutoInitTable as
// InitResident does, so that OpenLibrary finds it by name.
LoadedObject LoadLibraryObject(const std::string& path);

// ---------------------------------------------------------------- exec: memory

struct MemoryStats {
    std::size_t liveBlocks = 0;   // AllocMem, AllocVec and pool blocks not yet freed
    std::size_t liveBytes = 0;
    std::size_t peakBytes = 0;     // highest liveBytes since the last ResetMemoryStats
    std::size_t allocations = 0;   // successful allocations since the last reset
    std::size_t failures = 0;      // allocations refused (injected or capped)
    std::size_t badFrees = 0;      // frees of blocks that are not live (double or wild)
    std::size_t livePools = 0;
    std::size_t poolsCreated = 0;
    std::size_t poolsDeleted = 0;
};
MemoryStats GetMemoryStats();
void ResetMemoryStats();   // counters only; live blocks stay counted

// Faults: every allocation call (AllocMem, AllocVec, CreatePool, AllocPooled)
// counts as one. The nth from now (1-based) fails; 0 switches it off.
void FailAllocationNumber(std::size_t n);
// Every allocation of more than the given bytes fails; 0 switches it off.
void FailAllocationsAbove(std::size_t bytes);
// The live bytes may not exceed this; 0 switches it off.
void SetMemoryCap(std::size_t bytes);
void ClearMemoryFaults();
// Number of allocation calls made since the last ResetMemoryStats.
std::size_t AllocationCallCount();
// Whether a block from AllocVec/AllocMem is live.
bool IsLiveBlock(const void* block);

// ---------------------------------------------------------------- the platform's convention

// Calls that native library code made through EmulCallDirectOS: how many,
// how many came with another task's handle in r2 than the calling task's
// own, the tasks that made them and the libraries called.
struct EmulCallStats {
    long calls = 0;
    long foreignHandles = 0;
    std::set<const struct Task*> tasks;
    std::set<std::string> libraries;
};
EmulCallStats GetEmulCallStats();
void ResetEmulCallStats();
// A task's emulation handle (null for a task exec does not know).
const struct EmulHandle* TaskEmulHandle(const struct Task* task);

// Hooks that CallHookPkt refused because their entry is not a TRAP_LIB gate.
long RefusedHookCount();

// ---------------------------------------------------------------- dos

// Opens a real file for reading as a dos file handle (as dos Open would);
// withHandler false gives a handle whose fh_Type is null.
BPTR OpenFile(const std::string& path, bool withHandler = true);
void CloseFile(BPTR handle);

// The secondary error dos reports for a failed host call's errno, as the
// platform's dos numbers it: a protection depends on whether the file was
// being read or written. 0 where the platform has no number for the error.
enum class FileAccess { Read, Write };
LONG DosErrorFromHost(int hostError, FileAccess access);

// Info reports this id_BytesPerBlock for every volume (default 512).
void SetBlockSize(LONG bytesPerBlock);

struct DosFaults {
    long failReadPacket = 0;    // the nth ACTION_READ from now (1-based) fails; 0 off
    LONG readErrorNumber = 0;   // its dp_Res2
    long readFailures = 1;      // this many packets in a row fail from there
    bool failSeek = false;      // every Seek answers -1 (IoErr 219 ... as set below)
    long failSeekNumber = 0;    // only the nth Seek from now (1-based) answers -1; 0 off
    bool failExamineFH = false;
    // ExamineFH answers fib_Size with this instead of the file's own size, as
    // a file system does for files of 2 GiB and more (0x7FFFFFFF where it
    // clamps, negative where it wraps); 0 off.
    LONG examinedSize = 0;
    bool failDupLockFromFH = false;
    bool failInfo = false;
    LONG faultErrorNumber = 0;   // IoErr left by the failures above (0: a sensible default)
};
void SetDosFaults(const DosFaults& faults);
void ClearDosFaults();
long ReadPacketCount();   // ACTION_READ packets answered since start-up

// ErrorReport's answer: 0 retry, non-zero cancel. Default: cancel.
using ErrorReportResponder = std::function<LONG(LONG code, LONG type, IPTR arg1)>;
void SetErrorReportResponder(ErrorReportResponder responder);
long ErrorReportCount();

// The environment store that GetVar reads: variables set here come first,
// then the folder of BootOptions::envDir (the variable "A/B" is the file A/B there).
void SetEnvVar(const std::string& name, const std::string& value);
void ClearEnvVars();
void SetEnvDir(const std::string& dir);

// ---------------------------------------------------------------- intuition

// A screen of the given depth (graphics answers GetBitMapAttr(BMA_DEPTH) with it).
struct Screen* OpenTestScreen(ULONG depth);
void CloseTestScreen(struct Screen* screen);
// Render ports handed out by ObtainGIRPort and not yet released.
long OutstandingGIRPorts();

// ---------------------------------------------------------------- picture.datatype

// One PDTM_WRITEPIXELARRAY as received.
struct StripRecord {
    ULONG format = 0;
    ULONG arrayMod = 0;
    ULONG left = 0;
    ULONG top = 0;
    ULONG width = 0;
    ULONG height = 0;
};

// One method as received, with the tags of OM_NEW/OM_SET/OM_UPDATE.
struct MethodRecord {
    ULONG methodID = 0;
    std::vector<struct TagItem> tags;
};

// What picture.datatype holds for one object.
struct PictureRecord {
    struct BitMapHeader bmhd = {};
    ULONG numColors = 0;
    std::vector<struct ColorRegister> colorRegisters;   // numColors entries
    std::vector<ULONG> cregs;                           // 3 x numColors
    bool sourceModeSet = false;
    ULONG sourceMode = 0;
    ULONG modeID = 0;
    ULONG nominalHoriz = 0;
    ULONG nominalVert = 0;
    std::string objName;
    bool ditherQualitySet = false;   // ever set, at creation or later
    ULONG ditherQuality = 0;
    long ditherQualitySets = 0;   // how often it was set
    BPTR handle = 0;
    std::string name;
    APTR userData = nullptr;
    struct Screen* screen = nullptr;
    bool remap = true;
    // The picture: bmh_Width x bmh_Height as fixed at the first strip, in the
    // format of the strips (PBPAFMT_RGB for grey ones when greyHeldAsRgb): 3
    // bytes a pixel for PBPAFMT_RGB, 1 otherwise.
    ULONG pixelFormat = 0;
    ULONG width = 0;
    ULONG height = 0;
    PictureBytes pixels;
    std::vector<bool> rowWritten;
    std::vector<StripRecord> strips;
    std::vector<MethodRecord> methods;
};

// The record of an object of picture.datatype or of a subclass; null otherwise.
const PictureRecord* GetPictureRecord(Object* object);

// The next OM_SET that carries DTA_ErrorLevel and DTA_ErrorNumber is refused:
// the level is set to 1 and the number to errorNumber (0: none), and none of
// its attributes are taken.
void RefuseNextAttributes(LONG errorNumber);

// How picture.datatype answers: OM_SET and OM_UPDATE return setResult (non-zero
// asks the caller to redraw); ICM_CHECKLOOP returns checkLoop; failNew makes
// the next OM_NEW return 0.
struct SuperclassAnswers {
    IPTR setResult = 1;
    IPTR checkLoop = 0;
    bool failNew = false;
};
void SetSuperclassAnswers(const SuperclassAnswers& answers);

// Every time an object of picture.datatype is disposed of, its record is
// handed here first (for tools that want the picture after DisposeDTObject).
using PictureDisposeObserver = std::function<void(const PictureRecord&)>;
void SetPictureDisposeObserver(PictureDisposeObserver observer);

}   // namespace host

#endif
