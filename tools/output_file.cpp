#include "tools/output_file.h"

#include "decode/psd_format.h"
#include "host/host.h"
#include "tools/messages.h"
#include "tools/psd_file.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tool {

// A stream over a descriptor that keeps the reason of its first failed
// write: a writer that stops at a failed fwrite leaves nothing in errno by
// the time the file is committed.
struct Sink {
    int fd = -1;
    bool ownsFd = false;
    int error = 0;
};

namespace {

// The temporary files that exist now, for the signal handler: fixed slots of
// fixed size, claimed and released with atomics, read without locks.
constexpr int kSlots = 256;
constexpr std::size_t kNameSize = 4096;
struct Slot {
    std::atomic<int> state{0};   // 0 free, 1 claimed, 2 holds a name
    char name[kNameSize];
};
Slot g_slots[kSlots];
std::atomic<int> g_ending{0};   // the signal that is ending the command

int Claim(const std::string& name)
{
    if (name.size() >= kNameSize)
        return -1;
    for (int i = 0; i < kSlots; ++i) {
        int expected = 0;
        if (g_slots[i].state.compare_exchange_strong(expected, 1)) {
            std::memcpy(g_slots[i].name, name.c_str(), name.size() + 1);
            g_slots[i].state.store(2);
            return i;
        }
    }
    return -1;
}

void Release(int slot)
{
    if (slot >= 0)
        g_slots[slot].state.store(0);
}

void RemoveTemporaries()
{
    for (Slot& slot : g_slots)
        if (slot.state.load() == 2)
            unlink(slot.name);
}

extern "C" void RemoveAndDie(int signal)
{
    RemoveTemporaries();
    std::signal(signal, SIG_DFL);
    raise(signal);
}

// The signals that end the command and that a thread of its own takes.
sigset_t EndingSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&set, signal);
    return set;
}

// A rename into place and an ending signal exclude each other: once the
// signal is taken, no output appears any more, and every one that appeared
// before was seen by its caller's `placed`.
std::mutex g_placing;
std::mutex g_reporterLock;
std::function<void(int)> g_reporter;

void WatchEndingSignals()
{
    sigset_t set = EndingSignals();
    int signal = 0;
    while (sigwait(&set, &signal) != 0 || signal == 0) { }
    {
        std::lock_guard placing(g_placing);
        g_ending.store(signal);
        RemoveTemporaries();
    }
    {
        std::lock_guard guard(g_reporterLock);
        if (!g_reporter)
            EndBySignal(signal);
        g_reporter(signal);
    }
    // A second signal, or a report that does not end, ends the command now.
    timespec wait{2, 0};
    sigtimedwait(&set, nullptr, &wait);
    EndBySignal(signal);
}

mode_t CurrentUmask()
{
    static const mode_t mask = [] {
        mode_t m = umask(0);
        umask(m);
        return m;
    }();
    return mask;
}

std::string Words(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
        return "permission denied";
    case ENOSPC:
        return "no space left on the device";
    case EFBIG:
        return "the file is too large for the device or the limit";
    case ENAMETOOLONG:
        return "file name too long";
    case ENOENT:
        return "the folder does not exist";
    case EROFS:
        return "the device is read-only";
    case EISDIR:
        return "is a folder";
    case EDQUOT:
        return "over the disk quota";
    }
    return std::strerror(error);
}

// The words and, where the platform has one, its number for the failure.
std::string Why(int error, host::FileAccess access)
{
    return Words(error) + ErrorSuffix(host::DosErrorFromHost(error, access));
}

std::string WhyWriting(int error)
{
    return Why(error, host::FileAccess::Write);
}

// A temporary file next to target, with a name no one else picks, in the
// signal cleanup's list before it exists: a signal at any moment after it
// was made removes it. slot: its place in the list, released by the caller.
int MakeTemporary(const std::string& target, std::string& name, int& slot)
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 random{std::random_device{}()};
    std::filesystem::path path(target);
    std::filesystem::path folder = path.parent_path();
    std::string leaf = path.filename().string();
    if (leaf.size() > 200)
        leaf.resize(200);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string tail(12, ' ');
        for (char& c : tail)
            c = letters[random() % (sizeof letters - 1)];
        std::string candidate = (folder / ("." + leaf + ".tolvane-" + tail)).string();
        slot = Claim(candidate);
        int fd = open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0 && g_ending.load()) {
            // Made after the signal's cleanup: no output is begun any more.
            unlink(candidate.c_str());
            close(fd);
            Release(slot);
            slot = -1;
            errno = EINTR;
            return -1;
        }
        if (fd >= 0) {
            name = candidate;
            return fd;
        }
        int error = errno;
        Release(slot);
        slot = -1;
        errno = error;
        if (error != EEXIST)
            return -1;
    }
    return -1;
}

