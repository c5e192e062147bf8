// The file system handler and the dos calls around a file handle: packets
// sent the way the system's packet stream sends them, answered by the
// handler process at the file's position; Seek kept in step with it; the
// injected faults and the Retry/Cancel requester.
#include "host/host.h"
#include "support/packed.h"
#include "platform/platform.h"
#include "support/paths.h"
#include "support/system_globals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

namespace {

using testing_support::Packed;

// Fills byte i with i * 7 + i / 251, cut to eight bits. The first term alone repeats every 256
// bytes; the second grows by one every 251 and breaks that cycle: byte 0 is 0, while byte 256 is
// 1792 + 1 = 1793, which is 1 modulo 256. A read from a wrong offset therefore shows up in the
// comparison.
std::vector<unsigned char> Pattern(size_t size)
{
    std::vector<unsigned char> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<unsigned char>(i * 7 + i / 251);
    return bytes;
}

// Converts the BPTR that dos calls take into an address whose fields can be read. Nothing is
// checked here, so the handle has to be non-null and still open when a caller looks at fh_Type or
// fh_Arg1.
struct FileHandle* HandleOf(BPTR file)
{
    return static_cast<struct FileHandle*>(BADDR(file));
}

// A private reply port as the packet stream has it: a signal bit it never
// allocated, and flags it flips itself.
struct ReplyPort {
    struct MsgPort port { };
    // The reply signal goes to the task that runs this constructor, so the port must be made on
    // the same thread that later waits on it.
    ReplyPort(UBYTE flags, UBYTE sigBit)
    {
        port.mp_Node.ln_Type = NT_MSGPORT;
        port.mp_Flags = flags;
        port.mp_SigBit = sigBit;
        port.mp_SigTask = FindTask(nullptr);
        // A zeroed list header is not an empty exec list: head and tail have to point into the
        // header itself before a message can be queued or IsListEmpty asked.
        NewList(&port.mp_MsgList);
    }
};

// One read request with its message, packet and target buffer together. The message and packet
// point at each other and the handler writes into the buffer, so the object has to stay in place
// and alive until its reply has been taken.
struct ReadPacket {
    struct StandardPacket sp { };
    std::vector<unsigned char> buffer;
    ReadPacket(BPTR file, struct MsgPort* reply, LONG length)
        : buffer(length, 0)
    {
        sp.sp_Msg.mn_Node.ln_Type = NT_MESSAGE;
        // The message's name field leads to the packet, and dp_Link below leads back to the
        // message. Only a message travels through the port, so the receiver needs this link to
        // find the packet.
        sp.sp_Msg.mn_Node.ln_Name = reinterpret_cast<char*>(&sp.sp_Pkt);
        sp.sp_Msg.mn_Length = sizeof sp;
        sp.sp_Pkt.dp_Link = &sp.sp_Msg;
        sp.sp_Pkt.dp_Port = reply;
        sp.sp_Pkt.dp_Type = ACTION_READ;
        // The file's identity is copied when the packet is built, not when it is sent. A packet
        // made before Close can thus still be delivered afterwards, which the stale reference test
        // relies on.
        sp.sp_Pkt.dp_Arg1 = HandleOf(file)->fh_Arg1;
        sp.sp_Pkt.dp_Arg2 = reinterpret_cast<SIPTR>(buffer.data());
        sp.sp_Pkt.dp_Arg3 = length;
    }
    // Queues the packet and returns without waiting. The handler's port is looked up in the handle
    // at each call, so the file must be open. The same packet may be sent again once its reply was
    // taken.
    void Send(BPTR file) { PutMsg(HandleOf(file)->fh_Type, &sp.sp_Msg); }
    // Takes the reply back as the stream does: signal only while waiting.
    void Take(ReplyPort& reply)
    {
        // Signalling has to be on before WaitPort looks at the list. If the list were empty under
        // PA_IGNORE, the reply would arrive without a signal and the wait would not end.
        reply.port.mp_Flags = PA_SIGNAL;
        struct Message* message = WaitPort(&reply.port);
        EXPECT_EQ(message, &sp.sp_Msg);
        // WaitPort only returns the first message and leaves it linked, so it is unlinked here;
        // otherwise the next Take would find the same node again.
        Remove(&message->mn_Node);
        reply.port.mp_Flags = PA_IGNORE;
    }
    // The byte count, 0 at the end of the file, or -1 with the reason in Error(). Both are
    // meaningful only after Take.
    SIPTR Result() const { return sp.sp_Pkt.dp_Res1; }
    SIPTR Error() const { return sp.sp_Pkt.dp_Res2; }
};

class Handler : public ::testing::Test {
protected:
    Handler()
        : bytes(Pattern(3000))
        , file(bytes, ".bin")
    {
    }
    void SetUp() override
    {
        handle = Open(file.path().c_str(), MODE_OLDFILE);
        ASSERT_NE(handle, BPTR(0));
    }
    // Runs even when the assertion in SetUp failed; handle is then 0, which Close accepts.
    void TearDown() override { Close(handle); }

