// The tagged binary coder of the own protocol: every field of a peer's message, nested messages
// included, decodes without reading outside the message, and decoded values encode again.
#include <set>

#include "CvShared/core/NData.h"
#include "CvShared/io/NBinaryCoder.h"
#include "CvShared/text/NString.h"
#include "fuzz/FuzzSupport.h"

namespace {

constexpr int kMaxNesting = 32;

void decodeAll(MDataDecoder* decoder, int depth)
{
    auto encoder = nMake<NBinaryEncoder>();
    std::set<int64_t> seen;
    for (uint64_t i = 0; i < decoder->fieldCount(); ++i) {
        int64_t field = decoder->fieldNumberAtIndex(i);
        if (!seen.insert(field).second)
            continue;
        uint64_t occurrences = decoder->countOfField(field);
        for (uint64_t index = 0; index < occurrences; ++index) {
            NSmartPtr<NObject> object;
            if (decoder->decodeObject(&object, field, index) == 0 && object)
                (void)encoder->encodeObject(object.get(), field);
            int64_t integer = 0;
            (void)decoder->decodeInt64(&integer, field, index);
            uint32_t small = 0;
            (void)decoder->decodeUInt32(&small, field, index);
            double real = 0;
            (void)decoder->decodeDouble(&real, field, index);
            NSmartPtr<NString> string;
            (void)decoder->decodeString(&string, field, index);
            NSmartPtr<NData> bytes;
            (void)decoder->decodeData(&bytes, field, index);
            NSmartPtr<MDataDecoder> nested;
            if (depth < kMaxNesting && decoder->decodeDecoder(&nested, field, index) == 0 && nested)
                decodeAll(nested.get(), depth + 1);
        }
    }
    // What the encoder wrote is a message the decoder reads whole.
    NBinaryDecoder again;
    ZV_FUZZ_CHECK(again.scanFields(encoder->buffer()->bytes(), encoder->buffer()->length()) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A copy of exactly the input, so that a read past its end is caught.
    auto bytes = NData::dataWithBytes(data, size);
    NBinaryDecoder decoder;
    if (decoder.scanFields(bytes->bytes(), bytes->length()) != 0)
        return 0;
    decodeAll(&decoder, 0);
    return 0;
}
