// datatypes.library: objects for files, through the class library that
// recognises them.
//
// At start it reads the descriptors of its Devs/DataTypes folder
// (BootOptions::dataTypesDir), as the platform reads DEVS:DataTypes, and
// tries them by priority. NewDTObjectA(name, tags) opens the file, reads as
// many first bytes as the longest mask, and takes the first descriptor whose
// mask and file-name pattern match; it opens the class library named by its
// base name, "BASENAME.datatype", and asks it for its class (ObtainEngine).
// The object is made with DTA_SourceType = DTST_FILE, DTA_Handle and DTA_Name
// in front of the application's tags. Failures return null with IoErr:
//   205 ERROR_OBJECT_NOT_FOUND     the file is not there (dos's own number)
//   212 ERROR_OBJECT_WRONG_TYPE    the name is a directory
//   2000 DTERROR_UNKNOWN_DATATYPE  no installed descriptor matches the file
//   dos's number                   reading the first bytes or seeking back failed
//   2003 DTERROR_COULDNT_OPEN      the class library did not open or gave no class
//   what the class left            the class refused the object
// The file handle belongs to the superclass object once one took it (it
// closes it at OM_DISPOSE); otherwise it is closed here, exactly once.
#include "host/datatypes/descriptor.h"
#include "host/picture/handle_claim.h"
#include "host/starters.h"
#include "host/utility/host_library.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <type_traits>

