// Loads a PSD file through DecodePicture without the class library: a test
// subclass of "picture.datatype" that passes every method to the superclass
// stands in for Tolvane.datatype, and the DecodeState is filled as the load
// entry fills it. Needs a running host::Platform.
//
//   host::Platform platform;
//   testing_support::DirectLoadSession session;
//   testing_support::DirectLoad load = testing_support::DirectLoadFile(path);
//   EXPECT_EQ(load.result, 0);
//   const host::PictureRecord* record = load.record();
//   // the object is disposed of when `load` goes out of scope
#ifndef TESTS_SUPPORT_DIRECT_LOAD_H
#define TESTS_SUPPORT_DIRECT_LOAD_H

#include "class/class.h"
#include "decode/decode_state.h"
#include "host/host.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace testing_support {

// One per running Platform, made after it and gone before it: points the
// system's library globals (SysBase, DOSBase, ...) at the Platform's
// libraries as the class library's LibOpen would, keeps picture.datatype
// open, and makes the test subclass (MakeClass and AddClass under the name
// below, its dispatcher behind a TRAP_LIB gate, every method passed to the
// superclass). Loads need one alive; their objects must be gone before it.
class DirectLoadSession {
public:
    DirectLoadSession();
    ~DirectLoadSession();
    DirectLoadSession(const DirectLoadSession&) = delete;
    DirectLoadSession& operator=(const DirectLoadSession&) = delete;

    struct IClass* testClass() const { return class_; }
    ULONG superVersion() const;   // lib_Version of picture.datatype
    static DirectLoadSession* current();
    void pointGlobals() const;   // done by every load and disposal

private:
    struct IClass* class_ = nullptr;
    struct Library* libraries_[6] = {};
};
inline constexpr const char* kDirectLoadClassName = "tolvane-test.datatype";

struct DirectLoadOptions {
    bool withHandler = true;              // false: a handle without a file system handler
    LONG streamSize = LOAD_STREAM_SIZE;   // as the load opens it
    // Runs just before DecodePicture with the filled state (to inject faults
    // into the decoding alone, or to change the state).
    std::function<void(struct DecodeState&)> beforeDecode;
    // Only the header parse, in a pool of its own, instead of DecodePicture:
    // `parsed` then says why it stopped.
    bool parseOnly = false;
};

// One loaded object (in the current session). Disposes of the object when it goes out of scope,
// unless release() took it.
class DirectLoad {
public:
    DirectLoad() = default;
    DirectLoad(DirectLoad&& other) noexcept;
    DirectLoad& operator=(DirectLoad&& other) noexcept;
    DirectLoad(const DirectLoad&) = delete;
    DirectLoad& operator=(const DirectLoad&) = delete;
    ~DirectLoad();

    // DecodePicture's result; 103 when the stream could not be opened.
    LONG result = -1;
    // The object (null when NewObjectA failed; result is then -1).
    Object* object = nullptr;
    bool decoded = false;            // DecodePicture ran
    int parsed = -1;                 // with parseOnly: ParsePsdHeader's PsdParseStatus
    struct DecodeState state = {};   // as DecodePicture left it

    const host::PictureRecord* record() const;
    Object* release();
    void dispose();
};

DirectLoad DirectLoadFile(const std::string& path, const DirectLoadOptions& options = {});
// Writes the bytes to a scratch file and loads that.
DirectLoad DirectLoadBytes(const std::vector<uint8_t>& bytes, const DirectLoadOptions& options = {});

}   // namespace testing_support

#endif
