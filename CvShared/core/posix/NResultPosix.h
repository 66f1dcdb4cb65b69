// The one translation of POSIX errno values into the system's result codes.
#pragma once

#include <cstdint>
#include <string>

namespace NResultPosix {
// The result code for an errno value; values without a code of their own give -1 (logged at debug).
int32_t fromErrno(int32_t errorNumber);
// fromErrno of the calling thread's current errno.
int32_t lastError();
// The system's own words for a code that fromErrno gives ("No space left on device"), else the code's text.
std::string reasonText(int32_t code);
// 0 for a zero status, -1 for any other.
inline int32_t fromStatus(int32_t status)
{
    return status == 0 ? 0 : -1;
}
} // namespace NResultPosix
