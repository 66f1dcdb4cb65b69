#include "serverlist/storage/ZVStorageFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "CvShared/core/NData.h"
#include "CvShared/core/NResult.h"
#include "CvShared/core/posix/NResultPosix.h"
#include "CvShared/io/posix/NFileManagerPosix.h"
#include "CvShared/text/NString.h"

namespace ZVStorageFiles {

int32_t makePrivateFolder(const NString* path)
{
    if (path == nullptr || path->length() == 0)
        return kNResultInvalidArguments;
    const std::string bytes = path->stdString();
    std::string prefix;
    size_t position = 0;
    while (position <= bytes.size()) {
        size_t next = bytes.find('/', position);
        if (next == std::string::npos)
            next = bytes.size();
        prefix = bytes.substr(0, next);
        position = next + 1;
        if (prefix.empty())
            continue;
        struct stat status;
        if (::stat(prefix.c_str(), &status) == 0) {
            if (!S_ISDIR(status.st_mode))
                return kNResultFail;
            continue;
        }
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
            return NResultPosix::lastError();
    }
    return kNResultOK;
}

int32_t writeAtomically(const NString* path, const NData* data)
{
    if (path == nullptr || data == nullptr || path->length() == 0)
        return kNResultInvalidArguments;
    // Made private from the start; never through a link.
    return NFileManagerPosix::replaceFile(path->stdString(), data, 0600, false);
}

void makePrivate(const NString* path)
{
    if (path != nullptr)
        (void)::chmod(path->stdString().c_str(), 0600);
}

NSmartPtr<NString> failureReason(int32_t code)
{
    // The codes that the system's errors become, back to the system's own words.
    static const struct {
        int32_t code;
        int number;
    } known[] = { { kNResultFileReadOnlyFS, EROFS }, { -509, ENOSPC }, { -507, EDQUOT }, { -508, EFBIG },
        { kNResultFileAccessDenied, EACCES }, { kNResultNoPermission, EPERM }, { kNResultFileIOError, EIO },
        { kNResultFileNoSuchFile, ENOENT }, { kNResultFileExists, EEXIST }, { kNResultFileBusy, EBUSY } };
    for (const auto& entry : known) {
        if (entry.code == code)
            return NString::stringWithUTF8String(std::strerror(entry.number));
    }
    return NString::stringWithStdString("error " + std::to_string(code));
}

} // namespace ZVStorageFiles
