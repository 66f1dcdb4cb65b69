// The control messages of the own protocol. Each class has exactly two operations: decode (reads
// the body from a byte reader, 0 or a negative code) and encode (appends the body to a writer).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NData.h"
#include "CvShared/core/NObject.h"
#include "CvShared/io/NReadByteBuffer.h"
#include "CvShared/io/NWriteByteBuffer.h"
#include "CvShared/text/NString.h"

// Message numbers.
enum ZVPMessageType : uint32_t {
    kZVPMessageHelloClient = 0,
    kZVPMessageHelloServer = 1,
    kZVPMessageRelayRequest = 2,
    kZVPMessageRelayAnswer = 3,
    kZVPMessageEncryptionRelay = 6,
    kZVPMessageEncryptionRelayAnswer = 7,
    kZVPMessageDispatcherRequest = 8,
    kZVPMessageDispatcherAnswer = 9,
    kZVPMessageStart = 10,
    kZVPMessageAuthTypesRequest = 11,
    kZVPMessageAuthTypes = 12,
    kZVPMessageAuthChoice = 13,
    kZVPMessageDHParams = 14,
    kZVPMessageAuthResult = 16,
    kZVPMessageDHResponse = 17,
    kZVPMessageEncryptionRequest = 18,
    kZVPMessageEncryptionStart = 19,
    kZVPMessageClientInfo = 40,
    kZVPMessageServerInfo = 41,
    kZVPMessageSessionsRequest = 42,
    kZVPMessageSessions = 43,
    kZVPMessageSessionSelect = 44,
    kZVPMessageSessionSelectResult = 45,
    kZVPMessageChannelOpen = 50,
    kZVPMessageOpenConfirm = 51,
    kZVPMessageChannelClose = 52,
    kZVPMessageDisconnect = 53,
    kZVPMessageRoundTrip = 60,
    kZVPMessageKeepAliveAnswer = 61,
    kZVPMessageKeepAlive = 62,
    kZVPMessageOption63 = 63,
    kZVPMessageNotifyObserve = 64,
    kZVPMessageError = 101,
};

class ZVPMessage : public NObject {
    N_CLASS_NAME(ZVPMessage)
public:
    N_QUERY_INTERFACE(NObject)

    virtual int32_t decode(NReadByteBuffer& reader) = 0;
    virtual int32_t encode(NWriteByteBuffer* writer) const = 0;
};

// 0 and 1: the version text.
class ZVPMessageHello final : public ZVPMessage {
    N_CLASS_NAME(ZVPMessageHello)
public:
    N_QUERY_INTERFACE(ZVPMessage)
    ZVPMessageHello() = default;
    ZVPMessageHello(int32_t major, int32_t minor, int32_t patch)
        : m_major(major)
        , m_minor(minor)
        , m_patch(patch)
    {
    }
    // The whole rest of the reader must be the 15-byte text.
    int32_t decode(NReadByteBuffer& reader) override;
    int32_t encode(NWriteByteBuffer* writer) const override;

    int32_t m_major = 1;
    int32_t m_minor = 4;
    int32_t m_patch = 0;
};

// 2: u8 reserved, u8 in-place flag, u16 port.
class ZVPMessageRelayRequest final : public ZVPMessage {
    N_CLASS_NAME(ZVPMessageRelayRequest)
public:
    N_QUERY_INTERFACE(ZVPMessage)
    int32_t decode(NReadByteBuffer& reader) override;
    int32_t encode(NWriteByteBuffer* writer) const override;

    uint8_t m_reserved = 0;
    bool m_inPlace = false;
    uint16_t m_port = 0;
};

// 6 and 18: u8 value 1.
class ZVPMessageEncryptionRequest final : public ZVPMessage {
    N_CLASS_NAME(ZVPMessageEncryptionRequest)
public:
    N_QUERY_INTERFACE(ZVPMessage)
    int32_t decode(NReadByteBuffer& reader) override;
    int32_t encode(NWriteByteBuffer* writer) const override;

    uint8_t m_value = 1;
};