ssize_t SinkWrite(void* cookie, const char* data, std::size_t size)
{
    auto* sink = static_cast<Sink*>(cookie);
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = write(sink->fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (!sink->error)
                sink->error = n < 0 ? errno : ENOSPC;
            return done ? ssize_t(done) : -1;
        }
        done += std::size_t(n);
    }
    return ssize_t(done);
}

int SinkClose(void* cookie)
{
    auto* sink = static_cast<Sink*>(cookie);
    int result = sink->ownsFd ? close(sink->fd) : 0;
    if (result != 0 && !sink->error)
        sink->error = errno;
    return result;
}

std::FILE* OpenSink(Sink& sink)
{
    cookie_io_functions_t functions{nullptr, SinkWrite, nullptr, SinkClose};
    return fopencookie(&sink, "wb", functions);
}

}   // namespace

// A name in quotes, or as ShownName quotes it when it holds control characters.
static std::string Quoted(const std::string& name)
{
    std::string shown = ShownName(name);
    return shown == name ? "'" + name + "'" : shown;
}

bool SameFile(const std::string& a, const std::string& b)
{
    struct stat first, second;
    return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
        first.st_ino == second.st_ino;
}

std::string SameFileRefusal(const std::vector<Job>& jobs)
{
    for (const Job& job : jobs)
        if (job.input != "-" && job.output != "-" && SameFile(job.input, job.output))
            return "the output " + Quoted(job.output) + " is the input " + Quoted(job.input) + " itself";
    return "";
}

void InstallOutputCleanup()
{
    CurrentUmask();
    struct sigaction action { };
    action.sa_handler = RemoveAndDie;
    sigemptyset(&action.sa_mask);
    // A broken pipe belongs to the thread that wrote: it ends the command at once.
    sigaction(SIGPIPE, &action, nullptr);
    // Over a file size limit, a write fails and the command says so.
    std::signal(SIGXFSZ, SIG_IGN);
    sigset_t ending = EndingSignals();
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    std::thread(WatchEndingSignals).detach();
}

void OnEndingSignal(std::function<void(int signal)> report)
{
    std::lock_guard guard(g_reporterLock);
    g_reporter = std::move(report);
}

int EndingSignal()
{
    return g_ending.load();
}

void EndBySignal(int signal)
{
    std::fflush(stdout);
    RemoveTemporaries();   // those begun since the signal was taken
    std::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
    _exit(128 + signal);
}

OutputFile::OutputFile(std::string path)
    : path_(std::move(path))
{
}

OutputFile::~OutputFile()
{
    if (stream_)
        std::fclose(stream_);
    if (!temporary_.empty())
        unlink(temporary_.c_str());
    Release(slot_);
}

std::string OutputFile::Attach(int fd, bool owned)
{
    sink_ = std::make_unique<Sink>();
    sink_->fd = fd;
    sink_->ownsFd = owned;
    stream_ = OpenSink(*sink_);
    if (!stream_) {
        int saved = errno;
        if (owned)
            close(fd);
        return WhyWriting(saved);
    }
    buffer_.resize(1 << 18);
    std::setvbuf(stream_, buffer_.data(), _IOFBF, buffer_.size());
    return "";
}

std::string OutputFile::Open()
{
    if (path_ == "-") {
        std::fflush(stdout);
        std::string error = Attach(STDOUT_FILENO, false);
        return error.empty() ? "" : "cannot write to standard output: " + error;
    }
    std::optional<struct stat> replaced;
    struct stat info;
    if (stat(path_.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode))
            return "cannot write the file: is a folder";
        if (!S_ISREG(info.st_mode)) {
            // A device or a pipe: nothing to keep whole, written as it is.
            int fd = open(path_.c_str(), O_WRONLY | O_CLOEXEC);
            std::string error = fd < 0 ? WhyWriting(errno) : Attach(fd, true);
            return error.empty() ? "" : "cannot create the file: " + error;
        }
        // A link is followed: the file it names is the one replaced.
        std::error_code error;
        std::filesystem::path target = std::filesystem::canonical(path_, error);
        if (!error)
            path_ = target.string();
        replaced = info;
    }
    int fd = MakeTemporary(path_, temporary_, slot_);
    if (fd < 0)
        return "cannot create the file: " + WhyWriting(errno);
    if (replaced) {
        // The file replaced keeps its permissions, and its owner where we may
        // give it, as when it is written in place.
        fchmod(fd, replaced->st_mode & 0777);
        if ((replaced->st_uid != geteuid() || replaced->st_gid != getegid()) &&
            fchown(fd, replaced->st_uid, replaced->st_gid) != 0) {
            // Not ours to give: the file is the command's user's, as a new one.
        }
    } else {
        // The new file gets the permissions a newly created one would.
        fchmod(fd, 0666 & ~CurrentUmask());
    }
    std::string error = Attach(fd, true);
    return error.empty() ? "" : "cannot create the file: " + error;
}

