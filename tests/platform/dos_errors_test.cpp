// The host's errors as dos numbers them: what an application on the platform
// would be told for each, reading or writing.
#include "host/host.h"
#include "platform/dos.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

using host::FileAccess;

// Checks host::DosErrorFromHost against a fixed table. Each row pairs one errno value with the dos
// code expected for FileAccess::Read and the one for FileAccess::Write, and the single test makes
// both calls for every row.
struct ErrorCase {
    int hostError;
    LONG reading;
    LONG writing;
};

// The columns differ only for EACCES and EPERM, where the kind of access picks the code: EACCES
// read gives ERROR_READ_PROTECTED, written gives ERROR_WRITE_PROTECTED. EROFS gives
// ERROR_DISK_WRITE_PROTECTED even for a read.
const ErrorCase kErrors[] = {
    {EACCES, ERROR_READ_PROTECTED, ERROR_WRITE_PROTECTED},
    {EPERM, ERROR_READ_PROTECTED, ERROR_WRITE_PROTECTED},
    {ENOENT, ERROR_OBJECT_NOT_FOUND, ERROR_OBJECT_NOT_FOUND},
    {ENOTDIR, ERROR_OBJECT_WRONG_TYPE, ERROR_OBJECT_WRONG_TYPE},
    {EISDIR, ERROR_OBJECT_WRONG_TYPE, ERROR_OBJECT_WRONG_TYPE},
    {ENAMETOOLONG, ERROR_INVALID_COMPONENT_NAME, ERROR_INVALID_COMPONENT_NAME},
    {ENOSPC, ERROR_DISK_FULL, ERROR_DISK_FULL},
    {EDQUOT, ERROR_DISK_FULL, ERROR_DISK_FULL},
    {EFBIG, ERROR_DISK_FULL, ERROR_DISK_FULL},
    {EROFS, ERROR_DISK_WRITE_PROTECTED, ERROR_DISK_WRITE_PROTECTED},
    {EEXIST, ERROR_OBJECT_EXISTS, ERROR_OBJECT_EXISTS},
    {ENOTEMPTY, ERROR_DIRECTORY_NOT_EMPTY, ERROR_DIRECTORY_NOT_EMPTY},
    {EBUSY, ERROR_OBJECT_IN_USE, ERROR_OBJECT_IN_USE},
    {ETXTBSY, ERROR_OBJECT_IN_USE, ERROR_OBJECT_IN_USE},
    {ELOOP, ERROR_TOO_MANY_LEVELS, ERROR_TOO_MANY_LEVELS},
    {EXDEV, ERROR_RENAME_ACROSS_DEVICES, ERROR_RENAME_ACROSS_DEVICES},
    {ENODEV, ERROR_DEVICE_NOT_MOUNTED, ERROR_DEVICE_NOT_MOUNTED},
    {ENXIO, ERROR_DEVICE_NOT_MOUNTED, ERROR_DEVICE_NOT_MOUNTED},
    {ENOMEM, ERROR_NO_FREE_STORE, ERROR_NO_FREE_STORE},
    {EMFILE, ERROR_NO_FREE_STORE, ERROR_NO_FREE_STORE},
    {ENFILE, ERROR_NO_FREE_STORE, ERROR_NO_FREE_STORE},
    // No number of the platform says these; none is made up.
    {EIO, 0, 0},
    {EINVAL, 0, 0},
    {0, 0, 0},
};

TEST(DosErrors, HostErrorsInThePlatformsNumbers)
{
    for (const ErrorCase& c : kErrors) {
        // Both checks look the same for each row, so the trace adds the errno value to a failure.
        // EXPECT rather than ASSERT lets the rows after a wrong one still run.
        SCOPED_TRACE(c.hostError);
        EXPECT_EQ(host::DosErrorFromHost(c.hostError, FileAccess::Read), c.reading);
        EXPECT_EQ(host::DosErrorFromHost(c.hostError, FileAccess::Write), c.writing);
    }
}

}   // namespace
