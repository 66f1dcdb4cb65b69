// The messages of the CLIPBOARD channel: both sides' capability dictionaries, clipboards announced as promises,
// requested and delivered under transaction numbers with their status, and the blocks, closing and proposals of
// files offered through the clipboard. Every message codes itself by the channel message scheme (field 0 the type
// code); clipboard content travels as a nested record of type and data pairs.
#pragma once

#include <cstdint>

#include "CvShared/core/NData.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/io/NBinaryCoder.h"
#include "clipboard/ZVClipboard.h"

enum ZVPClipboardMessageType : uint8_t {
    kZVPClipboardClientCaps = 0,
    kZVPClipboardServerCaps = 1,
    kZVPClipboardPromises = 2,
    kZVPClipboardDataRequest = 3,
    kZVPClipboardData = 4,
    kZVPClipboardStatus = 5,
    kZVPClipboardFileContractBlock = 6,
    kZVPClipboardFileContractBlockRequest = 7,
    kZVPClipboardFileContractClose = 8,
    kZVPClipboardFileContractProposalNew = 9,
    kZVPClipboardFileContractProposalAccept = 10,
    kZVPClipboardFileContractProposalCancel = 11,
};

// Block statuses of a FileContractBlock reply.
enum ZVPClipboardBlockStatus : int8_t {
    kZVPClipboardBlockOK = 0,
    kZVPClipboardBlockUnknownContract = 1,
    kZVPClipboardBlockFailed = 2,
    kZVPClipboardBlockUnreadable = 3,
};

// Promises contract ids that name no contract.
constexpr int32_t kZVPClipboardNoContract = -1;
constexpr int32_t kZVPClipboardIndexingFailed = -2;

class ZVPClipboardMessage : public NObject, public MDataCoding {
    N_CLASS_NAME(ZVPClipboardMessage)
public:
    N_QUERY_INTERFACE(NObject, MDataCoding)

    // The clipboard record: field 0 the type, field 1 its data (empty for a promise), once per listed type; no
    // clipboard writes an empty record.
    static int32_t encodeClipboard(MDataEncoder* encoder, const ZVClipboard* clipboard, int64_t field);
    // Replaces the member with what the record lists (in the record's order); it stays empty on a failure.
    // With storage, the block the decoded bytes lie in: long values keep their place in it instead of a copy.
    static int32_t decodeClipboard(
        MDataDecoder* decoder, NSmartPtr<ZVClipboard>* member, int64_t field, NData* storage = nullptr);
};

// Types 0 and 1: key (field 1) and value (field 2) pairs by occurrence.
class ZVPClipboardMessageCaps : public ZVPClipboardMessage {
    N_CLASS_NAME(ZVPClipboardMessageCaps)
public:
    N_QUERY_INTERFACE(ZVPClipboardMessage)
    explicit ZVPClipboardMessageCaps(ZVPClipboardMessageType type)
        : m_type(type)
    {
    }
    int32_t encodeWithEncoder(MDataEncoder* encoder) override;
    // -1 when the counts of keys and values differ (the dictionary is then left as it was).
    int32_t decodeWithDecoder(MDataDecoder* decoder) override;

    NSmartPtr<NDictionary> m_caps = nMake<NDictionary>();

private:
    ZVPClipboardMessageType m_type;
};

class ZVPClipboardMessageClientCaps final : public ZVPClipboardMessageCaps {
    N_CLASS_NAME(ZVPClipboardMessageClientCaps)
public:
    N_QUERY_INTERFACE(ZVPClipboardMessageCaps)
    ZVPClipboardMessageClientCaps()
        : ZVPClipboardMessageCaps(kZVPClipboardClientCaps)
    {
    }
};

class ZVPClipboardMessageServerCaps final : public ZVPClipboardMessageCaps {
    N_CLASS_NAME(ZVPClipboardMessageServerCaps)
public:
    N_QUERY_INTERFACE(ZVPClipboardMessageCaps)
    ZVPClipboardMessageServerCaps()
        : ZVPClipboardMessageCaps(kZVPClipboardServerCaps)
    {
    }
};

// Types 2, 3 and 4: a sequence number and a clipboard; Promises also the contract id (always written).
class ZVPClipboardMessageWithClipboard : public ZVPClipboardMessage {
    N_CLASS_NAME(ZVPClipboardMessageWithClipboard)
public:
    N_QUERY_INTERFACE(ZVPClipboardMessage)
    explicit ZVPClipboardMessageWithClipboard(ZVPClipboardMessageType type)
        : m_type(type)
    {
    }
    int32_t encodeWithEncoder(MDataEncoder* encoder) override;
    int32_t decodeWithDecoder(MDataDecoder* decoder) override;

    uint32_t m_sequence = 0;
    NSmartPtr<ZVClipboard> m_clipboard;
    int32_t m_contractId = kZVPClipboardNoContract;
    // Decoding only: the received block the message lies in, if any (see decodeClipboard).
    NSmartPtr<NData> m_storage;

private:
    ZVPClipboardMessageType m_type;
};

class ZVPClipboardMessagePromises final : public ZVPClipboardMessageWithClipboard {
    N_CLASS_NAME(ZVPClipboardMessagePromises)
public:
    N_QUERY_INTERFACE(ZVPClipboardMessageWithClipboard)
    ZVPClipboardMessagePromises()
        : ZVPClipboardMessageWithClipboard(kZVPClipboardPromises)
    {
    }
};

