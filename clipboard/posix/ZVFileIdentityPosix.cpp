#include <fcntl.h>
#include <sys/stat.h>

#include "CvShared/text/NString.h"
#include "clipboard/ZVFileIdentity.h"

bool ZVFileIdentityOfPath(const NString* path, ZVFileIdentity& identity)
{
    const char* bytes = path != nullptr ? path->fileSystemRepresentation() : nullptr;
    struct stat status;
    if (bytes == nullptr || ::stat(bytes, &status) != 0)
        return false;
    identity = { uint64_t(status.st_dev), uint64_t(status.st_ino) };
    return true;
}

bool ZVFileEntryStatusOfPath(const NString* path, ZVFileEntryStatus& status)
{
    const char* bytes = path != nullptr && path->length() != 0 ? path->UTF8String() : nullptr;
    struct statx facts;
    if (bytes == nullptr || ::statx(AT_FDCWD, bytes, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &facts) != 0)
        return false;
    status.isSymbolicLink = S_ISLNK(facts.stx_mode);
    status.isDirectory = S_ISDIR(facts.stx_mode);
    status.mode = facts.stx_mode;
    status.hasCreation = (facts.stx_mask & STATX_BTIME) != 0;
    status.creationSeconds = facts.stx_btime.tv_sec;
    status.creationNanoseconds = facts.stx_btime.tv_nsec;
    status.modificationSeconds = facts.stx_mtime.tv_sec;
    status.modificationNanoseconds = facts.stx_mtime.tv_nsec;
    return true;
}
