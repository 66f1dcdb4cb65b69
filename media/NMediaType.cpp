#include "media/NMediaType.h"

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/core/NResult.h"
#include "CvShared/text/NString.h"

N_REGISTER_MODULE(NMediaType)

namespace {

struct NameEntry {
    uint32_t code;
    const char* name;
};

constexpr NameEntry kSubtypeNames[] = {
    { 100, "kNMediaTypeRGB565BE" },
    { 101, "kNMediaTypeRGB565LE" },
    { 102, "kNMediaTypeRGB555BE" },
    { 103, "kNMediaTypeRGB555LE" },
    { 200, "kNMediaTypeARGB" },
    { 201, "kNMediaTypeRGBA" },
    { 202, "kNMediaTypeRGB24" },
    { 300, "kNMediaTypeYV12" },
    { 301, "kNMediaType2VUY" },
    { 304, "kNMediaTypeNV12" },
    { 400, "h264" },
    { 401, "kNMediaTypeJPEG" },
    { 402, "kNMediaTypeMPG4" },
    { 403, "kNMediaTypeXVID" },
    { 404, "kNMediaTypeMSMPEG4V3" },
    { 405, "kNMediaTypeCinepak" },
    { 406, "kNMediaTypeMPEG2Video" },
    { 407, "kNMediaTypeSVQ3" },
    { 409, "kNMediaTypeRFBDiff" },
    { 410, "kNMediaTypeAVCC" },
    { 414, "nvs" },
    { 416, "progressive" },
    { 418, "hevc" },
    { 1000, "pcm" },
    { 1001, "kNMediaTypePCM_U8" },
    { 1101, "kNMediaTypeMP2" },
    { 1102, "mp3" },
    { 1103, "mp4a" },
    { 1104, "kNMediaTypeADTS" },
    { 1105, "kNMediaTypeQDM2" },
    { 1106, "opus" },
};

// Index = key; keys 12 and 24 have no name text.
constexpr const char* kAttributeNames[] = {
    "kNMediaTypeFrameRate",
    "kNMediaTypeWidth",
    "kNMediaTypeHeight",
    "kNMediaTypeAspectWidth",
    "kNMediaTypeAspectHeight",
    "kNMediaTypeScale",
    "kNMediaTypeYOffset",
    "kNMediaTypeYPitch",
    "kNMediaTypeUOffset",
    "kNMediaTypeUPitch",
    "kNMediaTypeVOffset",
    "kNMediaTypeVPitch",
    nullptr,
    "kNMediaTypeUVPitch",
    "kNMediaTypePitch",
    "kNMediaTypeSize",
    "kNMediaTypeExtraDataAnnexB",
    "kNMediaTypeExtraDataAVCC",
    "kNMediaTypeSampleRate",
    "kNMediaTypeChannels",
    "kNMediaTypeDepthBits",
    "kNMediaTypeBlockAlign",
    "kNMediaTypeAvgBytesPerSec",
    "kNMediaTypeOSTypeInternalDescriptionData",
    nullptr,
};

struct FourCCEntry {
    uint32_t code;
    uint32_t subtype;
};

constexpr FourCCEntry kFromFourCC[] = {
    { 1, kNMediaTypePCM },
    { 0x55, kNMediaTypeMP3 },
    { nFourCC('N', 'V', '1', '2'), kNMediaTypeNV12 },
    { nFourCC('Y', 'V', '1', '2'), kNMediaTypeYV12 },
    { nFourCC('M', 'P', 'G', '4'), kNMediaTypeMPG4 },
    { nFourCC('M', 'P', '4', 'A'), kNMediaTypeMP4A },
    { nFourCC('X', 'V', 'I', 'D'), kNMediaTypeXVID },
};

NNumber* numberOf(const NObject* object)
{
    return queryInterfaceAs<NNumber>(object);
}

void appendDescription(std::string& text, const NObject* object)
{
    NSmartPtr<NString> description = object != nullptr ? object->description() : nullptr;
    text += description ? description->stdString() : "(null)";
}

// The values of two attributes are equal; two missing values are equal too.
bool sameValue(const NObject* a, const NObject* b)
{
    return NObjectEquals(a, b);
}

} // namespace

NMediaType::NMediaType()
    : m_attributes(nMake<NMutableDictionary>())
{
}