namespace host::datatypes {

#define HOST_DATATYPES_DECLARE(name, n, ret, params) ret DataTypes##name PLATFORM_ADD_BASE params;
DATATYPES_VECTORS(HOST_DATATYPES_DECLARE)
#undef HOST_DATATYPES_DECLARE

#define HOST_DATATYPES_CHECK(name, n, ret, params) \
    static_assert(std::is_same_v<decltype(DataTypes##name), FN_##name>, #name);
DATATYPES_VECTORS(HOST_DATATYPES_CHECK)
#undef HOST_DATATYPES_CHECK

namespace {

struct Library* dataTypesBase = nullptr;
struct Library* dosBase = nullptr;
struct Library* utilityBase = nullptr;
struct Library* intuitionBase = nullptr;

// The class library each object's class came from, closed by DisposeDTObject;
// the descriptors read at start, in the order they are tried.
struct State {
    std::mutex lock;
    std::map<const void*, struct Library*> classLibraries;
    std::vector<InstalledDataType> installed;
    std::vector<RefusedDescriptor> refused;
    std::size_t longestMask = 0;
};

State& DataTypes()
{
    static State state;
    return state;
}

IPTR DoObjectMethod(Object* o, APTR message)
{
    return LIBCALL(utilityBase, CallHookPkt, &OCLASS(o)->cl_Dispatcher, o, message);
}

// Closing may touch IoErr; the caller's error stays.
void CloseKeepingError(BPTR file)
{
    LONG error = LIBCALL(dosBase, IoErr);
    LIBCALL(dosBase, Close, file);
    LIBCALL(dosBase, SetIoErr, error);
}

bool IsDirectory(CONST_STRPTR name)
{
    BPTR lock = LIBCALL(dosBase, Lock, name, SHARED_LOCK);
    if (lock == 0)
        return false;
    auto fib = std::make_unique<struct FileInfoBlock>();
    bool directory = LIBCALL(dosBase, Examine, lock, fib.get()) && fib->fib_DirEntryType > 0;
    LIBCALL(dosBase, UnLock, lock);
    return directory;
}

// Reads every file of the folder as a descriptor; a damaged one is left out
// (and kept with its error), as the platform skips what it cannot read.
void ReadDescriptors(const std::string& dir, State* state)
{
    state->installed.clear();
    state->refused.clear();
    state->longestMask = 0;
    if (dir.empty())
        return;
    std::vector<std::string> files;
    std::error_code error;
    for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
        if (it->is_regular_file(error))
            files.push_back(it->path().string());
    }
    std::sort(files.begin(), files.end());
    for (const std::string& file : files) {
        ParsedDescriptor parsed = ReadDescriptorFile(file);
        if (parsed.ok)
            state->installed.push_back({file, std::move(parsed.descriptor)});
        else
            state->refused.push_back({file, parsed.error});
    }
    std::stable_sort(state->installed.begin(), state->installed.end(),
                     [](const InstalledDataType& a, const InstalledDataType& b) {
                         return a.descriptor.priority > b.descriptor.priority;
                     });
    for (const InstalledDataType& type : state->installed)
        state->longestMask = std::max(state->longestMask, type.descriptor.mask.size());
}

// The base name of the first descriptor that recognises the file, "" when
// none does; false (with dos's error) when the file could not be read.
bool FindClassFor(BPTR file, const std::string& fileName, std::string* baseName)
{
    State& state = DataTypes();
    std::vector<UBYTE> start(state.longestMask);
    LONG got = 0;
    if (!start.empty()) {
        got = LIBCALL(dosBase, Read, file, start.data(), static_cast<LONG>(start.size()));
        if (got < 0)
            return false;
    }
    baseName->clear();
    for (const InstalledDataType& type : state.installed) {
        if (Recognises(type.descriptor, start.data(), static_cast<std::size_t>(got), fileName)) {
            *baseName = type.descriptor.baseName;
            break;
        }
    }
    return true;
}

}   // namespace

std::vector<InstalledDataType> InstalledDataTypes()
{
    State& state = DataTypes();
    std::lock_guard guard(state.lock);
    return state.installed;
}

std::vector<RefusedDescriptor> RefusedDescriptors()
{
    State& state = DataTypes();
    std::lock_guard guard(state.lock);
    return state.refused;
}

Object* DataTypesNewDTObjectA(struct Library*, APTR name, const struct TagItem* attrs)
{
    auto fileName = static_cast<CONST_STRPTR>(name);
    if (fileName == nullptr) {
        LIBCALL(dosBase, SetIoErr, ERROR_REQUIRED_ARG_MISSING);
        return nullptr;
    }
    if (IsDirectory(fileName)) {
        LIBCALL(dosBase, SetIoErr, ERROR_OBJECT_WRONG_TYPE);
        return nullptr;
    }
    BPTR file = LIBCALL(dosBase, Open, fileName, MODE_OLDFILE);
    if (file == 0)
        return nullptr;   // dos's IoErr stays

    std::string baseName;
    if (!FindClassFor(file, fileName, &baseName)) {
        CloseKeepingError(file);   // the read's own error
        return nullptr;
    }
    if (baseName.empty()) {
        LIBCALL(dosBase, Close, file);
        LIBCALL(dosBase, SetIoErr, DTERROR_UNKNOWN_DATATYPE);
        return nullptr;
    }
    if (LIBCALL(dosBase, Seek, file, 0, OFFSET_BEGINNING) < 0) {
        CloseKeepingError(file);
        return nullptr;
    }

    std::string libraryName = baseName + ".datatype";
    struct Library* classLibrary = LIBCALL(Exec(), OpenLibrary, libraryName.c_str(), 0);
    struct IClass* cl = classLibrary != nullptr ? LIBCALL(classLibrary, ObtainEngine) : nullptr;
    if (cl == nullptr) {
        if (classLibrary != nullptr)
            LIBCALL(Exec(), CloseLibrary, classLibrary);
        LIBCALL(dosBase, Close, file);
        LIBCALL(dosBase, SetIoErr, DTERROR_COULDNT_OPEN);
        return nullptr;
    }

    const struct TagItem tags[] = {
        {DTA_SourceType, DTST_FILE},
        {DTA_Handle, static_cast<IPTR>(file)},
        {DTA_Name, reinterpret_cast<IPTR>(fileName)},
        {static_cast<Tag>(attrs != nullptr ? TAG_MORE : TAG_DONE), reinterpret_cast<IPTR>(attrs)},
    };
    detail::HandleClaim claim{file, false};
    detail::BeginHandleClaim(&claim);
    auto* object = static_cast<Object*>(LIBCALL(intuitionBase, NewObjectA, cl, nullptr, tags));
    detail::EndHandleClaim();

    if (object == nullptr) {
        LONG error = LIBCALL(dosBase, IoErr);
        if (!claim.taken)
            LIBCALL(dosBase, Close, file);
        LIBCALL(Exec(), CloseLibrary, classLibrary);
        LIBCALL(dosBase, SetIoErr, error);
        return nullptr;
    }
    State& state = DataTypes();
    std::lock_guard guard(state.lock);
    state.classLibraries[object] = classLibrary;
    return object;
}

void DataTypesDisposeDTObject(struct Library*, Object* o)
{
    if (o == nullptr)
        return;
    struct Library* classLibrary = nullptr;
    {
        State& state = DataTypes();
        std::lock_guard guard(state.lock);
        auto found = state.classLibraries.find(o);
        if (found != state.classLibraries.end()) {
            classLibrary = found->second;
            state.classLibraries.erase(found);
        }
    }
    LIBCALL(intuitionBase, DisposeObject, o);
    if (classLibrary != nullptr)
        LIBCALL(Exec(), CloseLibrary, classLibrary);
}

// OM_SET through the object's own class, so its dispatcher sees it first.
ULONG DataTypesSetDTAttrsA(struct Library*, Object* o, struct Window*, struct Requester*, const struct TagItem* attrs)
{
    if (o == nullptr)
        return 0;
    struct opSet message = {OM_SET, const_cast<struct TagItem*>(attrs), nullptr};
    return static_cast<ULONG>(DoObjectMethod(o, &message));
}

// One OM_GET a tag, each storing an IPTR through the tag's data; the count of
// attributes obtained.
ULONG DataTypesGetDTAttrsA(struct Library*, Object* o, const struct TagItem* attrs)
{
    if (o == nullptr)
        return 0;
    ULONG obtained = 0;
    struct TagItem* cursor = const_cast<struct TagItem*>(attrs);
    while (struct TagItem* item = LIBCALL(utilityBase, NextTagItem, &cursor)) {
        struct opGet message = {OM_GET, item->ti_Tag, reinterpret_cast<IPTR*>(item->ti_Data)};
        if (DoObjectMethod(o, &message) != 0)
            ++obtained;
    }
    return obtained;
}

namespace {

void StartDataTypes(const BootOptions& options)
{
    {
        State& state = DataTypes();
        std::lock_guard guard(state.lock);
        ReadDescriptors(options.dataTypesDir, &state);
    }
    dosBase = detail::OpenHostLibrary("dos.library");
    utilityBase = detail::OpenHostLibrary("utility.library");
    intuitionBase = detail::OpenHostLibrary("intuition.library");
    using detail::Vector;
#define HOST_DATATYPES_VECTOR(name, n, ret, params) {n, Vector(&DataTypes##name)},
    dataTypesBase = detail::MakeHostLibrary("datatypes.library", 50, "datatypes 50.0 (stand-in)\r\n",
                                            {DATATYPES_VECTORS(HOST_DATATYPES_VECTOR)}, sizeof(struct Library));
#undef HOST_DATATYPES_VECTOR
}

void StopDataTypes()
{
    {
        State& state = DataTypes();
        std::lock_guard guard(state.lock);
        state.classLibraries.clear();
        ReadDescriptors("", &state);
    }
    detail::FreeHostLibrary(dataTypesBase);
    dataTypesBase = nullptr;
    detail::CloseHostLibrary(intuitionBase);
    detail::CloseHostLibrary(utilityBase);
    detail::CloseHostLibrary(dosBase);
}

}   // namespace

const detail::LibraryStarter kStarter{"datatypes.library", &StartDataTypes, &StopDataTypes};
}   // namespace host::datatypes
