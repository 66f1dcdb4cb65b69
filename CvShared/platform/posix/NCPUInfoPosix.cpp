// The processor information of this build's architecture, read once at construction.
#include "CvShared/core/NClassFactory.h"
#include "CvShared/platform/NCPUInfo.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace {

class NCPUInfoPosix final : public NCPUInfo {
    N_CLASS_NAME(NCPUInfoPosix)
public:
    N_QUERY_INTERFACE(NCPUInfo)

    NCPUInfoPosix() { identify(); }

    int32_t kind() const override { return m_kind; }
    bool hasMMX() const override { return m_flags[0]; }
    bool hasSSE() const override { return m_flags[1]; }
    bool hasSSE2() const override { return m_flags[2]; }
    bool hasMMXExtensions() const override { return m_flags[3]; }
    bool has3DNow() const override { return m_flags[4]; }
    bool has3DNowExtensions() const override { return m_flags[5]; }
    bool hasNEON() const override { return m_flags[6]; }
    bool hasARMv8Crypto() const override { return m_flags[7]; }
    bool hasARMv8CRC32() const override { return m_flags[8]; }

private:
    void identify()
    {
#if defined(__aarch64__)
        m_kind = kNCPUKindARM64;
        // These three are set without a run-time query, so the answers hold for the whole arm64
        // build.
        m_flags[6] = m_flags[7] = m_flags[8] = true;
#elif defined(__x86_64__) || defined(__i386__)
        // The pointer size tells the two builds apart: 8 bytes means x86-64, 4 bytes means 32-bit
        // x86. It is set before the queries, so the kind is right even when they fail.
        m_kind = sizeof(void*) == 8 ? kNCPUKindX86_64 : kNCPUKindX86;
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        // Zero means the processor does not offer this leaf; every flag then stays false.
        if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0)
            return;
        m_flags[0] = (edx >> 23) & 1;
        m_flags[1] = (edx >> 25) & 1;
        m_flags[2] = (edx >> 26) & 1;
        m_flags[3] = m_flags[1];
        // The extended leaf is asked for separately because a processor may lack it. In that case
        // both 3DNow flags stay false.
        if (__get_cpuid(0x80000001, &eax, &ebx, &ecx, &edx) != 0) {
            m_flags[3] = (edx >> 22) & 1;
            m_flags[4] = (edx >> 31) & 1;
            m_flags[5] = (edx >> 30) & 1;
            m_flags[0] = (edx >> 23) & 1;
        }
#else
        m_kind = 0;
#endif
    }

    int32_t m_kind = 0;
    // The index is the only link between identify() and the accessors: 0 is MMX and 8 is CRC32, in
    // the accessors' order. A new flag needs the array size raised too.
    bool m_flags[9] = {};
};

} // namespace

N_REGISTER_CLASS(NCPUInfoPosix, NCPUInfo)
