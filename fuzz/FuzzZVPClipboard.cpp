// What a server sends on the CLIPBOARD channel. Every message body of a length-prefixed stream goes through the
// decoder of its type, whose result must write and read back the same bytes (capability dictionaries only decode:
// their order of entries is the dictionary's own), and through a client that the first byte steers: file
// contracts on the server's side or not, the user's answer to every proposal, automatic synchronisation. The
// client has no channel output, so its replies fail quietly. Nothing may crash, hang or grow without bound.
#include <cstdint>

#include "fuzz/FuzzChannelSupport.h"
#include "zvp/channels/ZVPClipboardClientImpl.h"
#include "zvp/channels/ZVPClipboardMessages.h"

namespace {

void checkRoundTrip(const uint8_t* bytes, uint64_t length)
{
    NBinaryDecoder decoder;
    uint8_t type = 0;
    if (ZVPScheme::readType(&decoder, bytes, length, &type) < 0)
        return;
    if (type == kZVPClipboardClientCaps || type == kZVPClipboardServerCaps) {
        NSmartPtr<NObject> caps = ZVPClipboardMessageForType(type);
        (void)queryInterfaceAs<MDataCoding>(caps.get())->decodeWithDecoder(&decoder);
        return;
    }
    fuzzCheckChannelRoundTrip(bytes, length, ZVPClipboardMessageForType);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ZvFuzzInput input { data, size };
    const uint8_t choice = input.takeByte();
    fuzzEachChannelBody(input.bytes, input.length, checkRoundTrip);
    auto client = nMake<ZVPClipboardClientImpl>();
    client->setAutoSyncAvailable((choice & 1) == 0);
    fuzzEachChannelBody(input.bytes, input.length, [&](const uint8_t* body, uint64_t length) {
        (void)client->onMessage(body, length);
        // The user accepts (or cancels) whatever was proposed.
        if ((choice & 2) != 0)
            client->alertAnswered((choice & 4) != 0 ? -3 : 0);
    });
    client->stop();
    return 0;
}
