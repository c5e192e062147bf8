// The file system handler: a process of its own that takes packets from its
// port, reads the real file at the file's position, and puts each packet
// back on its dp_Port (mn_ReplyPort is not used, as the platform's handlers
// return packets).
#include "host/dos/dos_internal.h"

#include <cerrno>
#include <future>
#include <unistd.h>

namespace host::dos {
namespace {

// Never destroyed at exit, where a platform that was never stopped (a loader
// module's, inside another program) still has the handler running.
std::thread* g_thread = nullptr;
struct MsgPort* g_port = nullptr;
// The handler's own packet that ends it; never answered.
struct StandardPacket g_stopPacket;

void ServeRead(struct DosPacket* packet)
{
    DosState& dos = State();
    bool fail = false;
    LONG error = 0;
    std::shared_ptr<OpenFile> file;
    {
        std::lock_guard<std::mutex> guard(dos.mutex);
        ++dos.readPackets;
        long nth = ++dos.readsSinceFaults;
        const DosFaults& faults = dos.faults;
        // readFailures below 0: every packet from the nth on fails.
        if (faults.failReadPacket > 0 && nth >= faults.failReadPacket &&
            (faults.readFailures < 0 || nth < faults.failReadPacket + faults.readFailures)) {
            fail = true;
            error = faults.readErrorNumber;
        }
        // A copy: the packed packet's field may be misaligned for a reference.
        const SIPTR reference = packet->dp_Arg1;
        auto found = dos.references.find(reference);
        if (found != dos.references.end())
            file = found->second;
    }
    if (fail) {
        packet->dp_Res1 = -1;
        packet->dp_Res2 = error;
        return;
    }
    if (file == nullptr) {
        packet->dp_Res1 = -1;
        packet->dp_Res2 = ERROR_OBJECT_NOT_FOUND;
        return;
    }
    if (packet->dp_Arg3 < 0 || (packet->dp_Arg2 == 0 && packet->dp_Arg3 > 0)) {
        packet->dp_Res1 = -1;
        packet->dp_Res2 = ERROR_BAD_NUMBER;
        return;
    }
    std::lock_guard<std::mutex> guard(file->mutex);
    ssize_t got = packet->dp_Arg3 == 0 ? 0 :
                                         pread(file->fd, reinterpret_cast<void*>(packet->dp_Arg2),
                                               static_cast<std::size_t>(packet->dp_Arg3), file->position);
    if (got < 0) {
        // A read that fails must say why, for the requester.
        LONG error = DosErrorFromHost(errno, FileAccess::Read);
        packet->dp_Res1 = -1;
        packet->dp_Res2 = error != 0 ? error : ERROR_SEEK_ERROR;
        return;
    }
    file->position += got;
    packet->dp_Res1 = got;
    packet->dp_Res2 = 0;
}

void HandlerMain(std::promise<struct MsgPort*>* ready)
{
    struct Library* exec = ExecLib();
    struct MsgPort* port = &Me()->pr_MsgPort;
    ready->set_value(port);
    for (;;) {
        LIBCALL(exec, WaitPort, port);
        struct Message* message;
        while ((message = LIBCALL(exec, GetMsg, port)) != nullptr) {
            if (message == &g_stopPacket.sp_Msg)
                return;
            auto* packet = reinterpret_cast<struct DosPacket*>(message->mn_Node.ln_Name);
            if (packet == nullptr)
                continue;   // not a packet: nobody to answer
            if (packet->dp_Type == ACTION_READ) {
                ServeRead(packet);
            } else {
                packet->dp_Res1 = 0;
                packet->dp_Res2 = ERROR_ACTION_NOT_KNOWN;
            }
            struct Message* reply = packet->dp_Link != nullptr ? packet->dp_Link : message;
            if (packet->dp_Port != nullptr)
                LIBCALL(exec, PutMsg, packet->dp_Port, reply);
        }
    }
}

}   // namespace

struct MsgPort* StartHandler()
{
    std::promise<struct MsgPort*> ready;
    auto port = ready.get_future();
    g_thread = new std::thread(HandlerMain, &ready);
    g_port = port.get();
    return g_port;
}

void StopHandler()
{
    if (g_thread == nullptr)
        return;
    g_stopPacket = StandardPacket{};
    LIBCALL(ExecLib(), PutMsg, g_port, &g_stopPacket.sp_Msg);
    g_thread->join();
    delete g_thread;
    g_thread = nullptr;
    g_port = nullptr;
}

}   // namespace host::dos
