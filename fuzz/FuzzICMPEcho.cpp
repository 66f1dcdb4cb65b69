// Datagrams on the ping scanner's socket: the first byte says whether an IPv4 header comes first (a
// raw socket), the rest is the datagram. Only echo replies with our identifier and a correct checksum
// are accepted.
#include "fuzz/FuzzSupport.h"
#include "serverlist/netscan/NICMPEcho.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const bool raw = (data[0] & 1) != 0;
    const uint16_t identifier = 0x1234;
    if (!NICMPEcho::isEchoReply(data + 1, size - 1, raw, identifier))
        return 0;
    const size_t offset = raw ? static_cast<size_t>(data[1] & 0x0F) * 4 : 0;
    ZV_FUZZ_CHECK(size - 1 >= offset + 8);
    ZV_FUZZ_CHECK(data[1 + offset] == NICMPEcho::kTypeEchoReply);
    ZV_FUZZ_CHECK(NICMPEcho::checksum(data + 1 + offset, size - 1 - offset) == 0);
    return 0;
}
