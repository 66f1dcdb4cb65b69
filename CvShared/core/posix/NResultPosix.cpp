#include "CvShared/core/posix/NResultPosix.h"

#include <cerrno>
#include <cstring>

#include "CvShared/core/NLogger.h"
#include "CvShared/core/NResult.h"

namespace {

// Codes of the socket and file families that have no text of their own.
constexpr int32_t kBadDescriptor = -14;
constexpr int32_t kBrokenPipe = -109;
constexpr int32_t kNotConnected = -108;
constexpr int32_t kNetworkDown = -111;
constexpr int32_t kNetworkUnreachable = -112;
constexpr int32_t kAddressNotAvailable = -113;
constexpr int32_t kNotSupported = -114;
constexpr int32_t kQuotaExceeded = -507;
constexpr int32_t kFileTooLarge = -508;
constexpr int32_t kNoSpace = -509;

} // namespace

int32_t NResultPosix::fromErrno(int32_t errorNumber)
{
    switch (errorNumber) {
    case EPERM:
        return kNResultNoPermission;
    case ENOENT:
        return kNResultFileNoSuchFile;
    case EIO:
        return kNResultFileIOError;
    case EBADF:
        return kBadDescriptor;
    case EACCES:
        return kNResultFileAccessDenied;
    case EBUSY:
        return kNResultFileBusy;
    case EEXIST:
        return kNResultFileExists;
    case EFBIG:
        return kFileTooLarge;
    case ENOSPC:
        return kNoSpace;
    case EROFS:
        return kNResultFileReadOnlyFS;
    case EPIPE:
        return kBrokenPipe;
    case EINPROGRESS:
        return kNResultSocketInProgress;
    case EADDRINUSE:
        return kNResultSocketAddressInUse;
    case EADDRNOTAVAIL:
        return kAddressNotAvailable;
    case ENETDOWN:
        return kNetworkDown;
    case ENETUNREACH:
        return kNetworkUnreachable;
    case ECONNRESET:
        return kNResultSocketResetByPeer;
    case ENOBUFS:
        return kNResultBufferFull;
    case ENOTCONN:
        return kNotConnected;
    case ETIMEDOUT:
        return kNResultTimeout;
    case ECONNREFUSED:
        return kNResultSocketConnectionRefused;
    case EHOSTDOWN:
        return kNResultSocketHostDown;
    case EHOSTUNREACH:
        return kNResultSocketHostUnreachable;
    case EDQUOT:
        return kQuotaExceeded;
    // On Linux EOPNOTSUPP and ENOTSUP are one value.
    case EOPNOTSUPP:
        return kNotSupported;
    default:
        break;
    }
    char buffer[128];
    const char* text = strerror_r(errorNumber, buffer, sizeof(buffer));
    NLog("NResultPosix", nullptr, kNLogDebug, "errno %d %s", errorNumber, text);
    return kNResultFail;
}

int32_t NResultPosix::lastError()
{
    return fromErrno(errno);
}

std::string NResultPosix::reasonText(int32_t code)
{
    // The errno values that have a code of their own, each code given by one of them.
    static const int32_t kNumbers[] = { EPERM, ENOENT, EIO, EACCES, EBUSY, EEXIST, EFBIG, ENOSPC, EROFS, EDQUOT };
    if (code < 0 && code != -1) {
        for (const int32_t number : kNumbers) {
            if (fromErrno(number) == code) {
                char buffer[128];
                return strerror_r(number, buffer, sizeof(buffer));
            }
        }
    }
    return NResultText(code);
}