NMediaType::NMediaType(uint32_t kind, uint32_t subtype)
    : m_kind(kind)
    , m_subtype(subtype)
    , m_attributes(nMake<NMutableDictionary>())
{
}

NSmartPtr<NMediaType> NMediaType::createAudioType(uint32_t subtype)
{
    return nMake<NMediaType>(kNMediaKindAudio, subtype);
}

NSmartPtr<NMediaType> NMediaType::createVideoType(uint32_t subtype)
{
    return nMake<NMediaType>(kNMediaKindVideo, subtype);
}

NSmartPtr<NMediaType> NMediaType::createPCMType(int32_t channels, int32_t sampleRate, int32_t depthBits)
{
    auto type = nMake<NMediaType>(kNMediaKindAudio, kNMediaTypePCM);
    type->setInt(kNMediaTypeChannels, channels);
    type->setInt(kNMediaTypeSampleRate, sampleRate);
    type->setInt(kNMediaTypeDepthBits, depthBits);
    return type;
}

NSmartPtr<NNumber> NMediaType::keyOf(uint32_t key)
{
    return NNumber::numberWithInt64(int64_t(key));
}

bool NMediaType::hasKey(uint32_t key) const
{
    return m_attributes->table().find(keyOf(key)) != nullptr;
}

NSmartPtr<NObject> NMediaType::objectForKey(uint32_t key) const
{
    return m_attributes->objectForKey(keyOf(key));
}

NSmartPtr<NString> NMediaType::stringForKey(uint32_t key) const
{
    return m_attributes->objectForKeyAs<NString>(keyOf(key));
}

NSmartPtr<NData> NMediaType::dataForKey(uint32_t key) const
{
    return m_attributes->objectForKeyAs<NData>(keyOf(key));
}

int32_t NMediaType::intForKey(uint32_t key) const
{
    NSmartPtr<NNumber> number = m_attributes->objectForKeyAs<NNumber>(keyOf(key));
    return number ? number->intValue() : 0;
}

int64_t NMediaType::int64ForKey(uint32_t key) const
{
    NSmartPtr<NNumber> number = m_attributes->objectForKeyAs<NNumber>(keyOf(key));
    return number ? number->int64Value() : 0;
}

double NMediaType::doubleForKey(uint32_t key) const
{
    NSmartPtr<NNumber> number = m_attributes->objectForKeyAs<NNumber>(keyOf(key));
    return number ? number->doubleValue() : 0.0;
}

void NMediaType::setInt(uint32_t key, int32_t value)
{
    m_attributes->setObject(NNumber::numberWithInt(value), keyOf(key));
}

void NMediaType::setObject(uint32_t key, NObject* object)
{
    m_attributes->setObject(object, keyOf(key));
}

int32_t NMediaType::sampleSize() const
{
    // Computed in 64 bits, so that large planes or rates cannot wrap into a plausible size.
    int64_t size = -1;
    if (m_kind == kNMediaKindVideo && m_subtype == kNMediaTypeYV12) {
        if (hasKey(kNMediaTypeSize)) {
            size = int64ForKey(kNMediaTypeSize);
        } else if (hasKey(kNMediaTypeWidth) && hasKey(kNMediaTypeHeight) && hasKey(kNMediaTypeYOffset)
            && hasKey(kNMediaTypeUOffset) && hasKey(kNMediaTypeVOffset)) {
            int64_t uOffset = int64ForKey(kNMediaTypeUOffset);
            size = uOffset + uOffset / 2;
        }
    } else if (m_kind == kNMediaKindVideo && m_subtype == kNMediaTypeRGB565LE) {
        if (hasKey(kNMediaTypeWidth) && hasKey(kNMediaTypeHeight))
            size = int64ForKey(kNMediaTypeWidth) * int64ForKey(kNMediaTypeHeight) * 2;
    } else if (m_kind == kNMediaKindAudio && m_subtype == kNMediaTypePCM) {
        if (hasKey(kNMediaTypeSize)) {
            size = int64ForKey(kNMediaTypeSize);
        } else if (hasKey(kNMediaTypeSampleRate) && hasKey(kNMediaTypeChannels) && hasKey(kNMediaTypeDepthBits)) {
            size = int64ForKey(kNMediaTypeSampleRate) * int64ForKey(kNMediaTypeChannels)
                * (int64ForKey(kNMediaTypeDepthBits) / 8);
        }
    }
    // Peers state these numbers; products of 32-bit values fit in 64 bits, but anything past 31 bits is no size.
    if (size > INT32_MAX || size < INT32_MIN)
        return -1;
    return int32_t(size);
}

