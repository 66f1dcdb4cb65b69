// Media types: the kind (audio or video), the subtype code of the coding or pixel layout and numbered
// attributes. Every codec, converter and device negotiates with them, and their coded form travels inside the
// own protocol's SOUND and VIDEO messages.
#pragma once

#include <cstdint>

#include "CvShared/core/NData.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NObject.h"
#include "CvShared/io/NBinaryCoder.h"

class NNumber;
class NString;

enum NMediaKind : uint32_t {
    kNMediaKindNone = 0,
    kNMediaKindAudio = 1,
    kNMediaKindVideo = 2,
};

enum NMediaSubtype : uint32_t {
    kNMediaTypeNone = 0,
    kNMediaTypeRGB565BE = 100,
    kNMediaTypeRGB565LE = 101,
    kNMediaTypeRGB555BE = 102,
    kNMediaTypeRGB555LE = 103,
    kNMediaTypeARGB = 200,
    kNMediaTypeRGBA = 201,
    kNMediaTypeRGB24 = 202,
    kNMediaTypeYV12 = 300,
    kNMediaType2VUY = 301,
    kNMediaTypeBiPlanarVideoRange = 302,
    kNMediaTypeBiPlanarFullRange = 303,
    kNMediaTypeNV12 = 304,
    kNMediaTypeH264 = 400,
    kNMediaTypeJPEG = 401,
    kNMediaTypeMPG4 = 402,
    kNMediaTypeXVID = 403,
    kNMediaTypeMSMPEG4V3 = 404,
    kNMediaTypeCinepak = 405,
    kNMediaTypeMPEG2Video = 406,
    kNMediaTypeSVQ3 = 407,
    kNMediaTypeRFBDiff = 409,
    kNMediaTypeAVCC = 410,
    kNMediaTypeNVS = 414,
    kNMediaTypeProgressive = 416,
    kNMediaTypeHEVC = 418,
    kNMediaTypeHVCC = 419,
    kNMediaTypePCM = 1000,
    kNMediaTypePCM_U8 = 1001,
    kNMediaTypeMP2 = 1101,
    kNMediaTypeMP3 = 1102,
    kNMediaTypeMP4A = 1103,
    kNMediaTypeADTS = 1104,
    kNMediaTypeQDM2 = 1105,
    kNMediaTypeOpus = 1106,
};

enum NMediaAttribute : uint32_t {
    kNMediaTypeFrameRate = 0,
    kNMediaTypeWidth = 1,
    kNMediaTypeHeight = 2,
    kNMediaTypeAspectWidth = 3,
    kNMediaTypeAspectHeight = 4,
    kNMediaTypeScale = 5,
    kNMediaTypeYOffset = 6,
    kNMediaTypeYPitch = 7,
    kNMediaTypeUOffset = 8,
    kNMediaTypeUPitch = 9,
    kNMediaTypeVOffset = 10,
    kNMediaTypeVPitch = 11,
    kNMediaTypeUVOffset = 12,
    kNMediaTypeUVPitch = 13,
    kNMediaTypePitch = 14,
    kNMediaTypeSize = 15,
    kNMediaTypeExtraDataAnnexB = 16,
    kNMediaTypeExtraDataAVCC = 17,
    kNMediaTypeSampleRate = 18,
    kNMediaTypeChannels = 19,
    kNMediaTypeDepthBits = 20,
    kNMediaTypeBlockAlign = 21,
    kNMediaTypeAvgBytesPerSec = 22,
    kNMediaTypeOSTypeInternalDescriptionData = 23,
    kNMediaTypeExtraDataHVCC = 24,
};

class NMutableMediaType;

class NMediaType : public NObject, public MDataCoding {
    N_CLASS_NAME(NMediaType)
public:
    N_QUERY_INTERFACE(NObject, MDataCoding)

    NMediaType();
    NMediaType(uint32_t kind, uint32_t subtype);

    static NSmartPtr<NMediaType> createAudioType(uint32_t subtype);
    static NSmartPtr<NMediaType> createVideoType(uint32_t subtype);
    // Kind audio, subtype pcm, with Channels, SampleRate and DepthBits set in that order.
    static NSmartPtr<NMediaType> createPCMType(int32_t channels, int32_t sampleRate, int32_t depthBits);

    uint32_t kind() const { return m_kind; }
    uint32_t subtype() const { return m_subtype; }
    NMutableDictionary* attributes() const { return m_attributes.get(); }

    bool hasKey(uint32_t key) const;
    NSmartPtr<NObject> objectForKey(uint32_t key) const;
    NSmartPtr<NString> stringForKey(uint32_t key) const;
    NSmartPtr<NData> dataForKey(uint32_t key) const;
    // The number converted (reals toward zero for the integer forms); 0 when missing or no number.
    int32_t intForKey(uint32_t key) const;
    int64_t int64ForKey(uint32_t key) const;
    double doubleForKey(uint32_t key) const;

    // Bytes of one sample, or -1 when the type cannot tell (or the size passes 2^31 - 1).
    int32_t sampleSize() const;
    // The wave-format tag or four-character code of the subtype; 0xFFFFFFFF for most subtypes.
    uint32_t fourCC() const;

    static NSmartPtr<NString> subtypeName(uint32_t code);
    static NSmartPtr<NString> attributeName(uint32_t key);
    // The plain texts behind the two above; null for codes without a name.
    static const char* subtypeNameText(uint32_t code);
    static const char* attributeNameText(uint32_t key);

    bool isCompatible(const NMediaType* other) const;
    bool matchesType(const NMediaType* other) const;

    // Used by the creators while the type is being built.
    void setInt(uint32_t key, int32_t value);
    void setObject(uint32_t key, NObject* object);

    bool isEqual(const NObject* other) const override;
    NSmartPtr<NString> description() const override;
    NSmartPtr<NObject> copy() const override { return nullptr; }
    NSmartPtr<NObject> mutableCopy() const override;
    NSmartPtr<NMutableMediaType> mutableTypeCopy() const;

    int32_t encodeWithEncoder(MDataEncoder* encoder) override;
    int32_t decodeWithDecoder(MDataDecoder* decoder) override;

protected:
    static NSmartPtr<NNumber> keyOf(uint32_t key);

    uint32_t m_kind = 0;
    uint32_t m_subtype = 0;
    NSmartPtr<NMutableDictionary> m_attributes;
};

class NMutableMediaType : public NMediaType {
    N_CLASS_NAME(NMutableMediaType)
public:
    N_QUERY_INTERFACE(NMediaType)

    NMutableMediaType() = default;
    // Takes a mutable copy of the attributes (the same key and value objects), or starts empty.
    NMutableMediaType(uint32_t kind, uint32_t subtype, const NDictionary* attributes = nullptr);

    static NSmartPtr<NMutableMediaType> create(uint32_t kind, uint32_t subtype);
    static NSmartPtr<NMutableMediaType> createAudioType(uint32_t subtype);
    static NSmartPtr<NMutableMediaType> createVideoType(uint32_t subtype);

    void setSubtype(uint32_t code) { m_subtype = code; }
    void setData(uint32_t key, NData* data) { setObject(key, data); }
    // Stored as a 32-bit number when the value fits.
    void setInt64(uint32_t key, int64_t value);
    void setDouble(uint32_t key, double value);
    // From a wave-format tag or a four-character code; -1 (subtype kept) for an unknown code.
    int32_t setSubtypeFromFourCC(uint32_t code);
};

// Four-character codes, their characters from the least significant byte up.
constexpr uint32_t nFourCC(char a, char b, char c, char d)
{
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}
