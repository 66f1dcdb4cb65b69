/*
 * Defines how each input message is laid out on the wire, as a type code followed by numbered
 * fields. The encode and decode methods of a class mirror each other, so field numbers and widths
 * must be changed in both at once. Decoding assumes that the type code has already been read and
 * used to choose the class, for which ZVPInputMessageForType can serve. Optional fields are tested
 * for presence and otherwise leave the member alone, so a message meant for decoding should be
 * new. The tablet records use a set of capability bits to decide which values are written.
 */
#include "zvp/channels/ZVPInputMessages.h"

#include <algorithm>

#include "CvShared/core/NResult.h"
#include "zvp/channels/ZVPChannelMessage.h"

using ZVPScheme::decodeFlag;
using ZVPScheme::decodeFloatAsDouble;
using ZVPScheme::hasField;
using ZVPScheme::writeType;

namespace {

// An optional field into the member when present; the member keeps its default otherwise.
template <class T, class Decode> int32_t optional(MDataDecoder* decoder, int64_t field, T* member, Decode decode)
{
    // An absent field counts as success, so the caller goes on to the next one. A field that is
    // present but cannot be decoded still returns its error.
    if (!hasField(decoder, field))
        return kNResultOK;
    return decode(decoder, field, member);
}

// The read functions give the decoder's methods one common shape, so that they can be passed to
// optional. Each reads the first occurrence of its field, index 0.
int32_t readDouble(MDataDecoder* d, int64_t field, double* out)
{
    return d->decodeDouble(out, field, 0);
}
int32_t readFloat(MDataDecoder* d, int64_t field, double* out)
{
    // For values that travel as 32-bit floats but are kept as doubles. Passing readDouble for such
    // a field would ask for the wrong width.
    return decodeFloatAsDouble(d, field, out);
}
int32_t readInt16(MDataDecoder* d, int64_t field, int16_t* out)
{
    return d->decodeInt16(out, field, 0);
}
int32_t readUInt16(MDataDecoder* d, int64_t field, uint16_t* out)
{
    return d->decodeUInt16(out, field, 0);
}
int32_t readInt32(MDataDecoder* d, int64_t field, int32_t* out)
{
    return d->decodeInt32(out, field, 0);
}
int32_t readUInt32(MDataDecoder* d, int64_t field, uint32_t* out)
{
    return d->decodeUInt32(out, field, 0);
}
int32_t readUInt64(MDataDecoder* d, int64_t field, uint64_t* out)
{
    return d->decodeUInt64(out, field, 0);
}

} // namespace

int32_t ZVPInputMessageClientCaps::encodeWithEncoder(MDataEncoder* encoder)
{
    return writeType(encoder, kZVPInputClientCaps);
}

// There is nothing to read after the type code, so the decoder is not touched.
int32_t ZVPInputMessageClientCaps::decodeWithDecoder(MDataDecoder*)
{
    return kNResultOK;
}

int32_t ZVPInputMessageServerCaps::encodeWithEncoder(MDataEncoder* encoder)
{
    ZVP_CODE(writeType(encoder, kZVPInputServerCaps));
    ZVP_CODE(encoder->encodeUInt8(m_flag1 ? 1 : 0, 1));
    ZVP_CODE(ZVPScheme::encodeStrings(encoder, m_shortcuts.get(), 2));
    ZVP_CODE(ZVPScheme::encodeLongs(encoder, m_types, 3));
    return encoder->encodeUInt8(m_flag4 ? 1 : 0, 4);
}

// Fields 1 to 3 are read without a presence check here, and only field 4 may be missing. A failure
// returns at once, leaving the members read so far changed; the input client therefore decodes
// into a fresh object.
int32_t ZVPInputMessageServerCaps::decodeWithDecoder(MDataDecoder* decoder)
{
    ZVP_CODE(decodeFlag(decoder, 1, &m_flag1));
    ZVP_CODE(ZVPScheme::decodeStrings(decoder, 2, &m_shortcuts));
    ZVP_CODE(ZVPScheme::decodeLongs(decoder, 3, &m_types));
    // A server that does not send field 4 counts as having the flag set. The value is assigned
    // before the check so that decoding again into the same object does not keep an earlier false.
    // False is thus reached only through an explicit 0.
    m_flag4 = true;
    if (hasField(decoder, 4))
        ZVP_CODE(decodeFlag(decoder, 4, &m_flag4));
    return kNResultOK;
}

