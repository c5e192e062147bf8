// Start-up of the stand-in: exec first, then the libraries in the order in
// which they open each other; the stop runs backwards and exec goes last,
// freeing what is left.
#include "host/exec/exec.h"
#include "host/loader/loader.h"
#include "host/starters.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iterator>

namespace host {
namespace {
// Two threads starting at once must not both get through.
std::atomic<bool> g_running{false};

const detail::LibraryStarter* const kStarters[] = {
    &dos::kStarter,       &utility::kStarter,   &graphics::kStarter,
    &intuition::kStarter, &datatypes::kStarter, &picture::kStarter,
};
}

Platform::Platform(const BootOptions& options)
{
    if (g_running.exchange(true)) {
        std::fprintf(stderr, "host::Platform: only one at a time\n");
        std::abort();
    }
    exec::StartExec(options);
    for (const auto* starter : kStarters)
        starter->start(options);
}

Platform::~Platform()
{
    for (auto starter = std::rbegin(kStarters); starter != std::rend(kStarters); ++starter)
        (*starter)->stop();
    exec::StopExec();
    loader::UnloadAll();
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

}   // namespace host
