// What discovery reads from the network: the first byte chooses a NetBIOS node status answer (even)
// or a DNS-SD TXT record (odd), the rest is the datagram or the record.
#include "fuzz/FuzzSupport.h"
#include "serverlist/netscan/NNetScannerNetBIOS.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t* bytes = data + 1;
    const size_t length = size - 1;
    if ((data[0] & 1) == 1) {
        NSmartPtr<NMutableDictionary> record = NNetScannerBonjour::parseTXTRecord(bytes, length);
        ZV_FUZZ_CHECK((record != nullptr) == (length > 1));
        ZV_FUZZ_CHECK(!record || record->count() <= length / 2);
        return 0;
    }
    std::optional<NNetScannerNetBIOS::Answer> answer = NNetScannerNetBIOS::parseResponse(bytes, length);
    if (!answer)
        return 0;
    ZV_FUZZ_CHECK(answer->names.empty() || answer->names.size() == answer->nameCount);
    ZV_FUZZ_CHECK(answer->names.empty() || 57 + 18 * answer->names.size() < length);
    auto host = nMake<NNetScannerServer>(NSocketAddress::addressWithIPv4(0x0100000A).get());
    NNetScannerNetBIOS::applyAnswer(*answer, host);
    ZV_FUZZ_CHECK(host->netbiosReplied());
    for (NString* text : { host->netbiosName().get(), host->netbiosUser().get() }) {
        const char* utf8 = text ? text->UTF8String() : "";
        size_t count = 0;
        for (; utf8[count] != 0; ++count)
            ZV_FUZZ_CHECK(utf8[count] >= 0x20 && utf8[count] < 0x7F);
        ZV_FUZZ_CHECK(count <= 15);
    }
    return 0;
}