    // The expected content of a read of length bytes at from. The range is not checked: from +
    // length must not exceed 3000.
    std::vector<unsigned char> Slice(size_t from, size_t length) const
    {
        return std::vector<unsigned char>(bytes.begin() + from, bytes.begin() + from + length);
    }

    host::Platform platform;
    testing_support::SystemGlobals globals;
    // Declared before file because members are initialised in declaration order and the temporary
    // file is written from these bytes.
    std::vector<unsigned char> bytes;
    testing_support::TempFile file;
    BPTR handle = 0;
};

// The whole exchange runs on a second thread, so the port's task, the signals and the waiting all
// belong to that thread and not to the one that opened the file. A failed ASSERT in the lambda
// leaves only the lambda.
TEST_F(Handler, PacketFromAnotherThreadIsAnsweredAtTheFilePositionAndSignalsThePort)
{
    std::thread sender([&] {
        struct FileHandle* fh = HandleOf(handle);
        ASSERT_NE(Packed(fh->fh_Type), nullptr);
        EXPECT_NE(Packed(Packed(fh->fh_Type)->mp_SigTask), FindTask(nullptr));   // the handler is a process of its own
        // Seek returns the position before the move, hence 0 here, and 300 further down after 100
        // + 200 bytes.
        ASSERT_EQ(Seek(handle, 100, OFFSET_BEGINNING), 0);

        // Drops a signal left from earlier use of this shared bit, so that the Wait below can only
        // be satisfied by the reply.
        SetSignal(0, SIGF_SINGLE);
        ReplyPort reply(PA_SIGNAL, SIGB_SINGLE);
        ReadPacket packet(handle, &reply.port, 200);
        packet.Send(handle);
        EXPECT_EQ(Wait(SIGF_SINGLE), SIGF_SINGLE);   // the reply signalled
        EXPECT_EQ(Packed(reply.port.mp_MsgList.lh_Head), &packet.sp.sp_Msg.mn_Node);
        EXPECT_EQ(GetMsg(&reply.port), &packet.sp.sp_Msg);
        EXPECT_EQ(packet.Result(), 200);
        EXPECT_EQ(packet.Error(), 0);
        EXPECT_EQ(packet.buffer, Slice(100, 200));
        EXPECT_EQ(Seek(handle, 0, OFFSET_CURRENT), 300);   // moved past the bytes read

        // The end of the file: what is left, then 0.
        ASSERT_EQ(Seek(handle, -50, OFFSET_END), 300);
        // The position is 2950, so a request for 200 bytes gets the remaining 50; the next one
        // starts at 3000 and gets 0, which is not an error.
        for (SIPTR expected : {50, 0}) {
            ReadPacket tail(handle, &reply.port, 200);
            tail.Send(handle);
            tail.Take(reply);
            EXPECT_EQ(tail.Result(), expected);
            if (expected == 50) {
                EXPECT_EQ(std::vector<unsigned char>(tail.buffer.begin(), tail.buffer.begin() + 50), Slice(2950, 50));
            }
        }
    });
    sender.join();
}

TEST_F(Handler, ReplyUnderIgnoreIsQueuedWithoutSignalAndFoundByTheNextWaitPort)
{
    SetSignal(0, SIGF_SINGLE);
    ReplyPort quiet(PA_IGNORE, SIGB_SINGLE);
    LONG bit = AllocSignal(-1);
    ASSERT_GE(bit, 0);
    // This port gets a bit of its own, so its signal can be told apart from one that the quiet
    // port might wrongly raise on SIGB_SINGLE.
    ReplyPort loud(PA_SIGNAL, static_cast<UBYTE>(bit));
    ReadPacket first(handle, &quiet.port, 64);
    ReadPacket second(handle, &loud.port, 64);
    first.Send(handle);
    second.Send(handle);
    // The handler answers in order: once the second is back, the first is too.
    EXPECT_EQ(Wait(1UL << bit), 1UL << bit);
    // SetSignal with an empty mask changes nothing and returns the current signals, so this is a
    // plain look at the bit.
    EXPECT_EQ(SetSignal(0, 0) & SIGF_SINGLE, 0u) << "a PA_IGNORE port must not signal";

    first.Take(quiet);   // returns at once: the message is already queued
    EXPECT_TRUE(IsListEmpty(&quiet.port.mp_MsgList));
    EXPECT_EQ(first.buffer, Slice(0, 64));
    EXPECT_EQ(GetMsg(&loud.port), &second.sp.sp_Msg);
    // Both packets were queued before either was checked, and each read moved the shared position:
    // the first took bytes 0 to 63, the second 64 to 127.
    EXPECT_EQ(second.buffer, Slice(64, 64));
    FreeSignal(bit);
}

TEST_F(Handler, ReplyPutBackWithAddHeadIsTakenAgainWithoutWaiting)
{
    ReplyPort reply(PA_IGNORE, SIGB_SINGLE);
    ReadPacket packet(handle, &reply.port, 10);
    packet.Send(handle);
    packet.Take(reply);
    AddHead(&reply.port.mp_MsgList, &packet.sp.sp_Msg.mn_Node);
    // With the signal cleared and no packet on its way, Take can return only because WaitPort
    // looks at the list before it sleeps.
    SetSignal(0, SIGF_SINGLE);
    packet.Take(reply);
    EXPECT_EQ(packet.Result(), 10);
}

TEST_F(Handler, InjectedReadErrors)
{
    struct Case {
        // Counts read packets from 1, starting when the faults are set; 0 injects nothing, as the
        // last case shows.
        long failAt;
        // How many packets in a row fail from failAt on; -1 makes them fail without end.
        long failures;
        std::vector<LONG> results;   // of successive 10-byte reads
    };
    const Case cases[] = {
        {2, 1, {10, -1, 10, 10}},
        {2, 2, {10, -1, -1, 10}},
        {1, -1, {-1, -1, -1, -1}},
        {0, 1, {10, 10, 10, 10}},
    };
    // For {2, 2}, packet 1 reads bytes 0 to 9, packets 2 and 3 fail, and packet 4 reads bytes 10
    // to 19. The variable good counts successful reads only, so it gives the offset expected next.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "from packet " << c.failAt << ", " << c.failures << " failing");
        ASSERT_EQ(Seek(handle, 0, OFFSET_BEGINNING) >= 0, true);
        host::DosFaults faults;
        faults.failReadPacket = c.failAt;
        faults.readFailures = c.failures;
        faults.readErrorNumber = 1234;
        host::SetDosFaults(faults);
        long packetsBefore = host::ReadPacketCount();
        LONG good = 0;
        for (LONG expected : c.results) {
            UBYTE buffer[10];
            SetIoErr(0);
            LONG got = Read(handle, buffer, 10);
            EXPECT_EQ(got, expected);
            if (got < 0) {
                EXPECT_EQ(IoErr(), 1234);
            } else {
                EXPECT_EQ(std::vector<unsigned char>(buffer, buffer + 10), Slice(10 * good, 10))
                    << "a failed read must not move the position";
                ++good;
            }
        }
        // Failed packets are counted as well: four reads make four packets in each case.
        EXPECT_EQ(host::ReadPacketCount() - packetsBefore, long(c.results.size()));
        host::ClearDosFaults();
    }
}

