// Start-up of the stand-in: exec first, then every registered library in
// order; the stop runs backwards and exec goes last, freeing what is left.
#include "host/exec/exec.h"
#include "host/registry.h"

#include <cstdio>
#include <cstdlib>

namespace host {
namespace {
bool g_running = false;
}

Platform::Platform(const BootOptions& options)
{
    if (g_running) {
        std::fprintf(stderr, "host::Platform: only one at a time\n");
        std::abort();
    }
    g_running = true;
    exec::StartExec(options);
    for (const auto& starter : detail::Starters())
        starter.start(options);
}

Platform::~Platform()
{
    const auto& starters = detail::Starters();
    for (auto starter = starters.rbegin(); starter != starters.rend(); ++starter)
        starter->stop();
    exec::StopExec();
    g_running = false;
}

struct ExecBase* Platform::exec() const
{
    return Exec();
}

struct Library* Platform::addResident(const struct Resident* resident)
{
    BPTR segList = exec::NewSegment();
    return static_cast<struct Library*>(LIBCALL(Exec(), InitResident, resident, segList));
}

}  // namespace host
