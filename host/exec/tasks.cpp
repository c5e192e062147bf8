// exec tasks: every thread is a task (a Process, so that dos finds its
// IoErr and its packet port), made on the thread's first call. Signals,
// message ports and semaphores live under the exec lock; a task waits on its
// own condition variable.
#include "host/exec/exec.h"

#include "platform/lists.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>

namespace host::exec {
namespace {

// Signals 0 to 15 belong to the system; AllocSignal(-1) hands out 31 down to 16.
constexpr ULONG kSystemSignals = 0x0000FFFF;
constexpr int kProcessPortSignal = 8;
constexpr UBYTE kPortActionMask = 3;

struct HostTask {
    struct Process process;
    std::string name;
    std::condition_variable wake;
    // Bumped at every signal, so that a waiter can watch for one without the lock.
    std::atomic<unsigned long> signalled{0};
    int forbidNest = 0;
    HostEmulHandle emul{};
};

struct TaskState {
    std::unordered_map<const struct Task*, std::unique_ptr<HostTask>> tasks;
    std::condition_variable semaphoreReleased;
    long threadNumber = 0;
};

TaskState* g_tasks = nullptr;
// Bumped at each start and stop, so that a thread's cached task from an
// earlier Platform is never used again.
std::atomic<unsigned long> g_epoch{1};

thread_local HostTask* t_task = nullptr;
thread_local unsigned long t_epoch = 0;

// Frees the thread's task when the thread ends, so that programs whose thread
// pools come and go do not keep a record for every thread they ever had. A
// task of an earlier Platform went with that Platform's records.
struct TaskRelease {
    ~TaskRelease()
    {
        auto lock = LockExec();
        if (t_task != nullptr && t_epoch == g_epoch.load() && g_tasks != nullptr)
            g_tasks->tasks.erase(&t_task->process.pr_Task);
        t_task = nullptr;
    }
};
thread_local TaskRelease t_release;

std::recursive_mutex& ForbidMutex()
{
    static std::recursive_mutex* mutex = new std::recursive_mutex;
    return *mutex;
}

// The calling thread's task; made on first use. Holds the exec lock.
HostTask* Current()
{
    unsigned long epoch = g_epoch.load();
    if (t_task != nullptr && t_epoch == epoch)
        return t_task;
    if (g_tasks == nullptr) {
        std::fprintf(stderr, "exec: a task is needed but no Platform runs\n");
        std::abort();
    }
    auto task = std::make_unique<HostTask>();
    task->name = "thread " + std::to_string(++g_tasks->threadNumber);
    struct Process* process = &task->process;
    std::memset(process, 0, sizeof *process);
    process->pr_Task.tc_Node.ln_Type = NT_PROCESS;
    process->pr_Task.tc_Node.ln_Name = task->name.data();
    process->pr_Task.tc_SigAlloc = kSystemSignals;
    NewList(&process->pr_Task.tc_MemEntry);
    struct MsgPort* port = &process->pr_MsgPort;
    port->mp_Node.ln_Type = NT_MSGPORT;
    port->mp_Flags = PA_SIGNAL;
    port->mp_SigBit = kProcessPortSignal;
    port->mp_SigTask = &process->pr_Task;
    NewList(&port->mp_MsgList);
    InitEmulHandle(task->emul);
    task->emul.task = &process->pr_Task;
    t_task = task.get();
    t_epoch = epoch;
    (void)&t_release;   // odr-use: its destructor is registered with the thread
    g_tasks->tasks.emplace(&process->pr_Task, std::move(task));
    return t_task;
}

HostTask* Find(const struct Task* task)
{
    auto found = g_tasks->tasks.find(task);
    return found == g_tasks->tasks.end() ? nullptr : found->second.get();
}

// A signal often follows soon: the file system handler's answer to the
// packet just sent, or the loading task's next packet once it has used up a
// buffer (30 to 300 us). Watching for it that long is much cheaper than
// sleeping on the condition variable and being woken: in a virtual machine
// a sleeping thread's processor is given back to the host, and waking it
// took 30 us to 2.5 ms here. After the first 20 us the watch yields at every
// look, as the task that is to signal may be waiting for this processor.
constexpr auto kSpinBeforeYield = std::chrono::microseconds(20);
constexpr auto kSpinBeforeSleep = std::chrono::microseconds(300);

void SpinForSignal(std::unique_lock<std::mutex>& lock, HostTask* task)
{
    static const bool alone = std::thread::hardware_concurrency() < 2;
    if (alone)
        return;
    const unsigned long seen = task->signalled.load(std::memory_order_acquire);
    lock.unlock();
    const auto start = std::chrono::steady_clock::now();
    bool yielding = false;
    for (unsigned spins = 1; task->signalled.load(std::memory_order_acquire) == seen; ++spins) {
        if (yielding || spins % 64 == 0) {
            const auto waited = std::chrono::steady_clock::now() - start;
            if (waited >= kSpinBeforeSleep)
                break;
            yielding = waited >= kSpinBeforeYield;
        }
        if (yielding) {
            std::this_thread::yield();
            continue;
        }
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    lock.lock();
}

// A task that waits lets others run: its Forbid is broken while it waits and
// holds again once it runs. The exec lock is let go first, as a forbidding
// task may need it.
void BreakForbid(HostTask* task)
{
    for (int n = 0; n < task->forbidNest; ++n)
        ForbidMutex().unlock();
}

void RestoreForbid(std::unique_lock<std::mutex>& lock, HostTask* task)
{
    if (task->forbidNest == 0)
        return;
    lock.unlock();
    for (int n = 0; n < task->forbidNest; ++n)
        ForbidMutex().lock();
    lock.lock();
}

ULONG WaitLocked(std::unique_lock<std::mutex>& lock, HostTask* task, ULONG signalSet)
{
    struct Task* tc = &task->process.pr_Task;
    if (signalSet == 0)
        return 0;
    tc->tc_SigWait = signalSet;
    if ((tc->tc_SigRecvd & signalSet) == 0) {
        BreakForbid(task);
        SpinForSignal(lock, task);
        task->wake.wait(lock, [&] { return (tc->tc_SigRecvd & signalSet) != 0; });
        RestoreForbid(lock, task);
    }
    tc->tc_SigWait = 0;
    ULONG received = tc->tc_SigRecvd & signalSet;
    tc->tc_SigRecvd &= ~received;
    return received;
}

void SignalLocked(struct Task* task, ULONG signalSet)
{
    HostTask* target = Find(task);
    if (target == nullptr)
        return;
    target->process.pr_Task.tc_SigRecvd |= signalSet;
    target->signalled.fetch_add(1, std::memory_order_release);
    target->wake.notify_all();
}

// The owner of a port that its reply arrives on flips mp_Flags between
// PA_SIGNAL and PA_IGNORE in place, without any lock, as the platform lets
// it; the flag byte is read as it stands when a message arrives.
#if defined(__SANITIZE_THREAD__)
__attribute__((no_sanitize("thread"), noinline))
#endif
UBYTE PortAction(const struct MsgPort* port)
{
    return *reinterpret_cast<const volatile UBYTE*>(&port->mp_Flags) & kPortActionMask;
}

void ArriveLocked(struct MsgPort* port, struct Message* message)
{
    ListAddTail(&port->mp_MsgList, &message->mn_Node);
    if (PortAction(port) == PA_SIGNAL && port->mp_SigTask != nullptr)
        SignalLocked(static_cast<struct Task*>(port->mp_SigTask), 1UL << port->mp_SigBit);
}

}   // namespace

std::size_t LiveTasks()
{
    auto lock = LockExec();
    return g_tasks == nullptr ? 0 : g_tasks->tasks.size();
}

void StartTasks()
{
    auto lock = LockExec();
    g_tasks = new TaskState;
    ++g_epoch;
}

void StopTasks()
{
    auto lock = LockExec();
    delete g_tasks;
    g_tasks = nullptr;
    ++g_epoch;
}

struct Task* ExecFindTask(struct Library*, CONST_STRPTR name)
{
    auto lock = LockExec();
    if (name == nullptr)
        return &Current()->process.pr_Task;
    for (auto& [tc, task] : g_tasks->tasks) {
        if (task->name == name)
            return &task->process.pr_Task;
    }
    return nullptr;
}

ULONG ExecWait(struct Library*, ULONG signalSet)
{
    auto lock = LockExec();
    return WaitLocked(lock, Current(), signalSet);
}

void ExecSignal(struct Library*, struct Task* task, ULONG signalSet)
{
    auto lock = LockExec();
    SignalLocked(task, signalSet);
}

ULONG ExecSetSignal(struct Library*, ULONG newSignals, ULONG signalSet)
{
    auto lock = LockExec();
    HostTask* task = Current();
    struct Task* tc = &task->process.pr_Task;
    ULONG old = tc->tc_SigRecvd;
    tc->tc_SigRecvd = (old & ~signalSet) | (newSignals & signalSet);
    return old;
}

LONG ExecAllocSignal(struct Library*, LONG signalNum)
{
    auto lock = LockExec();
    struct Task* tc = &Current()->process.pr_Task;
    LONG chosen = -1;
    if (signalNum == -1) {
        for (LONG bit = 31; bit >= 0 && chosen < 0; --bit) {
            if ((tc->tc_SigAlloc & (1UL << bit)) == 0)
                chosen = bit;
        }
    } else if (signalNum >= 0 && signalNum < 32 && (tc->tc_SigAlloc & (1UL << signalNum)) == 0) {
        chosen = signalNum;
    }
    if (chosen >= 0) {
        tc->tc_SigAlloc |= 1UL << chosen;
        tc->tc_SigRecvd &= ~(1UL << chosen);
    }
    return chosen;
}

void ExecFreeSignal(struct Library*, LONG signalNum)
{
    if (signalNum < 0 || signalNum > 31)
        return;
    auto lock = LockExec();
    Current()->process.pr_Task.tc_SigAlloc &= ~(1UL << signalNum);
}

void ExecPutMsg(struct Library*, struct MsgPort* port, struct Message* message)
{
    auto lock = LockExec();
    message->mn_Node.ln_Type = NT_MESSAGE;
    ArriveLocked(port, message);
}

struct Message* ExecGetMsg(struct Library*, struct MsgPort* port)
{
    auto lock = LockExec();
    return reinterpret_cast<struct Message*>(ListRemHead(&port->mp_MsgList));
}

void ExecReplyMsg(struct Library*, struct Message* message)
{
    auto lock = LockExec();
    struct MsgPort* port = message->mn_ReplyPort;
    if (port == nullptr) {
        message->mn_Node.ln_Type = NT_FREEMSG;
        return;
    }
    message->mn_Node.ln_Type = NT_REPLYMSG;
    ArriveLocked(port, message);
}

struct Message* ExecWaitPort(struct Library*, struct MsgPort* port)
{
    auto lock = LockExec();
    HostTask* task = Current();
    ULONG signal = 1UL << port->mp_SigBit;
    while (IsListEmpty(&port->mp_MsgList))
        WaitLocked(lock, task, signal);
    return reinterpret_cast<struct Message*>(port->mp_MsgList.lh_Head);
}

struct MsgPort* ExecCreateMsgPort(struct Library* base)
{
    LONG signal = ExecAllocSignal(base, -1);
    if (signal < 0)
        return nullptr;
    auto* port = static_cast<struct MsgPort*>(ExecAllocMem(base, sizeof(struct MsgPort), MEMF_PUBLIC | MEMF_CLEAR));
    if (port == nullptr) {
        ExecFreeSignal(base, signal);
        return nullptr;
    }
    port->mp_Node.ln_Type = NT_MSGPORT;
    port->mp_Flags = PA_SIGNAL;
    port->mp_SigBit = static_cast<UBYTE>(signal);
    port->mp_SigTask = ExecFindTask(base, nullptr);
    NewList(&port->mp_MsgList);
    return port;
}

void ExecDeleteMsgPort(struct Library* base, struct MsgPort* port)
{
    if (port == nullptr)
        return;
    {
        auto lock = LockExec();
        if (HostTask* owner = Find(static_cast<struct Task*>(port->mp_SigTask)))
            owner->process.pr_Task.tc_SigAlloc &= ~(1UL << port->mp_SigBit);
    }
    ExecFreeMem(base, port, sizeof(struct MsgPort));
}

void ExecInitSemaphore(struct Library*, struct SignalSemaphore* sigSem)
{
    auto lock = LockExec();
    std::memset(sigSem, 0, sizeof *sigSem);
    sigSem->ss_Link.ln_Type = NT_SEMAPHORE;
    struct MinList* queue = &sigSem->ss_WaitQueue;
    queue->mlh_Head = reinterpret_cast<struct MinNode*>(&queue->mlh_Tail);
    queue->mlh_Tail = nullptr;
    queue->mlh_TailPred = reinterpret_cast<struct MinNode*>(&queue->mlh_Head);
    sigSem->ss_QueueCount = -1;
}

void ExecObtainSemaphore(struct Library*, struct SignalSemaphore* sigSem)
{
    auto lock = LockExec();
    HostTask* task = Current();
    struct Task* me = &task->process.pr_Task;
    ++sigSem->ss_QueueCount;
    if (sigSem->ss_Owner != me) {
        while (sigSem->ss_Owner != nullptr) {
            BreakForbid(task);
            g_tasks->semaphoreReleased.wait(lock, [&] { return sigSem->ss_Owner == nullptr; });
            RestoreForbid(lock, task);
        }
        sigSem->ss_Owner = me;
    }
    ++sigSem->ss_NestCount;
}

void ExecReleaseSemaphore(struct Library*, struct SignalSemaphore* sigSem)
{
    auto lock = LockExec();
    struct Task* me = &Current()->process.pr_Task;
    if (sigSem->ss_Owner != me || sigSem->ss_NestCount <= 0) {
        std::fprintf(stderr, "exec: ReleaseSemaphore of a semaphore this task does not hold\n");
        return;
    }
    --sigSem->ss_QueueCount;
    if (--sigSem->ss_NestCount == 0) {
        sigSem->ss_Owner = nullptr;
        g_tasks->semaphoreReleased.notify_all();
    }
}

ULONG ExecAttemptSemaphore(struct Library*, struct SignalSemaphore* sigSem)
{
    auto lock = LockExec();
    struct Task* me = &Current()->process.pr_Task;
    if (sigSem->ss_Owner != nullptr && sigSem->ss_Owner != me)
        return FALSE;
    sigSem->ss_Owner = me;
    ++sigSem->ss_NestCount;
    ++sigSem->ss_QueueCount;
    return TRUE;
}

// Forbid keeps every other task that forbids out until the matching Permit.
void ExecForbid(struct Library*)
{
    HostTask* task;
    {
        auto lock = LockExec();
        task = Current();
    }
    ForbidMutex().lock();
    ++task->forbidNest;
}

void ExecPermit(struct Library*)
{
    HostTask* task;
    {
        auto lock = LockExec();
        task = Current();
    }
    if (task->forbidNest == 0)
        return;
    --task->forbidNest;
    ForbidMutex().unlock();
}

struct EmulHandle* CurrentEmulHandle()
{
    auto lock = LockExec();
    return &Current()->emul.handle;
}

}   // namespace host::exec

namespace host {

const struct EmulHandle* TaskEmulHandle(const struct Task* task)
{
    auto lock = exec::LockExec();
    exec::HostTask* found = exec::g_tasks == nullptr ? nullptr : exec::Find(task);
    return found == nullptr ? nullptr : &found->emul.handle;
}

}   // namespace host
