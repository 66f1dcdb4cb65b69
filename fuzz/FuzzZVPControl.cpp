// Control messages of the own protocol as a peer sends them: the first byte chooses the framing, the
// rest is cut into messages, and every body goes through the decoder of its type. A decoded message
// is written again and read back; the second writing must equal the first.
#include <string>

#include "fuzz/FuzzSupport.h"
#include "zvp/wire/ZVPMessage.h"
#include "zvp/wire/ZVPWire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ZvFuzzInput input { data, size };
    const ZVPFraming framing = (input.takeByte() & 1) != 0 ? ZVPFraming::k13 : ZVPFraming::kLegacy;
    uint64_t offset = 0;
    while (offset < input.length) {
        ZVPWire::ControlCut cut;
        if (ZVPWire::cutControl(input.bytes + offset, input.length - offset, framing, &cut) != 0)
            break;
        ZV_FUZZ_CHECK(cut.consumed > 0 && cut.consumed <= input.length - offset);
        ZV_FUZZ_CHECK(cut.bodyOffset + cut.bodyLength == cut.consumed);
        NSmartPtr<ZVPMessage> message = ZVPMessageForType(cut.type);
        if (message) {
            NReadByteBuffer reader { input.bytes + offset + cut.bodyOffset, cut.bodyLength, 0 };
            if (message->decode(reader) == 0) {
                ZV_FUZZ_CHECK(reader.position <= cut.bodyLength);
                NWriteByteBuffer first;
                if (message->encode(&first) == 0) {
                    NSmartPtr<ZVPMessage> again = ZVPMessageForType(cut.type);
                    NReadByteBuffer back { first.bytes(), first.length(), 0 };
                    ZV_FUZZ_CHECK(again->decode(back) == 0);
                    NWriteByteBuffer second;
                    ZV_FUZZ_CHECK(again->encode(&second) == 0);
                    ZV_FUZZ_CHECK(std::string(reinterpret_cast<const char*>(first.bytes()), first.length())
                        == std::string(reinterpret_cast<const char*>(second.bytes()), second.length()));
                }
            }
        }
        offset += cut.consumed;
    }
    return 0;
}
