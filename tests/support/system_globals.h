// Sets the system's library globals for a unit test that calls system code
// directly, the way the library's first open would.
#ifndef TESTS_SUPPORT_SYSTEM_GLOBALS_H
#define TESTS_SUPPORT_SYSTEM_GLOBALS_H

namespace testing_support {

// Needs a running host::Platform. Sets SysBase to exec and opens (version 0)
// whichever of dos, graphics, intuition, utility and datatypes exist into
// DOSBase, GfxBase, IntuitionBase, UtilityBase and DataTypesBase; the
// destructor closes them and clears all six globals.
class SystemGlobals {
public:
    SystemGlobals();
    ~SystemGlobals();
    SystemGlobals(const SystemGlobals&) = delete;
    SystemGlobals& operator=(const SystemGlobals&) = delete;
};

}   // namespace testing_support

#endif
