// What a port scanner's probe reads from a peer: the first byte chooses the kind (RFB banner, SSH
// banner, Intel AMT answer), the rest is the peer's bytes. An AMT probe never takes more than its
// bound, and a recognised service always has its banner or its 401 from Intel.
#include <cstring>

#include "fuzz/FuzzSupport.h"
#include "serverlist/netscan/NNetScannerService.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t kind = data[0] % 3;
    ++data;
    --size;
    if (kind == 0 || kind == 1) {
        NSmartPtr<NNetScannerService> service = NNetScannerService::create(kind, 1, false);
        const size_t length = size < service->expectedLength() ? size : service->expectedLength();
        service->setBuffer(data, length);
        bool valid = service->parse();
        if (kind == 1)
            ZV_FUZZ_CHECK(valid == (length == 4 && std::memcmp(data, "SSH-", 4) == 0));
        if (valid && kind == 0)
            ZV_FUZZ_CHECK(std::memcmp(data, "RFB", 3) == 0);
        return 0;
    }
    auto service = nMake<NNetScannerServiceAMT>(16992, false);
    service->beginAnswer();
    size_t fed = 0;
    while (fed < size && service->feedAnswerByte(data[fed]))
        ++fed;
    ZV_FUZZ_CHECK(fed <= NNetScannerServiceAMT::kMaxAnswerBytes);
    if (service->isValid())
        ZV_FUZZ_CHECK(service->state() == NNetScannerService::kStateProbed);
    return 0;
}
