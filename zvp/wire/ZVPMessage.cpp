#include "zvp/wire/ZVPMessage.h"

#include "CvShared/core/NDictionary.h"
#include "CvShared/text/NPropertyList.h"
#include "CvShared/text/NPropertyListWriter.h"
#include "zvp/wire/ZVPWire.h"

using namespace ZVPWire;

namespace {

NSmartPtr<NString> sessionsKey()
{
    return NString::stringWithUTF8String("sessions");
}

} // namespace

int32_t ZVPMessageHello::decode(NReadByteBuffer& reader)
{
    const uint64_t length = remaining(reader);
    int32_t result = readVersion(reader.bytes + reader.position, length, &m_major, &m_minor, &m_patch);
    if (result == kNResultOK)
        reader.position += length;
    return result;
}

int32_t ZVPMessageHello::encode(NWriteByteBuffer* writer) const
{
    return writeVersion(writer, m_major, m_minor, m_patch);
}

int32_t ZVPMessageRelayRequest::decode(NReadByteBuffer& reader)
{
    uint8_t inPlace = 0;
    int32_t result = readU8(reader, &m_reserved);
    if (result == kNResultOK)
        result = readU8(reader, &inPlace);
    if (result == kNResultOK)
        result = readU16(reader, &m_port);
    m_inPlace = inPlace != 0;
    return result;
}

int32_t ZVPMessageRelayRequest::encode(NWriteByteBuffer* writer) const
{
    (void)writeU8(writer, m_reserved);
    (void)writeU8(writer, m_inPlace ? 1 : 0);
    return writeU16(writer, m_port);
}

int32_t ZVPMessageEncryptionRequest::decode(NReadByteBuffer& reader)
{
    return readU8(reader, &m_value);
}

int32_t ZVPMessageEncryptionRequest::encode(NWriteByteBuffer* writer) const
{
    return writeU8(writer, m_value);
}

int32_t ZVPMessageAuthTypes::decode(NReadByteBuffer& reader)
{
    NSmartPtr<NData> bytes;
    if (int32_t result = readBytes(reader, &bytes); result < 0)
        return result;
    m_types.assign(bytes->bytes(), bytes->bytes() + bytes->length());
    return kNResultOK;
}

int32_t ZVPMessageAuthTypes::encode(NWriteByteBuffer* writer) const
{
    return writeBytes(writer, m_types.data(), m_types.size());
}

int32_t ZVPMessageAuthChoice::decode(NReadByteBuffer& reader)
{
    return readU8(reader, &m_type);
}

int32_t ZVPMessageAuthChoice::encode(NWriteByteBuffer* writer) const
{
    return writeU8(writer, m_type);
}

int32_t ZVPMessageDHParams::decode(NReadByteBuffer& reader)
{
    uint16_t length = 0;
    if (int32_t result = readU16(reader, &m_generator); result < 0)
        return result;
    if (int32_t result = readU16(reader, &length); result < 0)
        return result;
    for (NSmartPtr<NData>* number : { &m_prime, &m_serverPublic }) {
        if (remaining(reader) < length)
            return kNResultInsufficientData;
        *number = NData::dataWithBytes(reader.bytes + reader.position, length);
        reader.position += length;
    }
    return kNResultOK;
}

int32_t ZVPMessageDHParams::encode(NWriteByteBuffer* writer) const
{
    const uint64_t length = m_prime ? m_prime->length() : 0;
    if (length > 0xFFFF || (m_serverPublic ? m_serverPublic->length() : 0) != length)
        return kNResultInvalidArguments;
    (void)writeU16(writer, m_generator);
    (void)writeU16(writer, static_cast<uint16_t>(length));
    if (length == 0)
        return kNResultOK;
    (void)writer->appendBytes(m_prime->bytes(), length);
    return writer->appendBytes(m_serverPublic->bytes(), length);
}

int32_t ZVPMessageAuthResult::decode(NReadByteBuffer& reader)
{
    m_token = nullptr;
    m_text = nullptr;
    bool hasToken = false;
    if (int32_t result = readU32(reader, &m_result); result < 0)
        return result;
    if (int32_t result = readFlag(reader, &hasToken); result < 0)
        return result;
    if (hasToken) {
        if (remaining(reader) < kTokenSize)
            return kNResultInsufficientData;
        m_token = NData::dataWithBytes(reader.bytes + reader.position, kTokenSize);
        reader.position += kTokenSize;
    }
    if (remaining(reader) == 0)
        return kNResultOK;
    bool hasText = false;
    (void)readFlag(reader, &hasText);
    return hasText ? readText(reader, &m_text) : kNResultOK;
}

