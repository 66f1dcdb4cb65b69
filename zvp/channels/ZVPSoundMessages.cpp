#include "zvp/channels/ZVPSoundMessages.h"

#include "CvShared/core/NResult.h"
#include "zvp/channels/ZVPChannelMessage.h"

using ZVPScheme::hasField;
using ZVPScheme::writeType;

namespace {

int32_t encodeNested(MDataEncoder* encoder, MDataCoding* object, int64_t field)
{
    NSmartPtr<MDataEncoder> child = encoder->createEncoder();
    if (!child)
        return kNResultFail;
    ZVP_CODE(object->encodeWithEncoder(child.get()));
    return encoder->encodeEncoder(child.get(), field);
}

int32_t encodeFormats(MDataEncoder* encoder, const NArray* formats, int64_t field)
{
    if (formats == nullptr)
        return kNResultOK;
    for (uint64_t i = 0; i < formats->count(); ++i) {
        if (auto* type = queryInterfaceAs<NMediaType>(formats->rawObjectAtIndex(i)))
            ZVP_CODE(encodeNested(encoder, type, field));
    }
    return kNResultOK;
}

// Every occurrence that decodes is kept and one that fails skipped; the result is the last occurrence's, and
// the list is replaced only when that is not negative.
int32_t decodeFormats(MDataDecoder* decoder, int64_t field, NSmartPtr<NArray>* out)
{
    NSmartPtr<NMutableArray> formats = NMutableArray::array();
    int32_t result = kNResultOK;
    for (uint64_t k = 0; k < decoder->countOfField(field); ++k) {
        NSmartPtr<MDataDecoder> child;
        result = decoder->decodeDecoder(&child, field, k);
        if (result < 0 || !child)
            continue;
        auto type = nMake<NMutableMediaType>();
        result = type->decodeWithDecoder(child.get());
        if (result >= 0)
            formats->addObject(type.get());
    }
    if (result >= 0)
        *out = formats;
    return result;
}

} // namespace

int32_t ZVPSoundMessageClientHello::encodeWithEncoder(MDataEncoder* encoder)
{
    ZVP_CODE(writeType(encoder, kZVPSoundClientHello));
    return encoder->encodeLong(m_version, 1);
}

int32_t ZVPSoundMessageClientHello::decodeWithDecoder(MDataDecoder* decoder)
{
    return decoder->decodeLong(&m_version, 1, 0);
}

int32_t ZVPSoundMessageServerFormats::encodeWithEncoder(MDataEncoder* encoder)
{
    ZVP_CODE(writeType(encoder, kZVPSoundServerFormats));
    ZVP_CODE(encoder->encodeLong(m_value, 1));
    ZVP_CODE(encodeFormats(encoder, m_formats.get(), 2));
    return ZVPScheme::encodeLongs(encoder, m_numbers, 3);
}

int32_t ZVPSoundMessageServerFormats::decodeWithDecoder(MDataDecoder* decoder)
{
    ZVP_CODE(decoder->decodeLong(&m_value, 1, 0));
    ZVP_CODE(decodeFormats(decoder, 2, &m_formats));
    // The numbers in order, up to the first that does not read.
    m_numbers.clear();
    for (uint64_t i = 0; i < decoder->countOfField(3); ++i) {
        int64_t value = 0;
        if (decoder->decodeLong(&value, 3, i) < 0)
            break;
        m_numbers.push_back(value);
    }
    return kNResultOK;
}

int32_t ZVPSoundMessageClientFormats::encodeWithEncoder(MDataEncoder* encoder)
{
    ZVP_CODE(writeType(encoder, kZVPSoundClientFormats));
    ZVP_CODE(encoder->encodeUInt32(m_value, 1));
    return encodeFormats(encoder, m_formats.get(), 2);
}

int32_t ZVPSoundMessageClientFormats::decodeWithDecoder(MDataDecoder* decoder)
{
    ZVP_CODE(decoder->decodeUInt32(&m_value, 1, 0));
    return decodeFormats(decoder, 2, &m_formats);
}

int32_t ZVPSoundMessageSample::encodeWithEncoder(MDataEncoder* encoder)
{
    ZVP_CODE(writeType(encoder, kZVPSoundSample));
    ZVP_CODE(encoder->encodeLong(m_formatIndex, 1));
    if (!m_sample)
        return kNResultInvalidArguments;
    ZVP_CODE(encodeNested(encoder, m_sample.get(), 2));
    ZVP_CODE(encoder->encodeInt64(m_encodingDelay, 3));
    if (m_text)
        ZVP_CODE(encoder->encodeString(m_text.get(), 4));
    return kNResultOK;
}

