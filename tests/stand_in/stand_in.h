// Shared by the stand-in's tests: a running platform with the system's
// globals set, a watch on dos Open/Close, and a tiny class library that
// plays "Tolvane.datatype" for datatypes.
#ifndef TESTS_STAND_IN_STAND_IN_H
#define TESTS_STAND_IN_STAND_IN_H

#include "host/host.h"
#include "platform/platform.h"
#include "support/paths.h"
#include "support/system_globals.h"

#include <map>
#include <memory>
#include <vector>

namespace stand_in {

inline host::BootOptions WithSuperclass(UWORD version)
{
    host::BootOptions options;
    options.superVersion = version;
    return options;
}

// One platform for the test, with SysBase, DOSBase ... set as the library's
// first open would set them.
class Running {
public:
    explicit Running(const host::BootOptions& options = {})
        : platform_(options)
        , globals_(std::make_unique<testing_support::SystemGlobals>())
    {
    }
    ~Running() { globals_.reset(); }
    host::Platform& platform() { return platform_; }

private:
    host::Platform platform_;
    std::unique_ptr<testing_support::SystemGlobals> globals_;
};

// Replaces dos's Open and Close vectors (as SetFunction would) to count, per
// handle, how often each was opened and closed; puts them back at the end.
class DosWatch {
public:
    DosWatch();
    ~DosWatch();
    DosWatch(const DosWatch&) = delete;
    DosWatch& operator=(const DosWatch&) = delete;

    std::map<BPTR, int> closes() const;
    std::vector<BPTR> opened() const;
    // Every handle opened while watching was closed exactly once, and nothing else was closed.
    bool eachOpenedClosedOnce() const;
};

// The picture.datatype class, from its library (null when not there).
struct IClass* PictureClass();

// What the test class "Tolvane.datatype" does at OM_NEW: it lets the
// superclass build the object; with failAfterSuper it then leaves the error
// number and disposes of the object again, as a class whose load failed.
struct TestClassBehaviour {
    bool failAfterSuper = false;
    LONG errorNumber = 0;
    // Seen by the class:
    int newCalls = 0;
    BPTR handleSeen = 0;
    std::vector<ULONG> methods;
};
TestClassBehaviour& TestClass();

// Registers the test class library as the resident "Tolvane.datatype".
struct Library* AddTestClassLibrary(host::Platform& platform);

}   // namespace stand_in

#endif