int32_t ZVPMessageAuthResult::encode(NWriteByteBuffer* writer) const
{
    (void)writeU32(writer, m_result);
    const bool hasToken = m_token && m_token->length() == kTokenSize;
    (void)writeU8(writer, hasToken ? 1 : 0);
    if (hasToken)
        (void)writer->appendBytes(m_token->bytes(), kTokenSize);
    if (!m_text)
        return kNResultOK;
    (void)writeU8(writer, 1);
    return writeText(writer, m_text);
}

int32_t ZVPMessageDHResponse::decode(NReadByteBuffer& reader)
{
    const uint64_t start = reader.position;
    int64_t count = 0;
    if (int32_t result = reader.readVarint(&count); result < 0)
        return result;
    if (count > kMaxLength)
        return kNResultOverflow;
    reader.position = start;
    return readBytes(reader, &m_answer);
}

int32_t ZVPMessageDHResponse::encode(NWriteByteBuffer* writer) const
{
    const uint64_t length = m_answer ? m_answer->length() : 0;
    if (length > uint64_t(kMaxLength))
        return kNResultOverflow;
    return writeBytes(writer, length > 0 ? m_answer->bytes() : nullptr, length);
}

int32_t ZVPMessageClientInfo::decode(NReadByteBuffer& reader)
{
    m_capabilities.clear();
    m_acceptedMessages.clear();
    m_configurationURL = nullptr;
    if (int32_t result = readText(reader, &m_platform); result < 0)
        return result;
    if (int32_t result = readText(reader, &m_platformVersion); result < 0)
        return result;
    if (remaining(reader) == 0)
        return kNResultOK;
    if (int32_t result = readIntegerList(reader, &m_capabilities); result < 0)
        return result;
    if (remaining(reader) == 0)
        return kNResultOK;
    if (int32_t result = readText(reader, &m_configurationURL); result < 0)
        return result;
    if (remaining(reader) == 0)
        return kNResultOK;
    return readIntegerList(reader, &m_acceptedMessages);
}

int32_t ZVPMessageClientInfo::encode(NWriteByteBuffer* writer) const
{
    (void)writeText(writer, m_platform);
    (void)writeText(writer, m_platformVersion);
    (void)writeIntegerList(writer, m_capabilities);
    (void)writeText(writer, m_configurationURL);
    return writeIntegerList(writer, m_acceptedMessages);
}

int32_t ZVPMessageServerInfo::decode(NReadByteBuffer& reader)
{
    m_capabilities.clear();
    m_acceptedMessages.clear();
    if (int32_t result = readText(reader, &m_platform); result < 0)
        return result;
    if (int32_t result = readText(reader, &m_platformVersion); result < 0)
        return result;
    if (remaining(reader) == 0)
        return kNResultOK;
    if (int32_t result = readIntegerList(reader, &m_capabilities); result < 0)
        return result;
    if (remaining(reader) == 0)
        return kNResultOK;
    return readIntegerList(reader, &m_acceptedMessages);
}

int32_t ZVPMessageServerInfo::encode(NWriteByteBuffer* writer) const
{
    (void)writeText(writer, m_platform);
    (void)writeText(writer, m_platformVersion);
    (void)writeIntegerList(writer, m_capabilities);
    return writeIntegerList(writer, m_acceptedMessages);
}

int32_t ZVPMessageSessions::decode(NReadByteBuffer& reader)
{
    NSmartPtr<NData> bytes;
    if (int32_t result = readBytes(reader, &bytes); result < 0)
        return result;
    auto sessions = nMake<NMutableArray>();
    NSmartPtr<NObject> root = NPropertyList::read(bytes);
    if (auto* dictionary = queryInterfaceAs<NDictionary>(root.get())) {
        NSmartPtr<NObject> list = dictionary->objectForKey(sessionsKey());
        if (auto* array = queryInterfaceAs<NArray>(list.get())) {
            for (uint64_t i = 0; i < array->count(); ++i) {
                NSmartPtr<NObject> entry = array->objectAtIndex(i);
                if (queryInterfaceAs<NDictionary>(entry.get()) != nullptr)
                    sessions->addObject(entry);
            }
        }
    }
    m_sessions = sessions;
    return kNResultOK;
}

int32_t ZVPMessageSessions::encode(NWriteByteBuffer* writer) const
{
    auto root = nMake<NMutableDictionary>();
    NSmartPtr<NObject> sessions
        = m_sessions ? NSmartPtr<NObject>(m_sessions.get()) : NSmartPtr<NObject>(nMake<NMutableArray>());
    root->setObject(sessions, sessionsKey());
    NSmartPtr<NMutableData> bytes = NPropertyListWriter::binaryData(root);
    if (!bytes)
        return kNResultFail;
    return writeBytes(writer, bytes->bytes(), bytes->length());
}

int32_t ZVPMessageSessionSelect::decode(NReadByteBuffer& reader)
{
    return readText(reader, &m_sessionId);
}

