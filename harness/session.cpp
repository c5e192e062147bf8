#include "harness/session.h"
#include "harness/row_loops_choice.h"

#include "decode/decode.h"
#include "lib/library.h"
#include "platform/calls.h"

namespace harness {

struct Library* OpenByName(const char* name, ULONG version)
{
    return LIBCALL(host::Exec(), OpenLibrary, name, version);
}

void CloseLib(struct Library* library)
{
    if (library != nullptr)
        LIBCALL(host::Exec(), CloseLibrary, library);
}

Session::Session(const SessionOptions& options)
{
    // Chosen before the platform boots; on a refusal platform_ stays empty, so platform() must not
    // be called.
    startError_ = UseRowLoopsFromEnvironment();
    if (!startError_.empty())
        return;
    platform_.emplace(options.boot);
    if (options.objectFile.empty()) {
        if (platform_->addResident(&ResidentTag) == nullptr) {
            startError_ = "cannot start " LIBRARY_NAME;
            return;
        }
        resident_ = &ResidentTag;
    } else {
        const host::LoadedObject loaded = host::LoadLibraryObject(options.objectFile);
        if (!loaded.error.empty() || loaded.library == nullptr) {
            startError_ = "cannot load " + options.objectFile + ": " +
                (loaded.error.empty() ? "its library did not initialise" : loaded.error);
            return;
        }
        resident_ = loaded.resident;
        imageBegin_ = loaded.imageBegin;
        imageSize_ = loaded.imageSize;
    }
    if (options.holdClassOpen) {
        tolvane_ = OpenByName(LIBRARY_NAME, LIBRARY_VERSION);
        if (tolvane_ == nullptr) {
            startError_ = "cannot open " LIBRARY_NAME;
            return;
        }
    }
    dataTypes_ = OpenByName("datatypes.library", 39);
    dos_ = OpenByName("dos.library", 39);
    if (dataTypes_ == nullptr || dos_ == nullptr)
        startError_ = "cannot open datatypes.library";
}

// Runs after a failed start too, when some of these are still null. The body closes the libraries
// before the members go, so platform_ is still there for the calls.
Session::~Session()
{
    CloseLib(dos_);
    CloseLib(dataTypes_);
    CloseLib(tolvane_);
}

Object* Session::NewObject(const std::string& path, const struct TagItem* tags)
{
    // Without this, IoErr() after a load could report an earlier load's error.
    LIBCALL(dos_, SetIoErr, 0);
    // datatypes takes the name as a file name and never writes to it.
    return LIBCALL(dataTypes_, NewDTObjectA, const_cast<char*>(path.c_str()), const_cast<struct TagItem*>(tags));
}

LONG Session::IoErr() const
{
    return LIBCALL(dos_, IoErr);
}

void Session::Dispose(Object* object)
{
    LIBCALL(dataTypes_, DisposeDTObject, object);
}

// The static keeps a failed start as well: later calls return null again and do not retry,
// whatever their options.
Session* ProcessSession(const SessionOptions& options, std::string* why)
{
    // Never destroyed: threads of the program may still load while it exits.
    static Session* const session = new Session(options);
    if (!session->started()) {
        if (why != nullptr)
            *why = session->startError();
        return nullptr;
    }
    return session;
}

std::ostream& operator<<(std::ostream& out, const Leaks& leaks)
{
    return out << leaks.blocks << " blocks, " << leaks.bytes << " bytes and " << leaks.pools << " pools left, "
               << leaks.badFrees << " bad frees";
}

MemoryMark::MemoryMark()
{
    // Leaked() reports badFrees as an absolute count, so it relies on this reset; a newer mark
    // also restarts the count for an older one.
    host::ResetMemoryStats();
    before_ = host::GetMemoryStats();
}

Leaks MemoryMark::Leaked() const
{
    const host::MemoryStats now = host::GetMemoryStats();
    Leaks leaks;
    // Signed, so that memory freed since the mark shows as a negative count: 10 blocks before and
    // 8 now give -2, which is not clean() either.
    leaks.blocks = static_cast<long>(now.liveBlocks) - static_cast<long>(before_.liveBlocks);
    leaks.bytes = static_cast<long>(now.liveBytes) - static_cast<long>(before_.liveBytes);
    leaks.pools = static_cast<long>(now.livePools) - static_cast<long>(before_.livePools);
    leaks.badFrees = now.badFrees;
    return leaks;
}

StripCheck CheckStrips(const host::PictureRecord& record)
{
    StripCheck check;
    for (const host::StripRecord& strip : record.strips) {
        // Strips of one row at rows 0 and 1 leave rows at 2; a next one at row 3 is a fault.
        // Testing inOrder first keeps the first fault's text.
        if (check.inOrder && (strip.top != check.rows || strip.height == 0 || strip.height > STRIP_ROWS)) {
            check.inOrder = false;
            check.fault = "a strip of " + std::to_string(strip.height) + " rows at row " + std::to_string(strip.top) +
                " after row " + std::to_string(check.rows);
        }
        check.rows = strip.top + strip.height;
    }
    // A record height of 0 skips this bound.
    if (check.inOrder && record.height != 0 && check.rows > record.height) {
        check.inOrder = false;
        check.fault = std::to_string(check.rows) + " rows sent to a picture of " + std::to_string(record.height);
    }
    return check;
}

}   // namespace harness