// 11 and 12: a byte string (the client kind, or one byte per offered authentication type).
class ZVPMessageAuthTypes final : public ZVPMessage {
    N_CLASS_NAME(ZVPMessageAuthTypes)
public:
    N_QUERY_INTERFACE(ZVPMessage)
    int32_t decode(NReadByteBuffer& reader) override;
    int32_t encode(NWriteByteBuffer* writer) const override;

    std::vector<uint8_t> m_types;
};
using ZVPMessageAuthTypesRequest = ZVPMessageAuthTypes;

// 13: u8 authentication type.
class ZVPMessageAuthChoice final : public ZVPMessage {
    N_CLASS_NAME(ZVPMessageAuthChoice)
public:
    N_QUERY_INTERFACE(ZVPMessage)
    int32_t decode(NReadByteBuffer& reader) override;
    int32_t encode(NWriteByteBuffer* writer) const override;

    uint8_t m_type = 0;
};

// 14: u16 g, u16 L, L bytes p, L bytes B (big-endian numbers).
class ZVPMessageDHParams final : public ZVPMessage {
    N_CLASS_NAME(ZVPMessageDHParams)
public:
    N_QUERY_INTERFACE(ZVPMessage)
    int32_t decode(NReadByteBuffer& reader) override;
    int32_t encode(NWriteByteBuffer* writer) const override;

    uint16_t m_generator = 0;
    NSmartPtr<NData> m_prime;
    NSmartPtr<NData> m_serverPublic;
};

// 16: u32 result, flag has-token, 64 token bytes, then optionally flag has-text and a text.
class ZVPMessageAuthResult final : public ZVPMessage {
    N_CLASS_NAME(ZVPMessageAuthResult)
public:
    N_QUERY_INTERFACE(ZVPMessage)
    static constexpr uint64_t kTokenSize = 64;
    int32_t decode(NReadByteBuffer& reader) override;
    int32_t encode(NWriteByteBuffer* writer) const override;

    uint32_t m_result = 0;
    NSmartPtr<NData> m_token;
    NSmartPtr<NString> m_text;
};

// 17: the Diffie-Hellman answer as a byte string of fewer than 65536 bytes.
class ZVPMessageDHResponse final : public ZVPMessage {
    N_CLASS_NAME(ZVPMessageDHResponse)
public:
    N_QUERY_INTERFACE(ZVPMessage)
    static constexpr int64_t kMaxLength = 65535;
    int32_t decode(NReadByteBuffer& reader) override;
    int32_t encode(NWriteByteBuffer* writer) const override;

    NSmartPtr<NData> m_answer;
};

// 40: platform, platform version, capabilities, configuration URL, accepted messages.
class ZVPMessageClientInfo final : public ZVPMessage {
    N_CLASS_NAME(ZVPMessageClientInfo)
public:
    N_QUERY_INTERFACE(ZVPMessage)
    int32_t decode(NReadByteBuffer& reader) override;
    int32_t encode(NWriteByteBuffer* writer) const override;

    NSmartPtr<NString> m_platform;
    NSmartPtr<NString> m_platformVersion;
    std::vector<int64_t> m_capabilities;
    NSmartPtr<NString> m_configurationURL;
    std::vector<int64_t> m_acceptedMessages { kZVPMessageKeepAlive };
};

// 41: platform, platform version, then optionally capabilities and accepted messages.
class ZVPMessageServerInfo final : public ZVPMessage {
    N_CLASS_NAME(ZVPMessageServerInfo)
public:
    N_QUERY_INTERFACE(ZVPMessage)
    int32_t decode(NReadByteBuffer& reader) override;
    int32_t encode(NWriteByteBuffer* writer) const override;

    NSmartPtr<NString> m_platform;
    NSmartPtr<NString> m_platformVersion;
    std::vector<int64_t> m_capabilities;
    std::vector<int64_t> m_acceptedMessages;
};

// 43: a binary property list {"sessions": [dictionaries]} as a byte string.
class ZVPMessageSessions final : public ZVPMessage {
    N_CLASS_NAME(ZVPMessageSessions)
public:
    N_QUERY_INTERFACE(ZVPMessage)
    // A body that is no dictionary gives an empty list, without error.
    int32_t decode(NReadByteBuffer& reader) override;
    int32_t encode(NWriteByteBuffer* writer) const override;