// The list names the message types the server takes. With m_types holding 8 and 9, type 9 gives
// true and 10 gives false; an empty list accepts nothing.
bool ZVPInputMessageServerCaps::acceptsType(int64_t type) const
{
    return std::find(m_types.begin(), m_types.end(), type) != m_types.end();
}

int32_t ZVPInputMessageMouse::encodeWithEncoder(MDataEncoder* encoder)
{
    ZVP_CODE(writeType(encoder, kZVPInputMouse));
    // The time stays a double because a float is too coarse for it: near 700,000,000 seconds
    // neighbouring floats lie 64 seconds apart.
    ZVP_CODE(encoder->encodeDouble(m_time, 1));
    // Positions and deltas are narrowed to 32 bits, so a value can return slightly changed: 100.1
    // comes back as about 100.0999985. Whole numbers up to 16,777,216 survive exactly.
    ZVP_CODE(encoder->encodeFloat(static_cast<float>(m_x), 2));
    ZVP_CODE(encoder->encodeFloat(static_cast<float>(m_y), 3));
    ZVP_CODE(encoder->encodeUInt32(m_buttons, 4));
    ZVP_CODE(encoder->encodeUInt8(m_flag ? 1 : 0, 5));
    ZVP_CODE(encoder->encodeFloat(static_cast<float>(m_dx), 6));
    return encoder->encodeFloat(static_cast<float>(m_dy), 7);
}

// All seven fields are read without a presence check, and the floats are widened back into the
// double members.
int32_t ZVPInputMessageMouse::decodeWithDecoder(MDataDecoder* decoder)
{
    ZVP_CODE(decoder->decodeDouble(&m_time, 1, 0));
    ZVP_CODE(decodeFloatAsDouble(decoder, 2, &m_x));
    ZVP_CODE(decodeFloatAsDouble(decoder, 3, &m_y));
    ZVP_CODE(decoder->decodeUInt32(&m_buttons, 4, 0));
    ZVP_CODE(decodeFlag(decoder, 5, &m_flag));
    ZVP_CODE(decodeFloatAsDouble(decoder, 6, &m_dx));
    return decodeFloatAsDouble(decoder, 7, &m_dy);
}

int32_t ZVPInputMessageKeyboard::encodeWithEncoder(MDataEncoder* encoder)
{
    ZVP_CODE(writeType(encoder, kZVPInputKeyboard));
    ZVP_CODE(encoder->encodeDouble(m_time, 1));
    ZVP_CODE(encoder->encodeInt32(m_keysym, 2));
    // Left out when null. The key state keeps number 4 either way, so a reader finds it whether or
    // not the characters were sent.
    if (m_characters)
        ZVP_CODE(encoder->encodeString(m_characters.get(), 3));
    return encoder->encodeUInt8(m_down ? 1 : 0, 4);
}

int32_t ZVPInputMessageKeyboard::decodeWithDecoder(MDataDecoder* decoder)
{
    ZVP_CODE(decoder->decodeDouble(&m_time, 1, 0));
    ZVP_CODE(decoder->decodeInt32(&m_keysym, 2, 0));
    // A message without characters is normal, as the input client's sendKeyboard sets none.
    if (hasField(decoder, 3))
        ZVP_CODE(decoder->decodeString(&m_characters, 3, 0));
    return decodeFlag(decoder, 4, &m_down);
}