TEST_F(Handler, RetryAndCancelOfAFailedRead)
{
    EXPECT_NE(ErrorReport(225, REPORT_STREAM, handle, nullptr), 0) << "the default answer is Cancel";
    struct Case {
        const char* what;
        // Five is more than needed: packets 1 and 2 fail, each is reported and retried, and the
        // third reads. That leaves three retries unused and two reports made.
        int retries;   // the responder's zeros before a Cancel
        bool delivered;
        long reports;
    };
    const Case cases[] = {
        {"retried until it reads", 5, true, 2},
        {"cancelled after one retry", 1, false, 2},
        {"cancelled at once", 0, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_GE(Seek(handle, 0, OFFSET_BEGINNING), 0);
        host::DosFaults faults;
        faults.failReadPacket = 1;
        faults.readFailures = 2;
        faults.readErrorNumber = 225;
        host::SetDosFaults(faults);
        int retriesLeft = c.retries;
        std::vector<IPTR> handles;
        // The responder stands in for the user: 0 means Retry, anything else Cancel. It captures
        // this round's locals by reference, so it has to be removed before the round ends.
        host::SetErrorReportResponder([&](LONG code, LONG type, IPTR arg1) -> LONG {
            EXPECT_EQ(code, 225);
            EXPECT_EQ(type, REPORT_STREAM);
            handles.push_back(arg1);
            return retriesLeft-- > 0 ? 0 : 1;
        });
        // The count runs on across cases and includes the report made at the top of the test, so
        // only the difference is compared.
        long reportsBefore = host::ErrorReportCount();

        ReplyPort reply(PA_IGNORE, SIGB_SINGLE);
        ReadPacket packet(handle, &reply.port, 100);
        bool delivered = false;
        for (;;) {   // the stream's wait: retry sends the same read again
            // The packet goes out again as it stands. A failed read leaves the position at 0, so a
            // retry that succeeds delivers the first 100 bytes.
            packet.Send(handle);
            packet.Take(reply);
            if (packet.Result() >= 0) {
                delivered = true;
                break;
            }
            EXPECT_EQ(packet.Error(), 225);
            if (ErrorReport(static_cast<LONG>(packet.Error()), REPORT_STREAM, handle, nullptr) != 0)
                break;
        }
        EXPECT_EQ(delivered, c.delivered);
        if (delivered) {
            EXPECT_EQ(packet.buffer, Slice(0, 100));
        }
        EXPECT_EQ(host::ErrorReportCount() - reportsBefore, c.reports);
        EXPECT_EQ(handles, std::vector<IPTR>(c.reports, handle));
        host::SetErrorReportResponder(nullptr);
        host::ClearDosFaults();
    }
}

TEST_F(Handler, SeekMovesThePositionTheHandlerReadsFrom)
{
    struct Case {
        LONG distance;
        LONG mode;
        LONG result;     // the previous position, or -1
        LONG position;   // afterwards
    };
    // The rows form a chain, each starting where the one before ended. From 150, a move by -151
    // would land at -1, so it is refused and 150 stays; a move to the end then returns 150 and
    // leaves 3000.
    const Case cases[] = {
        {100, OFFSET_BEGINNING, 0, 100},  {50, OFFSET_CURRENT, 100, 150}, {-151, OFFSET_CURRENT, -1, 150},
        {0, OFFSET_END, 150, 3000},       {1, OFFSET_END, -1, 3000},      {-3000, OFFSET_END, 3000, 0},
        {3001, OFFSET_BEGINNING, -1, 0},  {-1, OFFSET_BEGINNING, -1, 0},  {2990, OFFSET_BEGINNING, 0, 2990},
        {-4, OFFSET_CURRENT, 2990, 2986},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "Seek(" << c.distance << ", " << c.mode << ")");
        SetIoErr(0);
        EXPECT_EQ(Seek(handle, c.distance, c.mode), c.result);
        if (c.result < 0) {
            EXPECT_EQ(IoErr(), ERROR_SEEK_ERROR);
        }
        // The handler reads from exactly there.
        ReplyPort reply(PA_IGNORE, SIGB_SINGLE);
        ReadPacket packet(handle, &reply.port, 4);
        packet.Send(handle);
        packet.Take(reply);
        // Near the end fewer than four bytes remain: at 3000 the probe gets 0, at 2990 the full 4.
        LONG expected = std::min<LONG>(4, 3000 - c.position);
        ASSERT_EQ(packet.Result(), expected);
        EXPECT_EQ(std::vector<unsigned char>(packet.buffer.begin(), packet.buffer.begin() + expected),
                  Slice(c.position, expected));
        // The probe read itself moved the position, so it is put back for the next row. The
        // returned old position also proves how far the probe went: from 2986 it is 2990.
        ASSERT_EQ(Seek(handle, c.position, OFFSET_BEGINNING), c.position + expected);
    }
}

