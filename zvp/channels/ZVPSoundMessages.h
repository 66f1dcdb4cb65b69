// The messages of the SOUND channel: the server's formats and the client's choice among them, coded audio
// samples and their acknowledgements with the sound still queued, the server's training exchanges and errors.
// Every message codes itself by the channel message scheme (field 0 the type code); media types and samples
// travel as nested records in their own coded form.
#pragma once

#include <cstdint>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NData.h"
#include "CvShared/io/NBinaryCoder.h"
#include "CvShared/text/NString.h"
#include "media/NMediaSample.h"

enum ZVPSoundMessageType : uint8_t {
    kZVPSoundClientHello = 0,
    kZVPSoundServerFormats = 1,
    kZVPSoundClientFormats = 2,
    kZVPSoundSample = 3,
    kZVPSoundSampleAck = 4,
    kZVPSoundTraining = 5,
    kZVPSoundTrainingAck = 6,
    kZVPSoundError = 7,
    // Has no fields; the client treats it as a type it does not take.
    kZVPSoundReinit = 8,
};

class ZVPSoundMessage : public NObject, public MDataCoding {
    N_CLASS_NAME(ZVPSoundMessage)
public:
    N_QUERY_INTERFACE(NObject, MDataCoding)
};

class ZVPSoundMessageClientHello final : public ZVPSoundMessage {
    N_CLASS_NAME(ZVPSoundMessageClientHello)
public:
    N_QUERY_INTERFACE(ZVPSoundMessage)
    static constexpr int64_t kVersion = 2;
    int32_t encodeWithEncoder(MDataEncoder* encoder) override;
    int32_t decodeWithDecoder(MDataDecoder* decoder) override;

    int64_t m_version = kVersion;
};

class ZVPSoundMessageServerFormats final : public ZVPSoundMessage {
    N_CLASS_NAME(ZVPSoundMessageServerFormats)
public:
    N_QUERY_INTERFACE(ZVPSoundMessage)
    int32_t encodeWithEncoder(MDataEncoder* encoder) override;
    int32_t decodeWithDecoder(MDataDecoder* decoder) override;

    int64_t m_value = 0;
    // NMediaType, in the server's order of preference.
    NSmartPtr<NArray> m_formats = NMutableArray::array();
    std::vector<int64_t> m_numbers;
};

class ZVPSoundMessageClientFormats final : public ZVPSoundMessage {
    N_CLASS_NAME(ZVPSoundMessageClientFormats)
public:
    N_QUERY_INTERFACE(ZVPSoundMessage)
    int32_t encodeWithEncoder(MDataEncoder* encoder) override;
    int32_t decodeWithDecoder(MDataDecoder* decoder) override;

    uint32_t m_value = 0;
    NSmartPtr<NArray> m_formats = NMutableArray::array();
};

class ZVPSoundMessageSample final : public ZVPSoundMessage {
    N_CLASS_NAME(ZVPSoundMessageSample)
public:
    N_QUERY_INTERFACE(ZVPSoundMessage)
    int32_t encodeWithEncoder(MDataEncoder* encoder) override;
    int32_t decodeWithDecoder(MDataDecoder* decoder) override;

    // The index into the client's accepted formats, for a sample without a media type.
    int64_t m_formatIndex = 0;
    NSmartPtr<NMediaSample> m_sample;
    // Microseconds the server took to encode the sample.
    int64_t m_encodingDelay = 0;
    NSmartPtr<NString> m_text;
};

class ZVPSoundMessageSampleAck final : public ZVPSoundMessage {
    N_CLASS_NAME(ZVPSoundMessageSampleAck)
public:
    N_QUERY_INTERFACE(ZVPSoundMessage)
    int32_t encodeWithEncoder(MDataEncoder* encoder) override;
    int32_t decodeWithDecoder(MDataDecoder* decoder) override;

    double m_time = 0;
    // Microseconds of sound queued in the output.
    int64_t m_queued = 0;
};

class ZVPSoundMessageTraining final : public ZVPSoundMessage {
    N_CLASS_NAME(ZVPSoundMessageTraining)
public:
    N_QUERY_INTERFACE(ZVPSoundMessage)
    int32_t encodeWithEncoder(MDataEncoder* encoder) override;
    int32_t decodeWithDecoder(MDataDecoder* decoder) override;

    int64_t m_id = 0;
    NSmartPtr<NData> m_payload;
};

class ZVPSoundMessageTrainingAck final : public ZVPSoundMessage {
    N_CLASS_NAME(ZVPSoundMessageTrainingAck)
public:
    N_QUERY_INTERFACE(ZVPSoundMessage)
    int32_t encodeWithEncoder(MDataEncoder* encoder) override;
    int32_t decodeWithDecoder(MDataDecoder* decoder) override;

    int64_t m_id = 0;
    int64_t m_received = 0;
};

class ZVPSoundMessageError final : public ZVPSoundMessage {
    N_CLASS_NAME(ZVPSoundMessageError)
public:
    N_QUERY_INTERFACE(ZVPSoundMessage)
    int32_t encodeWithEncoder(MDataEncoder* encoder) override;
    int32_t decodeWithDecoder(MDataDecoder* decoder) override;

    int64_t m_code = 0;
    NSmartPtr<NString> m_text;
};

// A new message of the type the client or the server sends; none for a type without fields or an unknown one.
NSmartPtr<NObject> ZVPSoundMessageForType(uint8_t type);
