// dos of the stand-in, shared between its files: the open files, the file
// system handler, the environment store and the argument parser.
#ifndef HOST_DOS_DOS_INTERNAL_H
#define HOST_DOS_DOS_INTERNAL_H

#include "host/host.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace host::dos {

// A real file open for reading. The handler's reads and dos Seek move the
// same position under the same mutex.
struct OpenFile {
    int fd = -1;
    std::string path;
    std::mutex mutex;
    long long position = 0;
    ~OpenFile();
};

struct LockRecord {
    std::string path;
};

// Case does not matter in variable names, as on the platform's ENV:.
struct NameLess {
    bool operator()(const std::string& a, const std::string& b) const;
};

struct DosState {
    std::mutex mutex;
    struct Library* base = nullptr;
    std::map<const struct FileHandle*, std::shared_ptr<OpenFile>> handles;
    std::map<SIPTR, std::shared_ptr<OpenFile>> references;   // fh_Arg1 / dp_Arg1
    std::set<const LockRecord*> locks;
    std::set<const struct RDArgs*> ownArgs;   // made by ReadArgs itself
    DosFaults faults;
    long readsSinceFaults = 0;
    long seeksSinceFaults = 0;
    long readPackets = 0;
    LONG blockSize = 512;
    ErrorReportResponder responder;
    long errorReports = 0;
    std::map<std::string, std::string, NameLess> variables;
    std::string envDir;
};

// Never destroyed: lives across Platforms so that the store can be set up
// before one starts.
DosState& State();

// exec, reached through its base as every library reaches it.
inline struct Library* ExecLib()
{
    return reinterpret_cast<struct Library*>(host::Exec());
}

struct Process* Me();
void SetError(LONG error);

// The file system handler: a process of its own whose port is every
// handle's fh_Type.
struct MsgPort* StartHandler();
void StopHandler();

// The open file behind a dos handle, or null.
std::shared_ptr<OpenFile> FileOf(BPTR file);

LONG GetVariable(CONST_STRPTR name, STRPTR buffer, LONG size, ULONG flags);
struct RDArgs* ParseArgs(CONST_STRPTR argTemplate, IPTR* array, struct RDArgs* args);
void FreeParse(struct RDArgs* args);

}   // namespace host::dos

#endif
