// PER from an RDP server's GCC conference data: the readers in the order the fuzzer's choice bytes give, over the
// rest of the input. None may read past the stream, and a failed stream stays failed.
#include "fuzz/FuzzSupport.h"
#include "rdp/core/per.h"
#include "rdp/portability/wStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ZvFuzzInput input { data, size };
    uint8_t steps[8];
    for (uint8_t& step : steps)
        step = input.takeByte();
    wStream s(const_cast<uint8_t*>(input.bytes), input.length, false);
    static const uint8_t kT124[6] = { 0, 0, 20, 124, 0, 1 };
    static const uint8_t kH221[4] = { 'D', 'u', 'c', 'a' };
    for (uint8_t step : steps) {
        bool ok = false;
        uint8_t byte;
        uint16_t word;
        uint32_t value;
        switch (step % 11) {
        case 0:
            ok = per_read_length(&s, &word);
            break;
        case 1:
            ok = per_read_choice(&s, &byte);
            break;
        case 2:
            ok = per_read_integer(&s, &value);
            break;
        case 3:
            ok = per_read_integer16(&s, &word, step);
            break;
        case 4:
            ok = per_read_enumerated(&s, &byte, step);
            break;
        case 5:
            ok = per_read_object_identifier(&s, kT124);
            break;
        case 6:
            ok = per_read_octet_string(&s, kH221, 4, 4);
            break;
        case 7:
            ok = per_read_numeric_string(&s, 1);
            break;
        case 8:
            ok = per_read_padding(&s, step >> 4);
            break;
        case 9:
            ok = per_read_number_of_sets(&s, &byte);
            break;
        default:
            ok = per_read_selection(&s, &byte);
        }
        ZV_FUZZ_CHECK(s.position() <= input.length);
        ZV_FUZZ_CHECK(!s.failed() || !ok);
        if (!ok)
            break;
    }
    return 0;
}
