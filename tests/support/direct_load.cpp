/*
 * Runs the PSD decoder straight on a file, using a subclass of picture.datatype made here. A
 * DirectLoadSession opens the libraries, points the global bases at them and registers the class;
 * it must exist before DirectLoadFile is called. That function creates the object, fills a
 * DecodeState, opens the packet stream and parses or decodes. The returned DirectLoad owns the
 * object and should be gone before the session, whose destructor frees the object's class.
 */
#include "direct_load.h"

#include "paths.h"

#include "decode/decode.h"
#include "platform/platform.h"
#include "stream/packet_stream.h"

#include <stdexcept>
#include <utility>

namespace testing_support {

namespace {

// Set as the last step of the constructor, so a session that failed to build is never seen as
// current.
DirectLoadSession* currentSession = nullptr;

// Indexes into libraries_, in the same order as the names and versions arrays of the constructor.
enum { kDos, kGraphics, kIntuition, kUtility, kDataTypes, kPicture };

// Everything goes to picture.datatype, as a class that adds nothing would.
IPTR PassToSuperclass(struct IClass* cl, Object* object, Msg msg)
{
    return DoSuperMethodA(cl, object, msg);
}

// The class keeps a pointer to this record as its dispatcher entry, so it has static storage.
const struct EmulLibEntry passGate = {TRAP_LIB, 0, reinterpret_cast<void (*)(void)>(PassToSuperclass)};

}   // namespace

DirectLoadSession::DirectLoadSession()
{
    if (currentSession != nullptr)
        throw std::logic_error("one DirectLoadSession at a time");
    if (host::Exec() == nullptr)
        throw std::logic_error("DirectLoadSession needs a running host::Platform");
    SysBase = host::Exec();
    static const char* const names[] = {"dos.library",     "graphics.library",  "intuition.library",
                                        "utility.library", "datatypes.library", "datatypes/picture.datatype"};
    static const ULONG versions[] = {39, 39, 39, 39, 39, 43};
    for (int i = 0; i < 6; i++) {
        libraries_[i] = OpenLibrary(names[i], versions[i]);
        // A constructor that throws gets no destructor call, so what is already open is closed by
        // hand: a failure at i = 3 closes 2, 1 and 0.
        if (libraries_[i] == nullptr) {
            for (int j = i - 1; j >= 0; j--)
                CloseLibrary(libraries_[j]);
            throw std::runtime_error(std::string("cannot open ") + names[i]);
        }
    }
    pointGlobals();

    class_ = MakeClass(const_cast<char*>(kDirectLoadClassName), const_cast<char*>("picture.datatype"), nullptr, 0, 0);
    if (class_ == nullptr) {
        for (int j = 5; j >= 0; j--)
            CloseLibrary(libraries_[j]);
        throw std::runtime_error("cannot make the test subclass of picture.datatype");
    }
    // The dispatcher is in place before AddClass makes the class public.
    class_->cl_Dispatcher.h_Entry = reinterpret_cast<HOOKFUNC>(const_cast<struct EmulLibEntry*>(&passGate));
    AddClass(class_);
    currentSession = this;
}

DirectLoadSession::~DirectLoadSession()
{
    // The class calls below go through the global bases, which may have been cleared since the
    // last load. The class goes before the library of its superclass is closed.
    pointGlobals();
    RemoveClass(class_);
    FreeClass(class_);
    for (int j = 5; j >= 0; j--)
        CloseLibrary(libraries_[j]);
    currentSession = nullptr;
}

// Again before every load and disposal: the class library, when a test also
// loads through it, clears the globals as it closes.
void DirectLoadSession::pointGlobals() const
{
    SysBase = host::Exec();
    DOSBase = libraries_[kDos];
    GfxBase = libraries_[kGraphics];
    IntuitionBase = libraries_[kIntuition];
    UtilityBase = libraries_[kUtility];
    DataTypesBase = libraries_[kDataTypes];
}

ULONG DirectLoadSession::superVersion() const
{
    // At least 43, the version the constructor asks for.
    return libraries_[kPicture]->lib_Version;
}

DirectLoadSession* DirectLoadSession::current()
{
    return currentSession;
}

// The source gives up its object, so that only one DirectLoad disposes of it. The state is a plain
// copy and owns nothing of the object.
DirectLoad::DirectLoad(DirectLoad&& other) noexcept
    : result(other.result)
    , object(std::exchange(other.object, nullptr))
    , decoded(other.decoded)
    , state(other.state)
{
}

DirectLoad& DirectLoad::operator=(DirectLoad&& other) noexcept
{
    // Without this test a self-assignment would dispose of the object it is about to take.
    if (this != &other) {
        dispose();
        result = other.result;
        object = std::exchange(other.object, nullptr);
        decoded = other.decoded;
        state = other.state;
    }
    return *this;
}

DirectLoad::~DirectLoad()
{
    dispose();
}

const host::PictureRecord* DirectLoad::record() const
{
    return object != nullptr ? host::GetPictureRecord(object) : nullptr;
}

// The caller becomes the owner and has to dispose of the object; record() returns null from then
// on.
Object* DirectLoad::release()
{
    return std::exchange(object, nullptr);
}

void DirectLoad::dispose()
{
    if (object == nullptr)
        return;
    if (DirectLoadSession::current() != nullptr)
        DirectLoadSession::current()->pointGlobals();
    // The member is null before the call starts, so a later dispose() or the destructor does
    // nothing.
    DisposeObject(std::exchange(object, nullptr));
}

DirectLoad DirectLoadFile(const std::string& path, const DirectLoadOptions& options)
{
    DirectLoadSession* session = DirectLoadSession::current();
    if (session == nullptr)
        throw std::logic_error("DirectLoadFile needs a DirectLoadSession");

    session->pointGlobals();
    DirectLoad load;
    BPTR handle = host::OpenFile(path, options.withHandler);
    if (handle == 0)
        throw std::runtime_error("cannot open " + path);
    struct TagItem tags[] = {
        {DTA_SourceType, DTST_FILE},
        {DTA_Handle, static_cast<IPTR>(handle)},
        {DTA_Name, reinterpret_cast<IPTR>(path.c_str())},
        {TAG_DONE, 0},
    };
    load.object = static_cast<Object*>(NewObjectA(session->testClass(), nullptr, tags));
    if (load.object == nullptr) {
        // Once the object exists it owns the handle, so this is the one path that closes it here.
        host::CloseFile(handle);   // the object would have closed it
        return load;
    }

    // As the load entry fills it.
    struct DecodeState& state = load.state;
    state.superVersion = session->superVersion();
    state.objClass = session->testClass();
    state.object = load.object;
    BPTR objectHandle = 0;
    struct TagItem fetch[] = {
        {PDTA_BitMapHeader, reinterpret_cast<IPTR>(&state.bmhd)},
        {DTA_Handle, reinterpret_cast<IPTR>(&objectHandle)},
        {DTA_Name, reinterpret_cast<IPTR>(&state.name)},
        {TAG_DONE, 0},
    };
    GetDTAttrsA(load.object, fetch);
    // The stream reads from the handle fetched back from the object. If it cannot be opened, the
    // load still carries the object and disposes of it later.
    state.stream = PacketStreamOpen(objectHandle, options.streamSize);
    if (state.stream == nullptr) {
        load.result = ERROR_NO_FREE_STORE;
        return load;
    }
    // The hook gets a filled state with an open stream, so it can alter either before any
    // decoding.
    if (options.beforeDecode)
        options.beforeDecode(state);
    if (options.parseOnly) {
        // The parse alone is given a pool made here, while DecodePicture is called without one
        // from this function.
        state.pool = CreatePool(MEMF_PUBLIC, 0x8000, 0x6000);
        if (state.pool == nullptr)
            throw std::runtime_error("no pool for the parse");
        load.parsed = ParsePsdHeader(&state);
        DeletePool(state.pool);
        state.pool = nullptr;
        state.rowLengths = nullptr;
    } else {
        load.result = DecodePicture(&state);
        load.decoded = true;
    }
    // Both branches end here, whatever they returned. The stream is closed while the object, and
    // with it the handle, is still alive.
    PacketStreamClose(state.stream);
    state.stream = nullptr;
    return load;
}

DirectLoad DirectLoadBytes(const std::vector<uint8_t>& bytes, const DirectLoadOptions& options)
{
    // The temporary file is a local and ends with this call, though the returned object lives on.
    // A test that needs the path afterwards should keep its own file and use DirectLoadFile.
    TempFile file(bytes);
    return DirectLoadFile(file.path(), options);
}

}   // namespace testing_support