int32_t ZVPInputMessageUnicode::encodeWithEncoder(MDataEncoder* encoder)
{
    ZVP_CODE(writeType(encoder, kZVPInputUnicode));
    ZVP_CODE(encoder->encodeDouble(m_time, 1));
    // A null text writes no field 2 and the message then consists of its type and time.
    if (m_text)
        ZVP_CODE(encoder->encodeString(m_text.get(), 2));
    return kNResultOK;
}

int32_t ZVPInputMessageUnicode::decodeWithDecoder(MDataDecoder* decoder)
{
    ZVP_CODE(decoder->decodeDouble(&m_time, 1, 0));
    return decoder->decodeString(&m_text, 2, 0);
}

// The deltas come before the position here, the reverse of the mouse message, so the two layouts
// cannot share code by field number.
int32_t ZVPInputMessageWheel::encodeWithEncoder(MDataEncoder* encoder)
{
    ZVP_CODE(writeType(encoder, kZVPInputWheel));
    ZVP_CODE(encoder->encodeDouble(m_time, 1));
    ZVP_CODE(encoder->encodeFloat(static_cast<float>(m_dx), 2));
    ZVP_CODE(encoder->encodeFloat(static_cast<float>(m_dy), 3));
    ZVP_CODE(encoder->encodeFloat(static_cast<float>(m_x), 4));
    ZVP_CODE(encoder->encodeFloat(static_cast<float>(m_y), 5));
    return encoder->encodeUInt8(m_flags, 6);
}

int32_t ZVPInputMessageWheel::decodeWithDecoder(MDataDecoder* decoder)
{
    ZVP_CODE(decoder->decodeDouble(&m_time, 1, 0));
    ZVP_CODE(decodeFloatAsDouble(decoder, 2, &m_dx));
    ZVP_CODE(decodeFloatAsDouble(decoder, 3, &m_dy));
    ZVP_CODE(decodeFloatAsDouble(decoder, 4, &m_x));
    ZVP_CODE(decodeFloatAsDouble(decoder, 5, &m_y));
    // The encoder writes the flags unconditionally, but a sender that omits them is accepted;
    // m_flags then keeps the value it had.
    if (hasField(decoder, 6))
        ZVP_CODE(decoder->decodeUInt8(&m_flags, 6, 0));
    return kNResultOK;
}

int32_t ZVPInputMessageSetDisplay::encodeWithEncoder(MDataEncoder* encoder)
{
    ZVP_CODE(writeType(encoder, kZVPInputSetDisplay));
    return encoder->encodeUInt32(m_display, 1);
}

int32_t ZVPInputMessageSetDisplay::decodeWithDecoder(MDataDecoder* decoder)
{
    return decoder->decodeUInt32(&m_display, 1, 0);
}

int32_t ZVPInputMessageError::encodeWithEncoder(MDataEncoder* encoder)
{
    ZVP_CODE(writeType(encoder, kZVPInputError));
    ZVP_CODE(encoder->encodeUInt32(m_code, 1));
    if (m_text)
        ZVP_CODE(encoder->encodeString(m_text.get(), 2));
    return kNResultOK;
}

// The text is optional, so m_text may still be null after success and whoever reports the error
// has to allow for that.
int32_t ZVPInputMessageError::decodeWithDecoder(MDataDecoder* decoder)
{
    ZVP_CODE(decoder->decodeUInt32(&m_code, 1, 0));
    if (hasField(decoder, 2))
        ZVP_CODE(decoder->decodeString(&m_text, 2, 0));
    return kNResultOK;
}

int32_t ZVPInputMessageShortcut::encodeWithEncoder(MDataEncoder* encoder)
{
    ZVP_CODE(writeType(encoder, kZVPInputShortcut));
    // Without a name only the type code is written.
    if (m_name)
        ZVP_CODE(encoder->encodeString(m_name.get(), 1));
    return kNResultOK;
}

int32_t ZVPInputMessageShortcut::decodeWithDecoder(MDataDecoder* decoder)
{
    return decoder->decodeString(&m_name, 1, 0);
}