std::string OutputFile::Commit(const std::function<void()>& placed)
{
    bool failed = std::ferror(stream_) != 0;
    failed = std::fflush(stream_) != 0 || failed;
    int saved = errno;
    failed = std::fclose(stream_) != 0 || failed;
    stream_ = nullptr;
    if (sink_ && sink_->error)
        saved = sink_->error;
    if (failed) {
        std::string words = saved ? WhyWriting(saved) : "the device took nothing more";
        return (path_ == "-" ? "cannot write to standard output: " : "cannot write the file: ") + words;
    }
    if (temporary_.empty()) {
        if (placed)
            placed();
        return "";
    }
    std::lock_guard placing(g_placing);
    if (g_ending.load())
        return "cannot put the file in place: the command was interrupted";
    if (rename(temporary_.c_str(), path_.c_str()) != 0)
        return "cannot put the file in place: " + WhyWriting(errno);
    temporary_.clear();
    if (placed)
        placed();
    return "";
}

std::string MakeFolder(const std::string& path)
{
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (!error)
        return "";
    if (error == std::errc::not_a_directory || error == std::errc::file_exists)
        return "cannot make the folder: a file is in the way";
    return "cannot make the folder: " + WhyWriting(error.value());
}

std::string InputPath(const std::string& input, const std::string& shown, std::uint64_t limitPixels,
                      std::string* error)
{
    struct stat named, standardInput;
    bool standard = input == "-";
    if (!standard) {
        if (stat(input.c_str(), &named) != 0 || S_ISREG(named.st_mode) || S_ISDIR(named.st_mode))
            return input;   // read in place, or the load says why it cannot be
        // Standard input by another name (/dev/stdin, /dev/fd/0): its open
        // descriptor, since opening a FIFO again would wait for a new writer.
        standard = fstat(STDIN_FILENO, &standardInput) == 0 && standardInput.st_dev == named.st_dev &&
            standardInput.st_ino == named.st_ino;
    } else if (fstat(STDIN_FILENO, &standardInput) == 0 && S_ISREG(standardInput.st_mode) &&
               lseek(STDIN_FILENO, 0, SEEK_CUR) == 0) {
        return kStandardInPlace;
    }
    // A FIFO waits here for its writer, as any reader of one does.
    int fd = standard ? STDIN_FILENO : open(input.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return input;
    std::string path = CopyInput(fd, shown, limitPixels, error);
    if (!standard)
        close(fd);
    return path;
}

void ReleaseInput(const std::string& input, const std::string& path)
{
    if (!path.empty() && path != kStandardInPlace && path != input)
        RemoveInputCopy(path);
}

std::string CopyInput(int fd, const std::string& what, std::uint64_t limitPixels, std::string* error)
{
    const char* folder = std::getenv("TMPDIR");
    std::string name;
    int slot = -1;   // released by RemoveInputCopy, by name
    int copy = MakeTemporary(std::string(folder && *folder ? folder : "/tmp") + "/input.psd", name, slot);
    if (copy < 0) {
        *error = "cannot make a temporary file for " + what + ": " + WhyWriting(errno);
        return "";
    }
    std::vector<char> buffer(1 << 20);
    // The copy reads on to where its first bytes can tell more, each time,
    // until they tell how much a load could ever read; nothing past that is
    // taken, so that an endless stream ends there (one that is no PSD file
    // at its header).
    std::uint64_t copied = 0, tellAt = PSD_HEADER_SIZE;
    std::optional<std::uint64_t> end;
    while (!end || copied < *end) {
        std::uint64_t wanted = (end ? *end : tellAt) - copied;
        ssize_t n = read(fd, buffer.data(), std::size_t(std::min<std::uint64_t>(buffer.size(), wanted)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *error = "cannot read " + what + ": " + Why(errno, host::FileAccess::Read);
            break;
        }
        if (n == 0)
            break;
        for (ssize_t at = 0; at < n;) {
            ssize_t put = write(copy, buffer.data() + at, std::size_t(n - at));
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0) {
                *error = "cannot copy " + what + ": " + WhyWriting(errno);
                break;
            }
            at += put;
        }
        if (!error->empty())
            break;
        copied += std::uint64_t(n);
        if (!end && copied >= tellAt) {
            FileFacts facts = ReadFileFacts(name);
            end = LoadLength(facts, limitPixels);
            tellAt = facts.lengthToTell;
        }
    }
    close(copy);
    if (!error->empty()) {
        RemoveInputCopy(name);
        return "";
    }
    return name;
}

void RemoveInputCopy(const std::string& path)
{
    unlink(path.c_str());
    for (Slot& slot : g_slots)
        if (slot.state.load() == 2 && path == slot.name)
            slot.state.store(0);
}

}   // namespace tool
