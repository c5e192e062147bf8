// Output files that appear whole or not at all: the picture goes to a
// temporary file in the output's folder, renamed over the output's name only
// once it is complete. A failure, or a signal that ends the command, removes
// the temporary file and leaves whatever was there before untouched.
#ifndef TOOLS_OUTPUT_FILE_H
#define TOOLS_OUTPUT_FILE_H

#include "tools/options.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace tool {

struct Sink;

// Removes the temporary files still open when SIGINT, SIGTERM, SIGHUP or
// SIGPIPE ends the command, and turns a file size limit into a failed write.
// Call once, before any output.
void InstallOutputCleanup();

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
    // file is removed then).
    std::string Commit();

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

// The name the load reads standard input by: the file itself when it is a
// regular file at its start, else a copy (CopyStandardInput). "" with *error
// set when the copy fails. ReleaseStandardInput removes a copy.
inline constexpr const char* kStandardInPlace = "/dev/stdin";
std::string StandardInputPath(std::string* error);
void ReleaseStandardInput(const std::string& path);

// Copies standard input into a temporary file (the class seeks in its file);
// returns its name, or "" with *error set. Removed by RemoveStandardInputCopy
// and by the signal cleanup.
std::string CopyStandardInput(std::string* error);
void RemoveStandardInputCopy(const std::string& path);

}   // namespace tool

#endif
