// The "load through datatypes" session that tests, fuzz targets, benchmarks
// and the command share: the stand-in started, the class library added from
// its resident tag, datatypes and dos opened, objects made for files as an
// application makes them; and the two checks every load is held to, that
// the strips came in order and that the load left nothing behind. No test
// framework here: a fuzz target or a benchmark reports a fault its own way.
#ifndef HARNESS_SESSION_H
#define HARNESS_SESSION_H

#include "host/host.h"

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>

namespace harness {

// OpenLibrary by name on the running stand-in, and its CloseLibrary (which
// takes null).
struct Library* OpenByName(const char* name, ULONG version = 0);
void CloseLib(struct Library* library);

struct SessionOptions {
    host::BootOptions boot;
    // The class library from this file, loaded as the platform's loader
    // loads it (32-bit target only); empty: made from the resident tag of
    // the sources linked in.
    std::string objectFile;
    // The class library held open by the session, so that each load opens
    // and frees only its own things; off, datatypes opens and closes it per
    // object as it does for an application.
    bool holdClassOpen = true;
};

// One running stand-in with the class library added. started() says whether
// all of it came up; when not, startError() says what did not.
class Session {
public:
    explicit Session(const SessionOptions& options = {});
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool started() const { return startError_.empty(); }
    const std::string& startError() const { return startError_; }

    host::Platform& platform() { return *platform_; }
    const struct Resident* resident() const { return resident_; }   // the class library's tag
    // Where a class library loaded from its object file lies: the sections'
    // memory; null and 0 for the one linked in.
    const void* imageBegin() const { return imageBegin_; }
    std::size_t imageSize() const { return imageSize_; }
    struct Library* tolvane() const { return tolvane_; }   // null unless held open
    struct Library* dataTypes() const { return dataTypes_; }
    struct Library* dos() const { return dos_; }

    // NewDTObjectA for a file, the secondary error cleared first: the object,
    // or null with the reason in IoErr().
    Object* NewObject(const std::string& path, const struct TagItem* tags = nullptr);
    LONG IoErr() const;
    void Dispose(Object* object);

private:
    std::optional<host::Platform> platform_;
    const struct Resident* resident_ = nullptr;
    const void* imageBegin_ = nullptr;
    std::size_t imageSize_ = 0;
    struct Library* tolvane_ = nullptr;
    struct Library* dataTypes_ = nullptr;
    struct Library* dos_ = nullptr;
    std::string startError_;
};

// The one session of a process that loads on any thread and never stops the
// stand-in, as a loader module inside another program needs: started by the
// first call, from whichever thread makes it, with that call's options; every
// later call gets the same session. Null when it did not start (startError
// of the first, in *why).
Session* ProcessSession(const SessionOptions& options, std::string* why = nullptr);

// What a load left behind, against a mark taken before it.
struct Leaks {
    long blocks = 0;
    long bytes = 0;
    long pools = 0;
    std::size_t badFrees = 0;   // frees of blocks that were not live

    bool clean() const { return blocks == 0 && bytes == 0 && pools == 0 && badFrees == 0; }
};
std::ostream& operator<<(std::ostream& out, const Leaks& leaks);

// Resets the stand-in's memory counters and remembers where the live ones
// stood; Leaked() is what is live now beyond that.
class MemoryMark {
public:
    MemoryMark();
    Leaks Leaked() const;
    const host::MemoryStats& before() const { return before_; }

private:
    host::MemoryStats before_;
};

// The strips a picture received: from row 0, each following the last, each
// of 1 to STRIP_ROWS rows, none past the picture's height.
struct StripCheck {
    bool inOrder = true;
    ULONG rows = 0;      // where the last strip ended: the rows sent, when in order
    std::string fault;   // the first fault, in words; empty when in order
};
StripCheck CheckStrips(const host::PictureRecord& record);

}   // namespace harness

#endif
