// Output files that appear whole or not at all: the picture goes to a
// temporary file in the output's folder, renamed over the output's name only
// once it is complete. A failure, or a signal that ends the command, removes
// the temporary file and leaves whatever was there before untouched.
#ifndef TOOLS_OUTPUT_FILE_H
#define TOOLS_OUTPUT_FILE_H

#include "tools/options.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tool {

struct Sink;

// Removes the temporary files still open when SIGINT, SIGTERM, SIGHUP or
// SIGPIPE ends the command, and turns a file size limit into a failed write.
// Call once, before any output and before any other thread starts: SIGINT,
// SIGTERM and SIGHUP are then taken by a thread of its own, so that what was
// finished can still be reported.
void InstallOutputCleanup();

// Who reports when SIGINT, SIGTERM or SIGHUP arrives: called on the signal's
// thread once no output can be put in place any more; it must see to it that
// EndBySignal is called soon (the command ends by itself two seconds later).
// Without one the command ends at once. Null to take it back; the call
// returns only once a running report has finished.
void OnEndingSignal(std::function<void(int signal)> report);
// The signal that is ending the command, 0 for none.
int EndingSignal();
// Ends the command as the signal would have, had nothing caught it.
[[noreturn]] void EndBySignal(int signal);

class OutputFile {
public:
    // path "-": standard output, written directly.
    explicit OutputFile(std::string path);
    ~OutputFile();   // removes the temporary file unless committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Makes the temporary file; "" or why it could not.
    std::string Open();
    std::FILE* stream() const { return stream_; }
    // Flushes, closes and renames into place; "" or why not (the temporary
    // file is removed then). placed, when given, is called once the file is
    // in place, before an ending signal could be taken.
    std::string Commit(const std::function<void()>& placed = nullptr);

private:
    std::string Attach(int fd, bool owned);   // the stream over fd; "" or why not

    std::string path_;
    std::string temporary_;
    std::unique_ptr<Sink> sink_;   // behind stream_, alive until it is closed
    std::FILE* stream_ = nullptr;
    std::vector<char> buffer_;   // the stream's, alive until it is closed
    int slot_ = -1;
};

// Whether two names are one file, compared by device and inode: another
// spelling of the name, a hard or a symbolic link. False when either is not
// there.
bool SameFile(const std::string& a, const std::string& b);

// Why the jobs cannot run because an output would replace its own input
// (checked before anything is written); "" when none would.
std::string SameFileRefusal(const std::vector<Job>& jobs);

// Makes a folder and those above it; "" or why it could not.
std::string MakeFolder(const std::string& path);

// The name the load reads an input by: a regular file in place (standard
// input too, when it is one at its start), anything that cannot be sought (a
// pipe, a FIFO, a terminal, standard input otherwise) as a copy in a
// temporary file, since the class seeks in its file. "" with *error set when
// the copy fails; shown: the input's name in the messages. ReleaseInput
// removes a copy.
inline constexpr const char* kStandardInPlace = "/dev/stdin";
std::string InputPath(const std::string& input, const std::string& shown, std::uint64_t limitPixels,
                      std::string* error);
void ReleaseInput(const std::string& input, const std::string& path);

// Copies what fd reads into a temporary file, up to what a load with the
// pixel limit could read of it (LoadLength); returns its name, or "" with
// *error set. what: the input's name in the messages. Removed by
// RemoveInputCopy and by the signal cleanup.
std::string CopyInput(int fd, const std::string& what, std::uint64_t limitPixels, std::string* error);
void RemoveInputCopy(const std::string& path);

}   // namespace tool

#endif
