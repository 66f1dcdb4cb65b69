// Socket addresses as the kernel and peers hand them over: the first byte chooses between a socket
// address record (as accept, recvfrom or a relay's reply gives one) and address text. What parses
// writes a record, or text, that parses back to an equal address.
#include <string>

#include "CvShared/core/NData.h"
#include "CvShared/sockets/NSocketAddress.h"
#include "CvShared/text/NString.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ZvFuzzInput input { data, size };
    uint8_t choice = input.takeByte();
    NSmartPtr<NSocketAddress> address;
    int64_t port = -1;
    if ((choice & 1) != 0) {
        address = NSocketAddress::addressWithSockaddr(input.bytes, input.length, &port);
    } else {
        NSmartPtr<NString> text = NString::stringWithBytes(input.bytes, input.length, kNStringEncodingUTF8);
        if (text == nullptr)
            return 0;
        address = NSocketAddress::addressWithString(text);
    }
    if (address == nullptr)
        return 0;
    (void)address->description();
    (void)address->isLoopback();
    (void)address->isPrivate();
    (void)address->isAny();
    (void)address->hash();
    NSocketAddress::IPv6Bytes mapped {};
    (void)NSocketAddress::mappedIPv6Bytes(address, &mapped);
    uint32_t ipv4 = 0;
    (void)NSocketAddress::ipv4FromMapped(address, &ipv4);

    NSmartPtr<NData> record = address->sockaddrData(port < 0 ? 1 : port);
    ZV_FUZZ_CHECK(record != nullptr);
    int64_t portAgain = -1;
    NSmartPtr<NSocketAddress> again = NSocketAddress::addressWithSockaddrData(record, &portAgain);
    ZV_FUZZ_CHECK(again != nullptr);
    ZV_FUZZ_CHECK(again->isEqual(address));
    ZV_FUZZ_CHECK(address->compare(again) == 0);
    ZV_FUZZ_CHECK(port < 0 || portAgain == port);
    ZV_FUZZ_CHECK(zvFuzzSameBytes(again->sockaddrData(port < 0 ? 1 : port), record));
    ZV_FUZZ_CHECK(address->copy()->isEqual(address));
    if (address->unixPath() == nullptr) {
        NSmartPtr<NString> text = address->stringValue();
        ZV_FUZZ_CHECK(text != nullptr);
        NSmartPtr<NSocketAddress> fromText = NSocketAddress::addressWithString(text);
        ZV_FUZZ_CHECK(fromText != nullptr && fromText->isEqual(address));
    }
    return 0;
}
