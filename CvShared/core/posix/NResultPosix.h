// The one translation of POSIX errno values into the system's result codes.
#pragma once

#include <cstdint>

namespace NResultPosix {
// The result code for an errno value; values without a code of their own give -1 (logged at debug).
int32_t fromErrno(int32_t errorNumber);
// fromErrno of the calling thread's current errno.
int32_t lastError();
// 0 for a zero status, -1 for any other.
inline int32_t fromStatus(int32_t status)
{
    return status == 0 ? 0 : -1;
}
} // namespace NResultPosix
