#include "serverlist/storage/ZVStorageFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "CvShared/core/NData.h"
#include "CvShared/core/NResult.h"
#include "CvShared/core/posix/NResultPosix.h"
#include "CvShared/text/NString.h"

namespace ZVStorageFiles {

namespace {

bool writeAll(int descriptor, const uint8_t* bytes, uint64_t length)
{
    while (length > 0) {
        const ssize_t written = ::write(descriptor, bytes, length);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += written;
        length -= static_cast<uint64_t>(written);
    }
    return true;
}

void syncFolder(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor >= 0) {
        (void)::fsync(descriptor);
        ::close(descriptor);
    }
}

} // namespace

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
    const std::string target = path->stdString();
    std::string temporary;
    int descriptor = -1;
    for (int attempt = 0; attempt < 100 && descriptor < 0; ++attempt) {
        uint64_t random = 0;
        if (getrandom(&random, sizeof random, 0) != sizeof random)
            random = static_cast<uint64_t>(getpid()) * 1000003u + static_cast<uint64_t>(attempt);
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".tmp-%016llx", static_cast<unsigned long long>(random));
        temporary = target + suffix;
        descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (descriptor < 0 && errno != EEXIST)
            return NResultPosix::lastError();
    }
    if (descriptor < 0)
        return kNResultFail;
    // The first failure's reason is the one told: a full disk, not what the clean-up met.
    int failure = 0;
    bool written = writeAll(descriptor, data->bytes(), data->length()) && ::fsync(descriptor) == 0;
    if (!written)
        failure = errno;
    if (::close(descriptor) != 0 && written) {
        written = false;
        failure = errno;
    }
    if (written && ::rename(temporary.c_str(), target.c_str()) != 0) {
        written = false;
        failure = errno;
    }
    if (!written) {
        ::unlink(temporary.c_str());
        return failure != 0 ? NResultPosix::fromErrno(failure) : static_cast<int32_t>(kNResultFail);
    }
    syncFolder(target);
    return kNResultOK;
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
