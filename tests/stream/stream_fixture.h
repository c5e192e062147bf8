// What the packet stream suites share: a running stand-in with the system's
// globals set, real files with recognisable contents, and open handles on them.
#ifndef TESTS_STREAM_STREAM_FIXTURE_H
#define TESTS_STREAM_STREAM_FIXTURE_H

#include "host/host.h"
#include "platform/platform.h"
#include "stream/packet_stream.h"
#include "support/paths.h"
#include "support/system_globals.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <type_traits>
#include <vector>

// The value of a field of a platform record: the records are packed, so a
// field may lie where no reference to its type may point.
#define FIELD(field) (static_cast<std::remove_cvref_t<decltype(field)>>(field))

namespace stream_test {

// Bytes of a fixed pseudo-random sequence, so that a byte delivered from the
// wrong offset shows.
std::vector<unsigned char> FileBytes(std::size_t size, unsigned seed = 1);

// A real file with its dos handle; the handle is closed before the file goes.
class OpenedFile {
public:
    explicit OpenedFile(std::vector<unsigned char> bytes, bool withHandler = true);
    ~OpenedFile();
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;

    BPTR handle() const { return handle_; }
    const std::vector<unsigned char>& bytes() const { return bytes_; }
    LONG size() const { return static_cast<LONG>(bytes_.size()); }
    struct FileHandle* fileHandle() const { return static_cast<struct FileHandle*>(BADDR(handle_)); }

private:
    std::vector<unsigned char> bytes_;
    testing_support::TempFile file_;
    BPTR handle_ = 0;
};

class StreamTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Reads length bytes and checks the result and the bytes against the file
    // at position; returns the result.
    LONG ReadAndCompare(struct PacketStream* stream, const OpenedFile& file, LONG position, LONG length);

    // The handle's position once the outstanding packet is back; the packet
    // is put back afterwards, so the stream goes on as before.
    static LONG HandlePositionAfterPacket(struct PacketStream* stream);

    host::Platform platform_;
    testing_support::SystemGlobals globals_;
    host::MemoryStats before_;
};

// Expected result of a read: the length, cut at the end of the file.
LONG ExpectedRead(LONG position, LONG length, LONG size);

}   // namespace stream_test

#endif
