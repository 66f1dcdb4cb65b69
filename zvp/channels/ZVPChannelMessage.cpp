/*
 * Holds the field codecs that the channel messages are built from, and the sender that encodes a
 * message into a reused buffer and hands the bytes to a module. A received body is scanned once by
 * readType, after which the same decoder serves the message's own fields. Rectangles and sizes
 * share one pair of helpers that nest 32-bit integers in a child record, numbered by position.
 * Negative results are passed straight up, and what a failed read leaves in its output differs
 * between the decoders.
 */
#include "zvp/channels/ZVPChannelMessage.h"

#include "CvShared/core/NResult.h"
#include "CvShared/text/NString.h"
#include "zvp/wire/ZVPClientModule.h"

namespace ZVPScheme {

// The scan has to come first, since the field lookups work on what it found. The decoder stays
// usable afterwards, so the caller can decode the rest of the message from it.
int32_t readType(NBinaryDecoder* decoder, const uint8_t* bytes, uint64_t length, uint8_t* outType)
{
    if (int32_t result = decoder->scanFields(bytes, length); result < 0)
        return result;
    return decoder->decodeUInt8(outType, kTypeField, 0);
}

bool hasField(MDataDecoder* decoder, int64_t field)
{
    return decoder->countOfField(field) > 0;
}

// Decodes into a local first, so a failure leaves *out as it was.
int32_t decodeFlag(MDataDecoder* decoder, int64_t field, bool* out)
{
    uint8_t value = 0;
    if (int32_t result = decoder->decodeUInt8(&value, field, 0); result < 0)
        return result;
    *out = value != 0;
    return kNResultOK;
}

// Widening does not bring back lost precision: a sender's 0.1 arrives as about 0.1000000015.
int32_t decodeFloatAsDouble(MDataDecoder* decoder, int64_t field, double* out)
{
    float value = 0;
    if (int32_t result = decoder->decodeFloat(&value, field, 0); result < 0)
        return result;
    *out = value;
    return kNResultOK;
}

namespace {

// The position in the array is the field number in the child. Values are narrowed to 32 bits, so
// they must fit that range.
int32_t encodeInt32Record(MDataEncoder* encoder, const int64_t* values, int count, int64_t field)
{
    NSmartPtr<MDataEncoder> child = encoder->createEncoder();
    if (!child)
        return kNResultFail;
    for (int i = 0; i < count; ++i) {
        if (int32_t result = child->encodeInt32(static_cast<int32_t>(values[i]), i); result < 0)
            return result;
    }
    // The child joins the parent after its last field was written, so a failure above adds no
    // partial record.
    return encoder->encodeEncoder(child.get(), field);
}

// The count must not exceed 4, the size of the local array; the callers pass 4 and 2.
int32_t decodeInt32Record(MDataDecoder* decoder, int64_t field, int64_t* values, int count)
{
    NSmartPtr<MDataDecoder> child;
    if (int32_t result = decoder->decodeDecoder(&child, field, 0); result < 0)
        return result;
    int32_t read[4] = {};
    for (int i = 0; i < count; ++i) {
        if (int32_t result = child->decodeInt32(&read[i], i, 0); result < 0)
            return result;
    }
    for (int i = 0; i < count; ++i)
        values[i] = read[i];
    return kNResultOK;
}

} // namespace

int32_t encodeRect(MDataEncoder* encoder, const NIntRect& rect, int64_t field)
{
    // This order fixes the field numbers, and decodeRect unpacks by the same positions: change
    // both together.
    const int64_t values[4] = { rect.x, rect.y, rect.width, rect.height };
    return encodeInt32Record(encoder, values, 4, field);
}

int32_t decodeRect(MDataDecoder* decoder, int64_t field, NIntRect* out)
{
    int64_t values[4] = {};
    if (int32_t result = decodeInt32Record(decoder, field, values, 4); result < 0)
        return result;
    *out = { values[0], values[1], values[2], values[3] };
    return kNResultOK;
}

int32_t encodeSize(MDataEncoder* encoder, const NIntSize& size, int64_t field)
{
    const int64_t values[2] = { size.width, size.height };
    return encodeInt32Record(encoder, values, 2, field);
}

int32_t decodeSize(MDataDecoder* decoder, int64_t field, NIntSize* out)
{
    int64_t values[2] = {};
    if (int32_t result = decodeInt32Record(decoder, field, values, 2); result < 0)
        return result;
    *out = { values[0], values[1] };
    return kNResultOK;
}

// The values {7, 9} become two occurrences of the same field. A failure at the second leaves the
// first already written.
int32_t encodeLongs(MDataEncoder* encoder, const std::vector<int64_t>& values, int64_t field)
{
    for (int64_t value : values) {
        if (int32_t result = encoder->encodeLong(value, field); result < 0)
            return result;
    }
    return kNResultOK;
}

// A failure part way leaves the elements read so far in the array, so the contents count only when
// the result is not negative.
int32_t decodeLongs(MDataDecoder* decoder, int64_t field, std::vector<int64_t>* out)
{
    out->clear();
    const uint64_t count = decoder->countOfField(field);
    for (uint64_t i = 0; i < count; ++i) {
        int64_t value = 0;
        if (int32_t result = decoder->decodeLong(&value, field, i); result < 0)
            return result;
        out->push_back(value);
    }
    return kNResultOK;
}

// A null array writes nothing. Skipped elements leave no gap: a string, a number and a string are
// read back as two strings, so positions can shift.
int32_t encodeStrings(MDataEncoder* encoder, const NArray* strings, int64_t field)
{
    for (uint64_t i = 0; strings != nullptr && i < strings->count(); ++i) {
        NSmartPtr<NObject> item = strings->objectAtIndex(i);
        auto* string = queryInterfaceAs<NString>(item.get());
        if (string == nullptr)
            continue;
        if (int32_t result = encoder->encodeString(string, field); result < 0)
            return result;
    }
    return kNResultOK;
}

// The new array is handed over after the last read, so a failure leaves *out unchanged.
int32_t decodeStrings(MDataDecoder* decoder, int64_t field, NSmartPtr<NArray>* out)
{
    auto strings = nMake<NMutableArray>();
    const uint64_t count = decoder->countOfField(field);
    for (uint64_t i = 0; i < count; ++i) {
        NSmartPtr<NString> string;
        if (int32_t result = decoder->decodeString(&string, field, i); result < 0)
            return result;
        if (string)
            strings->addObject(string.get());
    }
    *out = strings;
    return kNResultOK;
}

} // namespace ZVPScheme

ZVPChannelSender::ZVPChannelSender()
    : m_encoder(nMake<NBinaryEncoder>())
{
    // Emptied for every message: without this the buffer would be freed and grown again each time.
    m_encoder->buffer()->keepCapacity();
}

int32_t ZVPChannelSender::send(ZVPClientModule* module, MDataCoding* message)
{
    // This is the buffer object, not its memory: bytes() is asked for after encoding, because
    // growth may move the storage.
    NMutableData* data = m_encoder->buffer();
    (void)data->setLength(0);
    if (int32_t result = message->encodeWithEncoder(m_encoder.get()); result < 0)
        return result;
    return module->sendMessage(data->bytes(), data->length());
}
