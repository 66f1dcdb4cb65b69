#include <sys/stat.h>

#include "CvShared/NString.h"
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