// One thread reads in steps of 7 while the other asks for the position. Each answer has to be a
// multiple of 7 and no smaller than the last, so a half-done move or a step back would show.
TEST_F(Handler, SeekAndHandlerShareThePositionSafely)
{
    std::atomic<bool> done{false};
    std::thread reader([&] {
        ReplyPort reply(PA_IGNORE, SIGB_SINGLE);
        for (int i = 0; i < 100; ++i) {
            ReadPacket packet(handle, &reply.port, 7);
            packet.Send(handle);
            packet.Take(reply);
            EXPECT_EQ(packet.Result(), 7);
        }
        done = true;
    });
    LONG last = 0;
    while (!done) {
        LONG now = Seek(handle, 0, OFFSET_CURRENT);
        EXPECT_GE(now, last);
        EXPECT_EQ(now % 7, 0);
        last = now;
    }
    reader.join();
    // Asked after the join, when no read is outstanding: 100 reads of 7 bytes give 700, well
    // inside the 3000 byte file.
    EXPECT_EQ(Seek(handle, 0, OFFSET_CURRENT), 700);
}

TEST_F(Handler, DosReadGoesThroughTheHandler)
{
    long before = host::ReadPacketCount();
    UBYTE buffer[16];
    EXPECT_EQ(Read(handle, buffer, 16), 16);
    EXPECT_EQ(std::vector<unsigned char>(buffer, buffer + 16), Slice(0, 16));
    EXPECT_EQ(host::ReadPacketCount() - before, 1);

    // A handle opened this way has no handler port, so Read serves it directly and the packet
    // count stays at 1. It also has a position of its own, starting at 0 although the other handle
    // is already at 16.
    BPTR bare = host::OpenFile(file.path(), false);
    ASSERT_NE(bare, BPTR(0));
    EXPECT_EQ(Packed(HandleOf(bare)->fh_Type), nullptr);
    EXPECT_EQ(Read(bare, buffer, 16), 16);   // read in place, no packet
    EXPECT_EQ(std::vector<unsigned char>(buffer, buffer + 16), Slice(0, 16));
    EXPECT_EQ(host::ReadPacketCount() - before, 1);
    EXPECT_EQ(Seek(bare, 0, OFFSET_END), 16);
    host::CloseFile(bare);
}