// Which optional values a tablet record carries.
namespace {
// Bits of the capabilities field, combined by OR: 13 is 8 + 4 + 1 and stands for tilt, pressure
// and absolute x and y. The encoders test them one at a time, so bits not listed here pass through
// in the field without adding values.
constexpr uint32_t kTabletAbsXY = 1;
constexpr uint32_t kTabletAbsZ = 2;
constexpr uint32_t kTabletPressure = 4;
// Covers different values in the two records: in a tablet point it governs tiltX alone, in a
// proximity record both tiltX and tiltY.
constexpr uint32_t kTabletTilt = 8;
// Used by the tablet point only, for tiltY.
constexpr uint32_t kTabletTiltY = 16;
constexpr uint32_t kTabletRotation = 32;
constexpr uint32_t kTabletTangential = 64;
// Used by the proximity record only; a tablet point writes its location without asking.
constexpr uint32_t kTabletLocation = 128;
constexpr uint32_t kTabletVendor = 256;
} // namespace

// Fields 1 to 8 are written for each point, and the rest depend on the capabilities. With
// capabilities 13 the fields 9, 11, 14 and 15 follow: tiltX, pressure and the absolute x and y.
// tiltY is not sent, since bit 16 is missing.
int32_t ZVPInputMessageTabletPoint::encodeWithEncoder(MDataEncoder* encoder)
{
    const NTabletPointEvent& e = m_event;
    ZVP_CODE(writeType(encoder, kZVPInputTabletPoint));
    ZVP_CODE(encoder->encodeFloat(static_cast<float>(e.location.x), 1));
    ZVP_CODE(encoder->encodeFloat(static_cast<float>(e.location.y), 2));
    ZVP_CODE(encoder->encodeDouble(e.timestamp, 3));
    ZVP_CODE(encoder->encodeUInt64(e.deviceID, 4));
    // Written unchanged, so the reader learns which of the optional values the sender meant to
    // supply.
    ZVP_CODE(encoder->encodeUInt32(e.capabilities, 5));
    ZVP_CODE(encoder->encodeUInt16(e.pointerType, 6));
    ZVP_CODE(encoder->encodeUInt8(e.primaryButton ? 1 : 0, 7));
    ZVP_CODE(encoder->encodeUInt16(e.buttons, 8));
    if (e.capabilities & kTabletTilt)
        ZVP_CODE(encoder->encodeDouble(e.tiltX, 9));
    if (e.capabilities & kTabletTiltY)
        ZVP_CODE(encoder->encodeDouble(e.tiltY, 10));
    if (e.capabilities & kTabletPressure)
        ZVP_CODE(encoder->encodeDouble(e.pressure, 11));
    if (e.capabilities & kTabletTangential)
        ZVP_CODE(encoder->encodeInt16(e.tangentialPressure, 12));
    if (e.capabilities & kTabletRotation)
        ZVP_CODE(encoder->encodeDouble(e.rotation, 13));
    // One bit stands for both coordinates, so this encoder sends them together or not at all.
    if (e.capabilities & kTabletAbsXY) {
        ZVP_CODE(encoder->encodeInt32(e.absoluteX, 14));
        ZVP_CODE(encoder->encodeInt32(e.absoluteY, 15));
    }
    if (e.capabilities & kTabletAbsZ)
        ZVP_CODE(encoder->encodeInt32(e.absoluteZ, 16));
    if (e.capabilities & kTabletVendor) {
        // The three vendor values of a point are signed 16-bit numbers, unlike the unsigned
        // identifiers of the proximity record.
        ZVP_CODE(encoder->encodeInt16(e.vendor1, 17));
        ZVP_CODE(encoder->encodeInt16(e.vendor2, 18));
        ZVP_CODE(encoder->encodeInt16(e.vendor3, 19));
    }
    return kNResultOK;
}