int32_t ZVPMessageSessionSelect::encode(NWriteByteBuffer* writer) const
{
    return writeText(writer, m_sessionId);
}

int32_t ZVPMessageChannelOpen::decode(NReadByteBuffer& reader)
{
    if (int32_t result = reader.readVarint(&m_channel); result < 0)
        return result;
    NSmartPtr<NData> name;
    if (int32_t result = readBytes(reader, &name); result < 0)
        return result;
    m_name.assign(reinterpret_cast<const char*>(name->bytes()), name->length());
    return kNResultOK;
}

int32_t ZVPMessageChannelOpen::encode(NWriteByteBuffer* writer) const
{
    (void)writer->writeVarint(m_channel);
    return writeBytes(writer, m_name.data(), m_name.size());
}

int32_t ZVPMessageOpenConfirm::decode(NReadByteBuffer& reader)
{
    if (int32_t result = reader.readVarint(&m_channel); result < 0)
        return result;
    return reader.readVarint(&m_status);
}

int32_t ZVPMessageOpenConfirm::encode(NWriteByteBuffer* writer) const
{
    (void)writer->writeVarint(m_channel);
    return writer->writeVarint(m_status);
}

int32_t ZVPMessageVarint::decode(NReadByteBuffer& reader)
{
    return reader.readVarint(&m_value);
}

int32_t ZVPMessageVarint::encode(NWriteByteBuffer* writer) const
{
    return writer->writeVarint(m_value);
}

int32_t ZVPMessageOption63::decode(NReadByteBuffer& reader)
{
    int32_t result = ZVPMessageVarint::decode(reader);
    m_value = m_value != 0 ? 1 : 0;
    return result;
}

int32_t ZVPMessageNotifyObserve::decode(NReadByteBuffer& reader)
{
    int32_t result = ZVPMessageVarint::decode(reader);
    m_value = m_value != 0 ? 1 : 0;
    return result;
}

int32_t ZVPMessageRoundTrip::decode(NReadByteBuffer& reader)
{
    if (int32_t result = readU32(reader, &m_value); result < 0)
        return result;
    return reader.readVarint(&m_roundTrip);
}

int32_t ZVPMessageRoundTrip::encode(NWriteByteBuffer* writer) const
{
    (void)writeU32(writer, m_value);
    return writer->writeVarint(m_roundTrip);
}

int32_t ZVPMessageError::decode(NReadByteBuffer& reader)
{
    if (int32_t result = reader.readVarint(&m_code); result < 0)
        return result;
    return readText(reader, &m_message);
}

int32_t ZVPMessageError::encode(NWriteByteBuffer* writer) const
{
    (void)writer->writeVarint(m_code);
    return writeText(writer, m_message);
}

NSmartPtr<ZVPMessage> ZVPMessageForType(uint32_t type)
{
    switch (type) {
    case kZVPMessageHelloClient:
    case kZVPMessageHelloServer:
        return nMake<ZVPMessageHello>();
    case kZVPMessageRelayRequest:
        return nMake<ZVPMessageRelayRequest>();
    case kZVPMessageEncryptionRelay:
    case kZVPMessageEncryptionRequest:
        return nMake<ZVPMessageEncryptionRequest>();
    case kZVPMessageAuthTypesRequest:
    case kZVPMessageAuthTypes:
        return nMake<ZVPMessageAuthTypes>();
    case kZVPMessageAuthChoice:
        return nMake<ZVPMessageAuthChoice>();
    case kZVPMessageDHParams:
        return nMake<ZVPMessageDHParams>();
    case kZVPMessageAuthResult:
        return nMake<ZVPMessageAuthResult>();
    case kZVPMessageDHResponse:
        return nMake<ZVPMessageDHResponse>();
    case kZVPMessageClientInfo:
        return nMake<ZVPMessageClientInfo>();
    case kZVPMessageServerInfo:
        return nMake<ZVPMessageServerInfo>();
    case kZVPMessageSessions:
        return nMake<ZVPMessageSessions>();
    case kZVPMessageSessionSelect:
        return nMake<ZVPMessageSessionSelect>();
    case kZVPMessageChannelOpen:
        return nMake<ZVPMessageChannelOpen>();
    case kZVPMessageOpenConfirm:
        return nMake<ZVPMessageOpenConfirm>();
    case kZVPMessageChannelClose:
        return nMake<ZVPMessageChannelClose>();
    case kZVPMessageDisconnect:
        return nMake<ZVPMessageDisconnect>();
    case kZVPMessageRoundTrip:
        return nMake<ZVPMessageRoundTrip>();
    case kZVPMessageOption63:
        return nMake<ZVPMessageOption63>();
    case kZVPMessageNotifyObserve:
        return nMake<ZVPMessageNotifyObserve>();
    case kZVPMessageError:
        return nMake<ZVPMessageError>();
    default:
        return nullptr;
    }
}
