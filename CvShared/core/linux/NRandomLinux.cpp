// Random bytes from the kernel's getrandom(2), and the C library's random() for values that
// guard nothing.
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <sys/random.h>

#include "CvShared/core/NData.h"
#include "CvShared/core/NLogger.h"

int32_t NRandomBytes(void* buffer, uint64_t length)
{
    auto* out = static_cast<uint8_t*>(buffer);
    uint64_t remaining = length;
    while (remaining != 0) {
        ssize_t got = getrandom(out, size_t(remaining), 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            NLog("NRandom", nullptr, kNLogDebug, "error reading system RNG, requested %d, remains %d.",
                static_cast<long long>(length), static_cast<long long>(remaining));
            return -1;
        }
        out += got;
        remaining -= uint64_t(got);
    }
    return 0;
}

namespace {

bool gRandomSeeded = false;

} // namespace

void NRandomSeed()
{
    auto now
        = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
              .count();
    NRandomSeedWith(uint32_t(now));
    gRandomSeeded = true;
}

void NRandomSeedWith(uint32_t seed)
{
    srandom(seed);
}

int64_t NRandomNumber()
{
    if (!gRandomSeeded)
        NRandomSeed();
    return random();
}