int32_t ZVPSoundMessageSample::decodeWithDecoder(MDataDecoder* decoder)
{
    ZVP_CODE(decoder->decodeLong(&m_formatIndex, 1, 0));
    NSmartPtr<MDataDecoder> child;
    ZVP_CODE(decoder->decodeDecoder(&child, 2, 0));
    if (!child)
        return kNResultFail;
    auto sample = nMake<NMutableMediaSample>();
    ZVP_CODE(sample->decodeWithDecoder(child.get()));
    m_sample = sample;
    if (hasField(decoder, 3))
        ZVP_CODE(decoder->decodeInt64(&m_encodingDelay, 3, 0));
    if (hasField(decoder, 4))
        ZVP_CODE(decoder->decodeString(&m_text, 4, 0));
    return kNResultOK;
}

int32_t ZVPSoundMessageSampleAck::encodeWithEncoder(MDataEncoder* encoder)
{
    ZVP_CODE(writeType(encoder, kZVPSoundSampleAck));
    ZVP_CODE(encoder->encodeDouble(m_time, 1));
    return encoder->encodeInt64(m_queued, 2);
}

int32_t ZVPSoundMessageSampleAck::decodeWithDecoder(MDataDecoder* decoder)
{
    ZVP_CODE(decoder->decodeDouble(&m_time, 1, 0));
    return decoder->decodeInt64(&m_queued, 2, 0);
}

int32_t ZVPSoundMessageTraining::encodeWithEncoder(MDataEncoder* encoder)
{
    ZVP_CODE(writeType(encoder, kZVPSoundTraining));
    ZVP_CODE(encoder->encodeInt64(m_id, 1));
    if (m_payload)
        ZVP_CODE(encoder->encodeBytes(m_payload->bytes(), m_payload->length(), 2));
    return kNResultOK;
}

int32_t ZVPSoundMessageTraining::decodeWithDecoder(MDataDecoder* decoder)
{
    ZVP_CODE(decoder->decodeInt64(&m_id, 1, 0));
    m_payload = nullptr;
    if (hasField(decoder, 2))
        ZVP_CODE(decoder->decodeData(&m_payload, 2, 0));
    return kNResultOK;
}

int32_t ZVPSoundMessageTrainingAck::encodeWithEncoder(MDataEncoder* encoder)
{
    ZVP_CODE(writeType(encoder, kZVPSoundTrainingAck));
    ZVP_CODE(encoder->encodeInt64(m_id, 1));
    return encoder->encodeInt64(m_received, 2);
}

int32_t ZVPSoundMessageTrainingAck::decodeWithDecoder(MDataDecoder* decoder)
{
    ZVP_CODE(decoder->decodeInt64(&m_id, 1, 0));
    return decoder->decodeLong(&m_received, 2, 0);
}

int32_t ZVPSoundMessageError::encodeWithEncoder(MDataEncoder* encoder)
{
    ZVP_CODE(writeType(encoder, kZVPSoundError));
    ZVP_CODE(encoder->encodeInt64(m_code, 1));
    return encoder->encodeString(m_text.get(), 2);
}

int32_t ZVPSoundMessageError::decodeWithDecoder(MDataDecoder* decoder)
{
    ZVP_CODE(decoder->decodeInt64(&m_code, 1, 0));
    return decoder->decodeString(&m_text, 2, 0);
}

NSmartPtr<NObject> ZVPSoundMessageForType(uint8_t type)
{
    switch (type) {
    case kZVPSoundClientHello:
        return nMake<ZVPSoundMessageClientHello>();
    case kZVPSoundServerFormats:
        return nMake<ZVPSoundMessageServerFormats>();
    case kZVPSoundClientFormats:
        return nMake<ZVPSoundMessageClientFormats>();
    case kZVPSoundSample:
        return nMake<ZVPSoundMessageSample>();
    case kZVPSoundSampleAck:
        return nMake<ZVPSoundMessageSampleAck>();
    case kZVPSoundTraining:
        return nMake<ZVPSoundMessageTraining>();
    case kZVPSoundTrainingAck:
        return nMake<ZVPSoundMessageTrainingAck>();
    case kZVPSoundError:
        return nMake<ZVPSoundMessageError>();
    default:
        return nullptr;
    }
}