uint32_t NMediaType::fourCC() const
{
    switch (m_subtype) {
    case kNMediaTypeRGB565LE:
        return 0;
    case kNMediaTypeYV12:
        return nFourCC('Y', 'V', '1', '2');
    case kNMediaTypeMPG4:
        return nFourCC('M', 'P', 'G', '4');
    case kNMediaTypeXVID:
        return nFourCC('X', 'V', 'I', 'D');
    case kNMediaTypePCM:
        return 1;
    case kNMediaTypeMP3:
        return 0x55;
    default:
        return 0xFFFFFFFF;
    }
}

const char* NMediaType::subtypeNameText(uint32_t code)
{
    for (const auto& entry : kSubtypeNames) {
        if (entry.code == code)
            return entry.name;
    }
    return nullptr;
}

const char* NMediaType::attributeNameText(uint32_t key)
{
    return key < std::size(kAttributeNames) ? kAttributeNames[key] : nullptr;
}

NSmartPtr<NString> NMediaType::subtypeName(uint32_t code)
{
    const char* text = subtypeNameText(code);
    return text ? NString::stringWithUTF8String(text) : nullptr;
}

NSmartPtr<NString> NMediaType::attributeName(uint32_t key)
{
    const char* text = attributeNameText(key);
    return text ? NString::stringWithUTF8String(text) : nullptr;
}

bool NMediaType::isEqual(const NObject* other) const
{
    if (other == nullptr)
        return false;
    if (other == this)
        return true;
    auto* type = queryInterfaceAs<NMediaType>(other);
    if (type == nullptr)
        return false;
    return m_kind == type->m_kind && m_subtype == type->m_subtype && m_attributes->isEqual(type->m_attributes);
}

bool NMediaType::isCompatible(const NMediaType* other) const
{
    if (other == nullptr || m_kind != other->m_kind || m_subtype != other->m_subtype)
        return false;
    if (m_subtype != kNMediaTypePCM)
        return true;
    for (uint32_t key : { kNMediaTypeSampleRate, kNMediaTypeChannels, kNMediaTypeDepthBits }) {
        NSmartPtr<NObject> mine = objectForKey(key);
        NSmartPtr<NObject> theirs = other->objectForKey(key);
        // A PCM type that does not state its rate, channels or depth cannot promise a matching layout.
        if (!mine || !theirs || !sameValue(mine, theirs))
            return false;
    }
    return true;
}

bool NMediaType::matchesType(const NMediaType* other) const
{
    if (other == nullptr || m_kind != other->m_kind || m_subtype != other->m_subtype)
        return false;
    NDictionaryIterator iterator(other->m_attributes, true);
    NSmartPtr<NObject> value;
    while (NSmartPtr<NObject> key = iterator.nextKey(value)) {
        const NHashEntry* entry = m_attributes->table().find(key);
        if (entry == nullptr || !sameValue(entry->object, value))
            return false;
    }
    return true;
}

NSmartPtr<NString> NMediaType::description() const
{
    std::string text = "<";
    if (const char* name = subtypeNameText(m_subtype))
        text += name;
    text += " ";
    if (m_subtype == kNMediaTypePCM || m_subtype == kNMediaTypeMP4A || m_subtype == kNMediaTypeOpus) {
        if (hasKey(kNMediaTypeSampleRate)) {
            appendDescription(text, objectForKey(kNMediaTypeSampleRate));
            text += "x";
        }
        if (hasKey(kNMediaTypeChannels)) {
            appendDescription(text, objectForKey(kNMediaTypeChannels));
            text += "x";
        }
        if (hasKey(kNMediaTypeDepthBits))
            appendDescription(text, objectForKey(kNMediaTypeDepthBits));
    } else {
        NDictionaryIterator iterator(m_attributes, true);
        NSmartPtr<NObject> value;
        while (NSmartPtr<NObject> key = iterator.nextKey(value)) {
            NNumber* number = numberOf(key);
            if (const char* name = number ? attributeNameText(uint32_t(number->int64Value())) : nullptr)
                text += name;
            text += ": ";
            appendDescription(text, value);
            text += " ";
        }
    }
    text += ">";
    return NString::stringWithStdString(text);
}