    NSmartPtr<NArray> m_sessions = nMake<NMutableArray>();
};

// 44: text session id.
class ZVPMessageSessionSelect final : public ZVPMessage {
    N_CLASS_NAME(ZVPMessageSessionSelect)
public:
    N_QUERY_INTERFACE(ZVPMessage)
    int32_t decode(NReadByteBuffer& reader) override;
    int32_t encode(NWriteByteBuffer* writer) const override;

    NSmartPtr<NString> m_sessionId;
};

// 50: varint channel, channel name as a byte string.
class ZVPMessageChannelOpen final : public ZVPMessage {
    N_CLASS_NAME(ZVPMessageChannelOpen)
public:
    N_QUERY_INTERFACE(ZVPMessage)
    int32_t decode(NReadByteBuffer& reader) override;
    int32_t encode(NWriteByteBuffer* writer) const override;

    int64_t m_channel = 0;
    std::string m_name;
};

// 51: varint channel, varint status.
class ZVPMessageOpenConfirm final : public ZVPMessage {
    N_CLASS_NAME(ZVPMessageOpenConfirm)
public:
    N_QUERY_INTERFACE(ZVPMessage)
    int32_t decode(NReadByteBuffer& reader) override;
    int32_t encode(NWriteByteBuffer* writer) const override;

    int64_t m_channel = 0;
    int64_t m_status = 0;
};

// One varint: 52 (channel), 53 (disconnect result), 63 and 64 (a flag kept as non-zero).
class ZVPMessageVarint : public ZVPMessage {
    N_CLASS_NAME(ZVPMessageVarint)
public:
    N_QUERY_INTERFACE(ZVPMessage)
    int32_t decode(NReadByteBuffer& reader) override;
    int32_t encode(NWriteByteBuffer* writer) const override;

    int64_t m_value = 0;
};
class ZVPMessageChannelClose final : public ZVPMessageVarint {
    N_CLASS_NAME(ZVPMessageChannelClose)
public:
    N_QUERY_INTERFACE(ZVPMessageVarint)
};
class ZVPMessageDisconnect final : public ZVPMessageVarint {
    N_CLASS_NAME(ZVPMessageDisconnect)
public:
    N_QUERY_INTERFACE(ZVPMessageVarint)
};
class ZVPMessageOption63 final : public ZVPMessageVarint {
    N_CLASS_NAME(ZVPMessageOption63)
public:
    N_QUERY_INTERFACE(ZVPMessageVarint)
    int32_t decode(NReadByteBuffer& reader) override;
};
class ZVPMessageNotifyObserve final : public ZVPMessageVarint {
    N_CLASS_NAME(ZVPMessageNotifyObserve)
public:
    N_QUERY_INTERFACE(ZVPMessageVarint)
    int32_t decode(NReadByteBuffer& reader) override;
};

// 60: u32 (not interpreted), varint round-trip time in microseconds.
class ZVPMessageRoundTrip final : public ZVPMessage {
    N_CLASS_NAME(ZVPMessageRoundTrip)
public:
    N_QUERY_INTERFACE(ZVPMessage)
    int32_t decode(NReadByteBuffer& reader) override;
    int32_t encode(NWriteByteBuffer* writer) const override;

    uint32_t m_value = 0;
    int64_t m_roundTrip = 0;
};

// 101: varint error code, text message.
class ZVPMessageError final : public ZVPMessage {
    N_CLASS_NAME(ZVPMessageError)
public:
    N_QUERY_INTERFACE(ZVPMessage)
    int32_t decode(NReadByteBuffer& reader) override;
    int32_t encode(NWriteByteBuffer* writer) const override;

    int64_t m_code = 0;
    NSmartPtr<NString> m_message;
};

// A new, empty message of the class that carries the type's body; null for types without one.
NSmartPtr<ZVPMessage> ZVPMessageForType(uint32_t type);