// Reads the eight fixed fields first and then whatever optional ones are there. A value that was
// not sent keeps what m_event held before, so its presence has to be judged by the capabilities,
// not by the number itself. An error part of the way leaves the earlier values already stored.
int32_t ZVPInputMessageTabletPoint::decodeWithDecoder(MDataDecoder* decoder)
{
    NTabletPointEvent& e = m_event;
    ZVP_CODE(decodeFloatAsDouble(decoder, 1, &e.location.x));
    ZVP_CODE(decodeFloatAsDouble(decoder, 2, &e.location.y));
    ZVP_CODE(decoder->decodeDouble(&e.timestamp, 3, 0));
    ZVP_CODE(decoder->decodeUInt64(&e.deviceID, 4, 0));
    ZVP_CODE(decoder->decodeUInt32(&e.capabilities, 5, 0));
    ZVP_CODE(decoder->decodeUInt16(&e.pointerType, 6, 0));
    ZVP_CODE(decodeFlag(decoder, 7, &e.primaryButton));
    ZVP_CODE(decoder->decodeUInt16(&e.buttons, 8, 0));
    // The optional values are read whenever present, whatever the flags say.
    ZVP_CODE(optional(decoder, 9, &e.tiltX, readDouble));
    ZVP_CODE(optional(decoder, 10, &e.tiltY, readDouble));
    ZVP_CODE(optional(decoder, 11, &e.pressure, readDouble));
    ZVP_CODE(optional(decoder, 12, &e.tangentialPressure, readInt16));
    ZVP_CODE(optional(decoder, 13, &e.rotation, readDouble));
    // Each coordinate is checked for itself, so a record with only one of them is still accepted.
    ZVP_CODE(optional(decoder, 14, &e.absoluteX, readInt32));
    ZVP_CODE(optional(decoder, 15, &e.absoluteY, readInt32));
    ZVP_CODE(optional(decoder, 16, &e.absoluteZ, readInt32));
    ZVP_CODE(optional(decoder, 17, &e.vendor1, readInt16));
    ZVP_CODE(optional(decoder, 18, &e.vendor2, readInt16));
    return optional(decoder, 19, &e.vendor3, readInt16);
}

// The numbering is not that of the tablet point: the time is field 2 instead of 3 and tiltX field
// 10 instead of 9. With capabilities 129, which is 128 + 1, the location goes out in fields 6 and
// 7 and the absolute position in 8 and 9, and nothing follows.
int32_t ZVPInputMessageTabletProximity::encodeWithEncoder(MDataEncoder* encoder)
{
    const NTabletProximityEvent& e = m_event;
    ZVP_CODE(writeType(encoder, kZVPInputTabletProximity));
    ZVP_CODE(encoder->encodeUInt8(e.enteringProximity ? 1 : 0, 1));
    ZVP_CODE(encoder->encodeDouble(e.timestamp, 2));
    ZVP_CODE(encoder->encodeUInt64(e.deviceID, 3));
    ZVP_CODE(encoder->encodeUInt32(e.capabilities, 4));
    ZVP_CODE(encoder->encodeUInt16(e.pointerType, 5));
    if (e.capabilities & kTabletLocation) {
        ZVP_CODE(encoder->encodeFloat(static_cast<float>(e.location.x), 6));
        ZVP_CODE(encoder->encodeFloat(static_cast<float>(e.location.y), 7));
    }
    if (e.capabilities & kTabletAbsXY) {
        ZVP_CODE(encoder->encodeInt32(e.absoluteX, 8));
        ZVP_CODE(encoder->encodeInt32(e.absoluteY, 9));
    }
    if (e.capabilities & kTabletTilt) {
        ZVP_CODE(encoder->encodeDouble(e.tiltX, 10));
        ZVP_CODE(encoder->encodeDouble(e.tiltY, 11));
    }
    // One bit governs all seven identifiers. Their widths differ, with 16 bits for fields 12 to
    // 16, 32 for the serial number and 64 for the unique id, and the decoder has to ask for the
    // same ones.
    if (e.capabilities & kTabletVendor) {
        ZVP_CODE(encoder->encodeUInt16(e.vendorID, 12));
        ZVP_CODE(encoder->encodeUInt16(e.tabletID, 13));
        ZVP_CODE(encoder->encodeUInt16(e.pointerID, 14));
        ZVP_CODE(encoder->encodeUInt16(e.systemTabletID, 15));
        ZVP_CODE(encoder->encodeUInt16(e.vendorPointerType, 16));
        ZVP_CODE(encoder->encodeUInt32(e.pointerSerialNumber, 17));
        ZVP_CODE(encoder->encodeUInt64(e.uniqueID, 18));
    }
    return kNResultOK;
}