class ZVPClipboardMessageDataRequest final : public ZVPClipboardMessageWithClipboard {
    N_CLASS_NAME(ZVPClipboardMessageDataRequest)
public:
    N_QUERY_INTERFACE(ZVPClipboardMessageWithClipboard)
    ZVPClipboardMessageDataRequest()
        : ZVPClipboardMessageWithClipboard(kZVPClipboardDataRequest)
    {
    }
};

class ZVPClipboardMessageData final : public ZVPClipboardMessageWithClipboard {
    N_CLASS_NAME(ZVPClipboardMessageData)
public:
    N_QUERY_INTERFACE(ZVPClipboardMessageWithClipboard)
    ZVPClipboardMessageData()
        : ZVPClipboardMessageWithClipboard(kZVPClipboardData)
    {
    }
};

class ZVPClipboardMessageStatus final : public ZVPClipboardMessage {
    N_CLASS_NAME(ZVPClipboardMessageStatus)
public:
    N_QUERY_INTERFACE(ZVPClipboardMessage)
    int32_t encodeWithEncoder(MDataEncoder* encoder) override;
    int32_t decodeWithDecoder(MDataDecoder* decoder) override;

    uint32_t m_sequence = 0;
    // 0 success, anything else failure.
    uint8_t m_status = 0;
};

class ZVPClipboardMessageFileContractBlock final : public ZVPClipboardMessage {
    N_CLASS_NAME(ZVPClipboardMessageFileContractBlock)
public:
    N_QUERY_INTERFACE(ZVPClipboardMessage)
    int32_t encodeWithEncoder(MDataEncoder* encoder) override;
    int32_t decodeWithDecoder(MDataDecoder* decoder) override;

    // The field of the data, the last one.
    static constexpr int64_t kDataField = 6;

    int32_t m_tag = 0;
    int32_t m_contractId = 0;
    int32_t m_fileId = 0;
    int8_t m_status = kZVPClipboardBlockOK;
    int64_t m_offset = 0;
    // Written only when present.
    NSmartPtr<NData> m_data;
};

class ZVPClipboardMessageFileContractBlockRequest final : public ZVPClipboardMessage {
    N_CLASS_NAME(ZVPClipboardMessageFileContractBlockRequest)
public:
    N_QUERY_INTERFACE(ZVPClipboardMessage)
    int32_t encodeWithEncoder(MDataEncoder* encoder) override;
    int32_t decodeWithDecoder(MDataDecoder* decoder) override;

    int32_t m_tag = 0;
    int32_t m_contractId = 0;
    int32_t m_fileId = 0;
    int64_t m_length = 0;
    int64_t m_offset = 0;
};

class ZVPClipboardMessageFileContractClose final : public ZVPClipboardMessage {
    N_CLASS_NAME(ZVPClipboardMessageFileContractClose)
public:
    N_QUERY_INTERFACE(ZVPClipboardMessage)
    int32_t encodeWithEncoder(MDataEncoder* encoder) override;
    int32_t decodeWithDecoder(MDataDecoder* decoder) override;

    int32_t m_contractId = 0;
};

// Types 9, 10 and 11 carry nothing but their type.
class ZVPClipboardMessageProposal : public ZVPClipboardMessage {
    N_CLASS_NAME(ZVPClipboardMessageProposal)
public:
    N_QUERY_INTERFACE(ZVPClipboardMessage)
    explicit ZVPClipboardMessageProposal(ZVPClipboardMessageType type)
        : m_type(type)
    {
    }
    int32_t encodeWithEncoder(MDataEncoder* encoder) override;
    int32_t decodeWithDecoder(MDataDecoder*) override { return 0; }

private:
    ZVPClipboardMessageType m_type;
};

class ZVPClipboardMessageFileContractProposalNew final : public ZVPClipboardMessageProposal {
    N_CLASS_NAME(ZVPClipboardMessageFileContractProposalNew)
public:
    N_QUERY_INTERFACE(ZVPClipboardMessageProposal)
    ZVPClipboardMessageFileContractProposalNew()
        : ZVPClipboardMessageProposal(kZVPClipboardFileContractProposalNew)
    {
    }
};

class ZVPClipboardMessageFileContractProposalAccept final : public ZVPClipboardMessageProposal {
    N_CLASS_NAME(ZVPClipboardMessageFileContractProposalAccept)
public:
    N_QUERY_INTERFACE(ZVPClipboardMessageProposal)
    ZVPClipboardMessageFileContractProposalAccept()
        : ZVPClipboardMessageProposal(kZVPClipboardFileContractProposalAccept)
    {
    }
};

class ZVPClipboardMessageFileContractProposalCancel final : public ZVPClipboardMessageProposal {
    N_CLASS_NAME(ZVPClipboardMessageFileContractProposalCancel)
public:
    N_QUERY_INTERFACE(ZVPClipboardMessageProposal)
    ZVPClipboardMessageFileContractProposalCancel()
        : ZVPClipboardMessageProposal(kZVPClipboardFileContractProposalCancel)
    {
    }
};

// A new message of the type with its members at their defaults; none for an unknown type.
NSmartPtr<NObject> ZVPClipboardMessageForType(uint8_t type);
