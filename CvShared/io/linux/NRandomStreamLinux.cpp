// Random bytes from getrandom(2), which blocks until the kernel's generator is seeded and
// never falls back to anything weaker.
#include <cerrno>
#include <cstdint>
#include <sys/random.h>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/io/NRandomStream.h"

namespace {

constexpr const char* kTag = "NRandomStreamLinux";

class NRandomStreamLinux final : public NRandomStream {
    N_CLASS_NAME(NRandomStreamLinux)
public:
    N_QUERY_INTERFACE(NRandomStream)

    NRandomStreamLinux()
    {
        // A kernel without getrandom(2) has no generator we accept.
        uint8_t probe = 0;
        if (getrandom(&probe, 0, GRND_NONBLOCK) < 0 && errno == ENOSYS) {
            NLog(kTag, this, kNLogDebug, "error opening system RNG.");
            m_available = false;
        }
    }

    int32_t waitForData(double) override { return m_available ? kNResultOK : kNResultFail; }

    int32_t read(void* buffer, uint64_t length, uint64_t* outCount) override
    {
        if (!m_available)
            return kNResultFail;
        ssize_t count;
        do {
            count = getrandom(buffer, length, 0);
        } while (count < 0 && errno == EINTR);
        if (count < 1) {
            NLog(kTag, this, kNLogDebug, "error reading from /dev/random");
            return kNResultFail;
        }
        if (outCount != nullptr)
            *outCount = uint64_t(count);
        return kNResultOK;
    }

private:
    bool m_available = true;
};

} // namespace

N_REGISTER_CLASS(NRandomStreamLinux, NRandomStream)