// ------------------------------------------------------------ opening, examining, locks

class TempDir {
public:
    TempDir()
    {
        // A writable array is needed because mkdtemp replaces the X characters in place.
        char name[] = "/tmp/tolvane-h1-XXXXXX";
        path_ = mkdtemp(name);
    }
    // Removes the directory with its contents. Symbolic links are removed themselves and not
    // followed, so the self-referring link made below does no harm.
    ~TempDir() { std::filesystem::remove_all(path_); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

TEST_F(Handler, OpenRefusesWhatIsNotAReadableFile)
{
    TempDir dir;
    // The link names itself, so resolving it can never reach a file; that provokes the error for
    // too many levels.
    std::filesystem::create_symlink(dir.path() + "/loop", dir.path() + "/loop");
    struct Case {
        std::string name;
        LONG mode;
        LONG error;
    };
    const Case cases[] = {
        {dir.path(), MODE_OLDFILE, ERROR_OBJECT_WRONG_TYPE},
        {dir.path() + "/missing", MODE_OLDFILE, ERROR_OBJECT_NOT_FOUND},
        {"", MODE_OLDFILE, ERROR_OBJECT_NOT_FOUND},
        {file.path(), MODE_NEWFILE, ERROR_ACTION_NOT_KNOWN},
        {file.path() + "/inside", MODE_OLDFILE, ERROR_OBJECT_WRONG_TYPE},   // a file taken for a folder
        {dir.path() + "/" + std::string(300, 'n'), MODE_OLDFILE, ERROR_INVALID_COMPONENT_NAME},
        {dir.path() + "/loop", MODE_OLDFILE, ERROR_TOO_MANY_LEVELS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each row, so the error compared below cannot be left from the row before.
        SetIoErr(0);
        EXPECT_EQ(Open(c.name.c_str(), c.mode), BPTR(0));
        EXPECT_EQ(IoErr(), c.error);
    }
    EXPECT_EQ(Close(0), TRUE);
}

TEST_F(Handler, ExamineAndInfo)
{
    struct FileInfoBlock fib;
    ASSERT_NE(ExamineFH(handle, &fib), 0);
    EXPECT_EQ(fib.fib_Size, 3000);
    // The sign tells the kind of object: negative for a file, positive for a directory, as checked
    // further down.
    EXPECT_LT(fib.fib_DirEntryType, 0);

    TempDir dir;
    BPTR dirLock = Lock(dir.path().c_str(), SHARED_LOCK);
    ASSERT_NE(dirLock, BPTR(0));
    ASSERT_NE(Examine(dirLock, &fib), 0);
    EXPECT_GT(fib.fib_DirEntryType, 0);
    UnLock(dirLock);
    SetIoErr(0);
    EXPECT_EQ(Lock((dir.path() + "/missing").c_str(), SHARED_LOCK), BPTR(0));
    EXPECT_EQ(IoErr(), ERROR_OBJECT_NOT_FOUND);

    for (LONG blockSize : {0, 488, 512, 2048}) {
        SCOPED_TRACE(blockSize);
        host::SetBlockSize(blockSize);
        BPTR lock = DupLockFromFH(handle);
        ASSERT_NE(lock, BPTR(0));
        struct InfoData info;
        // Set to a value that no case expects, so that Info must really have written the field,
        // above all in the case of block size 0.
        info.id_BytesPerBlock = -1;
        ASSERT_NE(Info(lock, &info), 0);
        EXPECT_EQ(info.id_BytesPerBlock, blockSize);
        UnLock(lock);
    }
}

TEST_F(Handler, InjectedFaultsOfSeekExamineDupLockAndInfo)
{
    BPTR lock = DupLockFromFH(handle);
    ASSERT_NE(lock, BPTR(0));
    struct Case {
        const char* what;
        // A pointer to member picks the one flag to raise, so a single loop body can serve all
        // four faults.
        bool host::DosFaults::*fault;
        // A plain function pointer suffices because the lambdas capture nothing; each takes both
        // the handle and the lock and uses the one its call needs.
        LONG (*call)(BPTR handle, BPTR lock);
        LONG failed;
        LONG defaultError;
    };
    const Case cases[] = {
        {"Seek", &host::DosFaults::failSeek, [](BPTR h, BPTR) { return Seek(h, 0, OFFSET_CURRENT); }, -1,
         ERROR_SEEK_ERROR},
        {"ExamineFH", &host::DosFaults::failExamineFH,
         [](BPTR h, BPTR) {
             struct FileInfoBlock fib;
             return ExamineFH(h, &fib);
         },
         0, ERROR_ACTION_NOT_KNOWN},
        {"DupLockFromFH", &host::DosFaults::failDupLockFromFH,
         [](BPTR h, BPTR) {
             BPTR l = DupLockFromFH(h);
             // Under the fault l is 0 and this becomes a call with a null lock. It also runs
             // before the caller reads IoErr, so it must not disturb the error that DupLockFromFH
             // left.
             UnLock(l);
             return LONG(l != 0);
         },
         0, ERROR_ACTION_NOT_KNOWN},
        {"Info", &host::DosFaults::failInfo,
         [](BPTR, BPTR l) {
             struct InfoData info;
             return Info(l, &info);
         },
         0, ERROR_NOT_A_DOS_DISK},
    };
    for (const Case& c : cases) {
        // With 0 the call reports its own default error; any other number replaces it.
        for (LONG number : {0, 4711}) {
            SCOPED_TRACE(testing::Message() << c.what << " with error number " << number);
            host::DosFaults faults;
            faults.*c.fault = true;
            faults.faultErrorNumber = number;
            host::SetDosFaults(faults);
            SetIoErr(0);
            EXPECT_EQ(c.call(handle, lock), c.failed);
            EXPECT_EQ(IoErr(), number != 0 ? number : c.defaultError);
            host::ClearDosFaults();
            // The same call has to work once the faults are cleared, which shows that the failure
            // came from the flag and not from the arguments.
            EXPECT_NE(c.call(handle, lock), c.failed);
        }
    }
    UnLock(lock);
}

// The nth form fails one Seek alone, counted from when the faults were set,
// so that a caller's later Seek can be made to fail after earlier ones worked.
TEST_F(Handler, InjectedFaultOfTheNthSeekOnly)
{
    for (LONG number : {0, 4711}) {
        SCOPED_TRACE(testing::Message() << "error number " << number);
        ASSERT_GE(Seek(handle, 0, OFFSET_BEGINNING), 0);
        host::DosFaults faults;
        // The Seek to the beginning came before the faults were set and is not counted. The calls
        // below are thus numbers 1 and 2, which return 0 and 10, and number 3, which fails.
        faults.failSeekNumber = 3;
        faults.faultErrorNumber = number;
        host::SetDosFaults(faults);
        EXPECT_EQ(Seek(handle, 10, OFFSET_CURRENT), 0);
        EXPECT_EQ(Seek(handle, 0, OFFSET_CURRENT), 10);
        SetIoErr(0);
        EXPECT_EQ(Seek(handle, 5, OFFSET_CURRENT), -1);
        EXPECT_EQ(IoErr(), number != 0 ? number : ERROR_SEEK_ERROR);
        // The failed one moved nothing, and the ones after it work again.
        EXPECT_EQ(Seek(handle, 0, OFFSET_CURRENT), 10);
        EXPECT_EQ(Seek(handle, 0, OFFSET_CURRENT), 10);
        host::ClearDosFaults();
    }
}

TEST_F(Handler, ClosedHandlesAndStaleReferencesAreRefused)
{
    BPTR other = Open(file.path().c_str(), MODE_OLDFILE);
    ASSERT_NE(other, BPTR(0));
    ReplyPort reply(PA_IGNORE, SIGB_SINGLE);
    ReadPacket stale(other, &reply.port, 8);
    // Fetched while the file is open, because after Close the handle's fields can no longer be
    // relied on. For the same reason the packet is later put to this port directly and not through
    // Send.
    struct MsgPort* handler = Packed(HandleOf(other)->fh_Type);
    EXPECT_EQ(Close(other), TRUE);

    UBYTE buffer[8];
    struct FileInfoBlock fib;
    EXPECT_EQ(Seek(other, 0, OFFSET_CURRENT), -1);
    EXPECT_EQ(Read(other, buffer, 8), -1);
    EXPECT_EQ(ExamineFH(other, &fib), 0);
    EXPECT_EQ(DupLockFromFH(other), BPTR(0));
    EXPECT_EQ(Close(other), FALSE);
    PutMsg(handler, &stale.sp.sp_Msg);   // a packet for a file that is closed
    // Even a refused packet has to be replied to; a handler that merely dropped it would leave
    // this wait without an end.
    stale.Take(reply);
    EXPECT_EQ(stale.Result(), -1);
    EXPECT_EQ(stale.Error(), ERROR_OBJECT_NOT_FOUND);
    EXPECT_EQ(Read(handle, buffer, 8), 8) << "the other handle is unharmed";
}

TEST_F(Handler, IoErrBelongsToEachTask)
{
    SetIoErr(0);
    // SetIoErr returns the value it replaces, so two calls in a row show both the store and the
    // read.
    EXPECT_EQ(SetIoErr(5), 0);
    EXPECT_EQ(SetIoErr(6), 5);
    std::thread([] {
        // The new thread starts at 0 although this one holds 6, and its 7 does not reach back
        // here.
        EXPECT_EQ(IoErr(), 0);
        SetIoErr(7);
        EXPECT_EQ(IoErr(), 7);
    }).join();
    EXPECT_EQ(IoErr(), 6);
}

TEST_F(Handler, DosObjectsAreClearedExecBlocks)
{
    host::ResetMemoryStats();
    auto before = host::GetMemoryStats();
    auto* args = static_cast<struct RDArgs*>(AllocDosObject(DOS_RDARGS, nullptr));
    ASSERT_NE(args, nullptr);
    const auto* raw = reinterpret_cast<const UBYTE*>(args);
    EXPECT_TRUE(std::all_of(raw, raw + sizeof *args, [](UBYTE b) { return b == 0; }));
    EXPECT_TRUE(host::IsLiveBlock(args));
    FreeDosObject(DOS_RDARGS, args);
    // Makes the very next allocation fail, so the null result and the error below come from
    // AllocDosObject running out of memory.
    host::FailAllocationNumber(1);
    SetIoErr(0);
    EXPECT_EQ(AllocDosObject(DOS_RDARGS, nullptr), nullptr);
    EXPECT_EQ(IoErr(), ERROR_NO_FREE_STORE);
    // Holds only if the freed object was released and the failed attempt left no block behind.
    EXPECT_EQ(host::GetMemoryStats().liveBlocks, before.liveBlocks);
    EXPECT_EQ(host::GetMemoryStats().badFrees, 0u);
}

}   // namespace
