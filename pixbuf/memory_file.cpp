/*
 * Gathers arriving bytes in a buffer and writes them to an anonymous memory file, each batch
 * behind the last. Open comes first, since the writes need its descriptor. Flush must precede
 * reading through the path, or the gathered tail is missing.
 */
#include "pixbuf/memory_file.h"

#include <cerrno>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace pixbuf {

namespace {
constexpr std::size_t kGathered = std::size_t{64} << 10;
}

MemoryFile::~MemoryFile()
{
    Drop();
}

std::string MemoryFile::Open()
{
    fd_ = memfd_create("tolvane-psd", MFD_CLOEXEC);
    if (fd_ < 0)
        return std::string("no memory file for the picture: ") + std::strerror(errno);
    path_ = "/proc/self/fd/" + std::to_string(fd_);
    return "";
}

std::string MemoryFile::Append(const std::uint8_t* bytes, std::size_t size)
{
    // Keeps the bytes in order: with 65,000 gathered and 1,000 arriving, the sum passes 65,536, so
    // the 65,000 go out first.
    if (pending_.size() + size > kGathered) {
        if (std::string why = Flush(); !why.empty())
            return why;
    }
    if (size >= kGathered)
        return Write(bytes, size);
    pending_.insert(pending_.end(), bytes, bytes + size);
    return "";
}

std::string MemoryFile::Flush()
{
    std::string why = Write(pending_.data(), pending_.size());
    pending_.clear();
    return why;
}

std::string MemoryFile::Write(const std::uint8_t* bytes, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        // After a short write the next round resumes at flushed_ + done.
        ssize_t wrote = pwrite(fd_, bytes + done, size - done, off_t(flushed_ + done));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return std::string("not enough memory for the file: ") + std::strerror(errno);
        done += std::size_t(wrote);
    }
    flushed_ += done;
    return "";
}

void MemoryFile::Drop()
{
    // Makes a second call harmless, such as the destructor's after an explicit Drop.
    if (fd_ < 0)
        return;
    if (ftruncate(fd_, 0) != 0) {
        // Closed all the same; the memory goes with the last name for it.
    }
    close(fd_);
    fd_ = -1;
    pending_.clear();
    pending_.shrink_to_fit();
}

}   // namespace pixbuf
