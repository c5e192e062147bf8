// The host's errno in the platform's dos numbers.
#include "host/host.h"
#include "platform/dos.h"

#include <cerrno>

namespace host {

LONG DosErrorFromHost(int hostError, FileAccess access)
{
    switch (hostError) {
    case EACCES:
    case EPERM:
        return access == FileAccess::Read ? ERROR_READ_PROTECTED : ERROR_WRITE_PROTECTED;
    case ENOENT:
        return ERROR_OBJECT_NOT_FOUND;
    case ENOTDIR:
    case EISDIR:
        return ERROR_OBJECT_WRONG_TYPE;
    case ENAMETOOLONG:
        return ERROR_INVALID_COMPONENT_NAME;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:   // a file that cannot grow any more: full, as far as the platform can tell
        return ERROR_DISK_FULL;
    case EROFS:
        return ERROR_DISK_WRITE_PROTECTED;
    case EEXIST:
        return ERROR_OBJECT_EXISTS;
    case ENOTEMPTY:
        return ERROR_DIRECTORY_NOT_EMPTY;
    case EBUSY:
    case ETXTBSY:
        return ERROR_OBJECT_IN_USE;
    case ELOOP:
        return ERROR_TOO_MANY_LEVELS;
    case EXDEV:
        return ERROR_RENAME_ACROSS_DEVICES;
    case ENXIO:
    case ENODEV:
        return ERROR_DEVICE_NOT_MOUNTED;
    case ENOMEM:
    case EMFILE:   // the platform runs out of memory, not of handles
    case ENFILE:
        return ERROR_NO_FREE_STORE;
    }
    return 0;
}

}   // namespace host
