// A file in memory that grows as bytes arrive, with a name that opens it
// again (/proc/self/fd/N): the stand-in's dos reads it as any file, with
// seeks. Small writes gather in a buffer first, so that one-byte increments
// do not cost a system call each.
#ifndef PIXBUF_MEMORY_FILE_H
#define PIXBUF_MEMORY_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pixbuf {

class MemoryFile {
public:
    MemoryFile() = default;
    ~MemoryFile();
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    // Each returns "" or why not.
    std::string Open();
    std::string Append(const std::uint8_t* bytes, std::size_t size);
    std::string Flush();   // what is gathered into the file
    // Empties and closes the file; whoever opened it by name keeps an empty file.
    void Drop();

    std::uint64_t size() const { return flushed_ + pending_.size(); }
    const std::string& path() const { return path_; }

private:
    std::string Write(const std::uint8_t* bytes, std::size_t size);

    int fd_ = -1;
    std::string path_;
    std::uint64_t flushed_ = 0;
    std::vector<std::uint8_t> pending_;
};

}   // namespace pixbuf

#endif
