// A server's certificate as the RDP certificate prompt reads it: any bytes give the details or nothing, and
// what reads gives a fingerprint of 32 bytes.
#include <cstddef>
#include <cstdint>

#include "app/dispatcher/window/ZVCertificateDetails.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto details = readCertificateDetails(data, size);
    if (details)
        ZV_FUZZ_CHECK(details->sha256.size() == 32 * 3 - 1);
    return 0;
}
