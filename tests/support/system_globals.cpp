/*
 * Fills the system's library globals from one table of names and addresses, and clears them by
 * walking that table backwards, so the library opened last is closed first.
 */
#include "support/system_globals.h"

#include "host/host.h"
#include "platform/calls.h"

#include <cstdio>
#include <cstdlib>
#include <iterator>

namespace testing_support {
namespace {

struct Global {
    const char* name;
    struct Library** base;
};

const Global kGlobals[] = {
    {"dos.library", &DOSBase},         {"graphics.library", &GfxBase},        {"intuition.library", &IntuitionBase},
    {"utility.library", &UtilityBase}, {"datatypes.library", &DataTypesBase},
};

}   // namespace

SystemGlobals::SystemGlobals()
{
    struct ExecBase* exec = host::Exec();
    if (exec == nullptr) {
        std::fprintf(stderr, "SystemGlobals: start a host::Platform first\n");
        std::abort();
    }
    SysBase = exec;
    // A library that does not open leaves null in its global, which the destructor takes as
    // nothing to close.
    for (const Global& global : kGlobals)
        *global.base = LIBCALL(exec, OpenLibrary, global.name, 0);
}

SystemGlobals::~SystemGlobals()
{
    // Looked up again: without exec the closes are skipped, but the globals are still cleared.
    struct ExecBase* exec = host::Exec();
    for (auto global = std::rbegin(kGlobals); global != std::rend(kGlobals); ++global) {
        if (exec != nullptr && *global->base != nullptr)
            LIBCALL(exec, CloseLibrary, *global->base);
        *global->base = nullptr;
    }
    SysBase = nullptr;
}

}   // namespace testing_support
