// BER from RDP servers (certificates, licensing and GCC data): a walk through every element with the readers
// a certificate walk uses, descending into constructed elements as streams of their own. No reader may read past
// its stream; a reader that fails leaves the walk.
#include "fuzz/FuzzSupport.h"
#include "rdp/core/ber.h"
#include "rdp/portability/wStream.h"

namespace {

void walk(wStream* s, int depth)
{
    while (s->remainingLength() > 0 && !s->failed()) {
        size_t before = s->remainingLength();
        uint8_t tag = s->peekUInt8();
        size_t length = 0;
        bool ok;
        if (tag == 0x30) {
            ok = ber_read_sequence_tag(s, &length);
        } else if ((tag & 0xE0) == 0xA0) {
            ok = ber_read_contextual_tag(s, tag & 0x1F, &length, true);
        } else if ((tag & 0xE0) == 0x60) {
            // 0x7F names the tag in the next byte.
            uint8_t number = tag & 0x1F;
            if (number == 0x1F)
                number = s->remainingLength() > 1 ? s->pointer()[1] : 0xFF;
            ok = ber_read_application_tag(s, number, &length);
        } else if (tag == 0x02) {
            size_t at = s->position();
            ok = ber_read_integer_length(s, &length);
            if (ok && length >= 1 && length <= 4) {
                // What the length reader accepts, the value reader reads.
                s->setPosition(at);
                uint32_t value;
                ZV_FUZZ_CHECK(ber_read_integer(s, &value));
                length = 0;
            }
        } else if (tag == 0x03) {
            uint8_t padding;
            ok = ber_read_bit_string(s, &length, &padding) && s->trySkip(length - 1);
            length = 0;
        } else if (tag == 0x04) {
            ok = ber_read_octet_string_tag(s, &length);
        } else if (tag == 0x01) {
            bool value;
            ok = ber_read_BOOL(s, &value);
        } else if (tag == 0x0A) {
            uint8_t value;
            ok = ber_read_enumerated(s, &value, 0xFF);
        } else {
            ok = s->trySkip(1) && ber_read_length(s, &length);
        }
        if (!ok)
            return;
        ZV_FUZZ_CHECK(length <= s->remainingLength());
        const bool constructed = (tag & 0x20) != 0;
        if (constructed && depth < 64) {
            wStream inner(s->pointer(), length, false);
            walk(&inner, depth + 1);
        }
        s->seek(length);
        ZV_FUZZ_CHECK(s->remainingLength() < before);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    wStream s(const_cast<uint8_t*>(data), size, false);
    walk(&s, 0);
    ZV_FUZZ_CHECK(s.position() <= size);
    return 0;
}