NSmartPtr<NObject> NMediaType::mutableCopy() const
{
    return mutableTypeCopy();
}

NSmartPtr<NMutableMediaType> NMediaType::mutableTypeCopy() const
{
    return nMake<NMutableMediaType>(m_kind, m_subtype, m_attributes);
}

int32_t NMediaType::encodeWithEncoder(MDataEncoder* encoder)
{
    if (int32_t result = encoder->encodeUInt8(uint8_t(m_kind), 0); result < 0)
        return result;
    if (int32_t result = encoder->encodeUInt32(m_subtype, 1); result < 0)
        return result;
    NSmartPtr<MDataEncoder> child = encoder->createEncoder();
    NDictionaryIterator iterator(m_attributes, true);
    NSmartPtr<NObject> value;
    while (NSmartPtr<NObject> key = iterator.nextKey(value)) {
        NNumber* number = numberOf(key);
        if (number == nullptr)
            return kNResultFail;
        if (int32_t result = child->encodeObject(value, number->int64Value()); result < 0)
            return result;
    }
    return encoder->encodeEncoder(child, 2);
}

int32_t NMediaType::decodeWithDecoder(MDataDecoder* decoder)
{
    uint8_t kind = 0;
    if (int32_t result = decoder->decodeUInt8(&kind, 0, 0); result < 0)
        return result;
    m_kind = kind;
    uint32_t subtype = 0;
    if (int32_t result = decoder->decodeUInt32(&subtype, 1, 0); result < 0)
        return result;
    m_subtype = subtype;
    NSmartPtr<MDataDecoder> child;
    if (int32_t result = decoder->decodeDecoder(&child, 2, 0); result < 0)
        return result;
    auto attributes = nMake<NMutableDictionary>();
    const uint64_t count = child->fieldCount();
    for (uint64_t i = 0; i < count; ++i) {
        const int64_t field = child->fieldNumberAtIndex(i);
        // Keys are unsigned 32-bit numbers; a field that cannot be one names no attribute and is skipped.
        if (field < 0 || field > int64_t(UINT32_MAX))
            continue;
        NSmartPtr<NNumber> key = keyOf(uint32_t(field));
        if (attributes->table().find(key) != nullptr)
            continue;
        NSmartPtr<NObject> value;
        if (int32_t result = child->decodeObject(&value, field, 0); result < 0)
            return result;
        // Text that is not UTF-8 reads as no object; an attribute without a value would not code again.
        if (!value)
            return kNResultFail;
        attributes->setObject(value, key);
    }
    m_attributes = attributes;
    return kNResultOK;
}

NMutableMediaType::NMutableMediaType(uint32_t kind, uint32_t subtype, const NDictionary* attributes)
    : NMediaType(kind, subtype)
{
    if (attributes != nullptr)
        m_attributes = nMake<NMutableDictionary>(attributes);
}

NSmartPtr<NMutableMediaType> NMutableMediaType::create(uint32_t kind, uint32_t subtype)
{
    return nMake<NMutableMediaType>(kind, subtype);
}

NSmartPtr<NMutableMediaType> NMutableMediaType::createAudioType(uint32_t subtype)
{
    return create(kNMediaKindAudio, subtype);
}

NSmartPtr<NMutableMediaType> NMutableMediaType::createVideoType(uint32_t subtype)
{
    return create(kNMediaKindVideo, subtype);
}

void NMutableMediaType::setInt64(uint32_t key, int64_t value)
{
    // The number creator picks a 32-bit number whenever the value fits.
    m_attributes->setObject(NNumber::numberWithInt64(value), keyOf(key));
}

void NMutableMediaType::setDouble(uint32_t key, double value)
{
    m_attributes->setObject(NNumber::numberWithDouble(value), keyOf(key));
}

int32_t NMutableMediaType::setSubtypeFromFourCC(uint32_t code)
{
    for (const auto& entry : kFromFourCC) {
        if (entry.code == code) {
            m_subtype = entry.subtype;
            return kNResultOK;
        }
    }
    return kNResultFail;
}