// Only fields 1 to 5 are read without a check. As in the tablet point, the capability bits are
// stored but not consulted, so an optional value is taken even if its bit is not set.
int32_t ZVPInputMessageTabletProximity::decodeWithDecoder(MDataDecoder* decoder)
{
    NTabletProximityEvent& e = m_event;
    ZVP_CODE(decodeFlag(decoder, 1, &e.enteringProximity));
    ZVP_CODE(decoder->decodeDouble(&e.timestamp, 2, 0));
    ZVP_CODE(decoder->decodeUInt64(&e.deviceID, 3, 0));
    ZVP_CODE(decoder->decodeUInt32(&e.capabilities, 4, 0));
    ZVP_CODE(decoder->decodeUInt16(&e.pointerType, 5, 0));
    // The location was written as floats, hence readFloat, whereas the tilt below was written as
    // doubles and needs readDouble.
    ZVP_CODE(optional(decoder, 6, &e.location.x, readFloat));
    ZVP_CODE(optional(decoder, 7, &e.location.y, readFloat));
    ZVP_CODE(optional(decoder, 8, &e.absoluteX, readInt32));
    ZVP_CODE(optional(decoder, 9, &e.absoluteY, readInt32));
    ZVP_CODE(optional(decoder, 10, &e.tiltX, readDouble));
    ZVP_CODE(optional(decoder, 11, &e.tiltY, readDouble));
    // Read as unsigned, so an identifier of 65535 stays 65535; readInt16 would turn it into -1.
    ZVP_CODE(optional(decoder, 12, &e.vendorID, readUInt16));
    ZVP_CODE(optional(decoder, 13, &e.tabletID, readUInt16));
    ZVP_CODE(optional(decoder, 14, &e.pointerID, readUInt16));
    ZVP_CODE(optional(decoder, 15, &e.systemTabletID, readUInt16));
    ZVP_CODE(optional(decoder, 16, &e.vendorPointerType, readUInt16));
    ZVP_CODE(optional(decoder, 17, &e.pointerSerialNumber, readUInt32));
    return optional(decoder, 18, &e.uniqueID, readUInt64);
}

// The message returned holds default values and still has to be decoded into. An unknown code
// gives null, which the caller must test before using the result. A new message class needs a case
// here with the same code that its encode method writes.
NSmartPtr<NObject> ZVPInputMessageForType(uint8_t type)
{
    switch (type) {
    case kZVPInputClientCaps:
        return nMake<ZVPInputMessageClientCaps>();
    case kZVPInputServerCaps:
        return nMake<ZVPInputMessageServerCaps>();
    case kZVPInputMouse:
        return nMake<ZVPInputMessageMouse>();
    case kZVPInputKeyboard:
        return nMake<ZVPInputMessageKeyboard>();
    case kZVPInputUnicode:
        return nMake<ZVPInputMessageUnicode>();
    case kZVPInputWheel:
        return nMake<ZVPInputMessageWheel>();
    case kZVPInputSetDisplay:
        return nMake<ZVPInputMessageSetDisplay>();
    case kZVPInputError:
        return nMake<ZVPInputMessageError>();
    case kZVPInputShortcut:
        return nMake<ZVPInputMessageShortcut>();
    case kZVPInputTabletPoint:
        return nMake<ZVPInputMessageTabletPoint>();
    case kZVPInputTabletProximity:
        return nMake<ZVPInputMessageTabletProximity>();
    default:
        return nullptr;
    }
}
