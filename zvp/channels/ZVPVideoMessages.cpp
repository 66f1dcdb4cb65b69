/*
 * Turns the video channel's messages into numbered fields and back, and creates the empty message
 * that matches a type code. A receiver passes the code to ZVPVideoMessageForType and then runs
 * decodeWithDecoder on the result; the decoders here do not look at field 0 themselves. Each
 * encodeWithEncoder writes the type code first and then its own fields from 1 upward, so the two
 * methods of a class must agree on every number they share. Nested records such as displays, modes
 * and cursor bitmaps go into child encoders, carry no type code and start their own numbering at
 * 0. Many later fields are tested with hasField before reading, and an absent one leaves the
 * member as it was unless the decoder resets it first.
 */
#include "zvp/channels/ZVPVideoMessages.h"

#include "CvShared/core/NResult.h"
#include "ngl/imaging/NPixelFormat.h"
#include "session/ZVDisplayConfig.h"
#include "zvp/channels/ZVPChannelMessage.h"

using ZVPScheme::decodeFlag;
using ZVPScheme::hasField;
using ZVPScheme::writeType;

namespace {

// Narrows to 32 bits before writing, so a value must fit in int32_t to come back unchanged. A
// uint32_t above 2147483647 still survives when decodeU32Of reads it: 4294967295 is written as -1
// and cast back to 4294967295.
int32_t encodeI32(MDataEncoder* encoder, int64_t value, int64_t field)
{
    return encoder->encodeInt32(static_cast<int32_t>(value), field);
}

// Reads a 32-bit field and widens it with its sign, so a sent -1 arrives as -1 in the 64-bit
// member. The local variable is needed because the decoder fills an int32_t, while the capability
// sizes are int64_t; *out is assigned only after the read.
int32_t decodeI32(MDataDecoder* decoder, int64_t field, int64_t* out)
{
    int32_t value = 0;
    ZVP_CODE(decoder->decodeInt32(&value, field, 0));
    *out = value;
    return kNResultOK;
}

// The unsigned counterpart of decodeI32, used for profile and level. The field is coded as a
// signed integer, and the cast keeps the bit pattern.
int32_t decodeU32Of(MDataDecoder* decoder, int64_t field, uint32_t* out)
{
    int32_t value = 0;
    ZVP_CODE(decoder->decodeInt32(&value, field, 0));
    *out = static_cast<uint32_t>(value);
    return kNResultOK;
}

// A nested message written by the callback into a child encoder.
template <class Write> int32_t encodeNested(MDataEncoder* encoder, int64_t field, Write write)
{
    // The child must be completed by the callback before it is attached to the parent. Calling
    // this again with the same field number adds another value under that number, which is how
    // lists of displays and modes are sent; the readers walk them with countOfField and an index.
    NSmartPtr<MDataEncoder> child = encoder->createEncoder();
    if (!child)
        return kNResultFail;
    ZVP_CODE(write(child.get()));
    return encoder->encodeEncoder(child.get(), field);
}

// Writes one mode as a nested record. Field 0 is the mode id here, not a type code. The pixel size
// goes in field 1 and the other size in field 2, and decodeMode relies on that order to tell them
// apart.
int32_t encodeMode(MDataEncoder* encoder, const ZVDisplayMode* mode)
{
    ZVP_CODE(encoder->encodeUInt32(mode->modeId(), 0));
    ZVP_CODE(ZVPScheme::encodeSize(encoder, { mode->pixelWidth(), mode->pixelHeight() }, 1));
    ZVP_CODE(ZVPScheme::encodeSize(encoder, { mode->width(), mode->height() }, 2));
    ZVP_CODE(encoder->encodeDouble(mode->scale(), 3));
    ZVP_CODE(encoder->encodeDouble(mode->refreshRate(), 4));
    ZVP_CODE(encoder->encodeUInt32(mode->bitsPerPixel(), 5));
    return encoder->encodeUInt8(mode->interlaced() ? 1 : 0, 6);
}

// Reads what encodeMode wrote. Id, both sizes and scale are read without a presence test, while
// refresh rate, bit depth and the interlaced flag are optional and fall back to 0, 0 and false.
// The record is built once at the end, so *out is untouched if an earlier read fails.
int32_t decodeMode(MDataDecoder* decoder, NSmartPtr<ZVDisplayMode>* out)
{
    uint32_t id = 0;
    NIntSize pixels;
    NIntSize logical;
    double scale = 0;
    double rate = 0;
    uint32_t bits = 0;
    bool interlaced = false;
    ZVP_CODE(decoder->decodeUInt32(&id, 0, 0));
    ZVP_CODE(ZVPScheme::decodeSize(decoder, 1, &pixels));
    ZVP_CODE(ZVPScheme::decodeSize(decoder, 2, &logical));
    ZVP_CODE(decoder->decodeDouble(&scale, 3, 0));
    if (hasField(decoder, 4))
        ZVP_CODE(decoder->decodeDouble(&rate, 4, 0));
    if (hasField(decoder, 5))
        ZVP_CODE(decoder->decodeUInt32(&bits, 5, 0));
    if (hasField(decoder, 6))
        ZVP_CODE(decodeFlag(decoder, 6, &interlaced));
    *out = nMake<ZVDisplayMode>(
        id, pixels.width, pixels.height, logical.width, logical.height, rate, bits, scale, interlaced);
    return kNResultOK;
}

// Writes one display, with each of its modes as a repeated value of field 4. A null mode array
// writes no field 4, which decodeDisplay turns into an empty array.
int32_t encodeDisplay(MDataEncoder* encoder, const ZVDisplayInfo* display)
{
    ZVP_CODE(encoder->encodeUInt32(display->displayId(), 0));
    ZVP_CODE(ZVPScheme::encodeRect(encoder, display->physicalRect(), 1));
    ZVP_CODE(ZVPScheme::encodeRect(encoder, display->logicalRect(), 2));
    ZVP_CODE(encoder->encodeUInt32(display->currentModeId(), 3));
    NSmartPtr<NArray> modes = display->modes();
    for (uint64_t i = 0; modes && i < modes->count(); ++i) {
        // An element of another class is skipped rather than failing the message, so the count the
        // reader sees can be smaller than the array's count.
        auto* mode = queryInterfaceAs<ZVDisplayMode>(modes->objectAtIndex(i));
        if (mode != nullptr)
            ZVP_CODE(encodeNested(encoder, 4, [&](MDataEncoder* child) { return encodeMode(child, mode); }));
    }
    return kNResultOK;
}

// Builds a display from its nested record. The modes are gathered first because the constructor
// takes the finished array; one bad mode fails the whole display, and through it the message that
// contains it.
int32_t decodeDisplay(MDataDecoder* decoder, NSmartPtr<ZVDisplayInfo>* out)
{
    uint32_t id = 0;
    NIntRect physical;
    NIntRect logical;
    uint32_t flags = 0;
    ZVP_CODE(decoder->decodeUInt32(&id, 0, 0));
    ZVP_CODE(ZVPScheme::decodeRect(decoder, 1, &physical));
    ZVP_CODE(ZVPScheme::decodeRect(decoder, 2, &logical));
    ZVP_CODE(decoder->decodeUInt32(&flags, 3, 0));
    auto modes = nMake<NMutableArray>();
    // The index i picks the i-th value of field 4, so the modes keep the order in which they were
    // written.
    for (uint64_t i = 0; i < decoder->countOfField(4); ++i) {
        NSmartPtr<MDataDecoder> child;
        ZVP_CODE(decoder->decodeDecoder(&child, 4, i));
        NSmartPtr<ZVDisplayMode> mode;
        ZVP_CODE(decodeMode(child.get(), &mode));
        modes->addObject(mode.get());
    }
    // The colour flags travel where the display record keeps its current mode.
    *out = nMake<ZVDisplayInfo>(id, physical, logical, modes.get(), flags);
    return kNResultOK;
}

// Writes four consecutive fields starting at first: profile, level, maximum width, maximum height.
// With first = 2 they take fields 2 to 5, and with first = 8 fields 8 to 11. It serves HEVC as
// well as H.264. maxMacroblocks is not included; callers send it in a separate later field.
int32_t encodeH264Capability(MDataEncoder* encoder, const ZVPDecoderCapability& c, int64_t first)
{
    ZVP_CODE(encodeI32(encoder, c.profile, first));
    ZVP_CODE(encodeI32(encoder, c.level, first + 1));
    ZVP_CODE(encodeI32(encoder, c.maxWidth, first + 2));
    return encodeI32(encoder, c.maxHeight, first + 3);
}

// Reads the same four consecutive fields without testing for them. Callers for which the block is
// optional must check all four numbers before calling.
int32_t decodeCapability(MDataDecoder* decoder, ZVPDecoderCapability* c, int64_t first)
{
    ZVP_CODE(decodeU32Of(decoder, first, &c->profile));
    ZVP_CODE(decodeU32Of(decoder, first + 1, &c->level));
    ZVP_CODE(decodeI32(decoder, first + 2, &c->maxWidth));
    return decodeI32(decoder, first + 3, &c->maxHeight);
}

} // namespace

int32_t ZVPVideoMessageClientHello::encodeWithEncoder(MDataEncoder* encoder)
{
    ZVP_CODE(writeType(encoder, kZVPVideoClientHello));
    return encoder->encodeLong(m_version, 1);
}

int32_t ZVPVideoMessageClientHello::decodeWithDecoder(MDataDecoder* decoder)
{
    return decoder->decodeLong(&m_version, 1, 0);
}

int32_t ZVPVideoMessageServerInfo::encodeWithEncoder(MDataEncoder* encoder)
{
    ZVP_CODE(writeType(encoder, kZVPVideoServerInfo));
    ZVP_CODE(encoder->encodeLong(m_version, 1));
    ZVP_CODE(ZVPScheme::encodeLongs(encoder, m_codecs, 2));
    ZVP_CODE(ZVPScheme::encodeLongs(encoder, m_extraCodes, 3));
    return ZVPScheme::encodeLongs(encoder, m_thirdCodes, 4);
}

int32_t ZVPVideoMessageServerInfo::decodeWithDecoder(MDataDecoder* decoder)
{
    ZVP_CODE(decoder->decodeLong(&m_version, 1, 0));
    ZVP_CODE(ZVPScheme::decodeLongs(decoder, 2, &m_codecs));
    ZVP_CODE(ZVPScheme::decodeLongs(decoder, 3, &m_extraCodes));
    return ZVPScheme::decodeLongs(decoder, 4, &m_thirdCodes);
}

int32_t ZVPVideoMessageClientInfo::encodeWithEncoder(MDataEncoder* encoder)
{
    ZVP_CODE(writeType(encoder, kZVPVideoClientInfo));
    ZVP_CODE(ZVPScheme::encodeLongs(encoder, m_codecs, 1));
    // The H.264 block fills fields 2 to 5, so the options follow at 6. The HEVC block starts at 8
    // and ends at 11, and the two macroblock limits come last, at 12 and 13. A new field must not
    // fall inside these ranges.
    ZVP_CODE(encodeH264Capability(encoder, m_h264, 2));
    ZVP_CODE(ZVPScheme::encodeLongs(encoder, m_options, 6));
    ZVP_CODE(encoder->encodeLong(m_cursorSlots, 7));
    ZVP_CODE(encodeH264Capability(encoder, m_hevc, 8));
    ZVP_CODE(encodeI32(encoder, m_h264.maxMacroblocks, 12));
    return encodeI32(encoder, m_hevc.maxMacroblocks, 13);
}

int32_t ZVPVideoMessageClientInfo::decodeWithDecoder(MDataDecoder* decoder)
{
    ZVP_CODE(ZVPScheme::decodeLongs(decoder, 1, &m_codecs));
    ZVP_CODE(decodeCapability(decoder, &m_h264, 2));
    ZVP_CODE(ZVPScheme::decodeLongs(decoder, 6, &m_options));
    ZVP_CODE(decoder->decodeLong(&m_cursorSlots, 7, 0));
    // The HEVC values are optional and taken in pairs. If field 8 arrives without field 9, neither
    // is read and the members keep their values; in a new message the maximum width then stays 0,
    // which means no decoder.
    if (hasField(decoder, 8) && hasField(decoder, 9)) {
        ZVP_CODE(decodeU32Of(decoder, 8, &m_hevc.profile));
        ZVP_CODE(decodeU32Of(decoder, 9, &m_hevc.level));
    }
    if (hasField(decoder, 10) && hasField(decoder, 11)) {
        ZVP_CODE(decodeI32(decoder, 10, &m_hevc.maxWidth));
        ZVP_CODE(decodeI32(decoder, 11, &m_hevc.maxHeight));
    }
    // Both macroblock limits are read together or not at all, although they belong to different
    // codecs. A sender that gives only one of them has it ignored.
    if (hasField(decoder, 12) && hasField(decoder, 13)) {
        ZVP_CODE(decodeI32(decoder, 12, &m_h264.maxMacroblocks));
        ZVP_CODE(decodeI32(decoder, 13, &m_hevc.maxMacroblocks));
    }
    return kNResultOK;
}

// Sends the main display id, the two overall rectangles and then one nested record per display
// under field 4. Elements that are not ZVDisplayInfo are left out, and a null array sends no
// records.
int32_t ZVPVideoMessageDisplayInfo::encodeWithEncoder(MDataEncoder* encoder)
{
    ZVP_CODE(writeType(encoder, kZVPVideoDisplayInfo));
    ZVP_CODE(encoder->encodeUInt32(m_mainDisplayId, 1));
    ZVP_CODE(ZVPScheme::encodeRect(encoder, m_physicalRect, 2));
    ZVP_CODE(ZVPScheme::encodeRect(encoder, m_logicalRect, 3));
    for (uint64_t i = 0; m_displays && i < m_displays->count(); ++i) {
        auto* display = queryInterfaceAs<ZVDisplayInfo>(m_displays->objectAtIndex(i));
        if (display != nullptr)
            ZVP_CODE(encodeNested(encoder, 4, [&](MDataEncoder* child) { return encodeDisplay(child, display); }));
    }
    ZVP_CODE(encoder->encodeInt8(m_serverFlag ? 1 : 0, 5));
    // Field 6 is written as a constant 0, and the decoder below does not read it.
    return encoder->encodeInt8(0, 6);
}

int32_t ZVPVideoMessageDisplayInfo::decodeWithDecoder(MDataDecoder* decoder)
{
    ZVP_CODE(decoder->decodeUInt32(&m_mainDisplayId, 1, 0));
    ZVP_CODE(ZVPScheme::decodeRect(decoder, 2, &m_physicalRect));
    ZVP_CODE(ZVPScheme::decodeRect(decoder, 3, &m_logicalRect));
    // A new array is made on each decode, so decoding into a used message replaces the old
    // displays instead of adding to them. With no field 4 the result is an empty array, not null.
    m_displays = nMake<NMutableArray>();
    for (uint64_t i = 0; i < decoder->countOfField(4); ++i) {
        NSmartPtr<MDataDecoder> child;
        ZVP_CODE(decoder->decodeDecoder(&child, 4, i));
        NSmartPtr<ZVDisplayInfo> display;
        ZVP_CODE(decodeDisplay(child.get(), &display));
        m_displays->addObject(display.get());
    }
    // Reset first, so a message without field 5 gives false even if the object held true before.
    // Any nonzero byte counts as true.
    m_serverFlag = false;
    if (hasField(decoder, 5)) {
        uint8_t flag = 0;
        ZVP_CODE(decoder->decodeUInt8(&flag, 5, 0));
        m_serverFlag = flag != 0;
    }
    return kNResultOK;
}

int32_t ZVPVideoMessageStartVideo::encodeWithEncoder(MDataEncoder* encoder)
{
    ZVP_CODE(writeType(encoder, kZVPVideoStartVideo));
    ZVP_CODE(encoder->encodeUInt32(m_displayId, 1));
    ZVP_CODE(ZVPScheme::encodeRect(encoder, m_logicalRect, 2));
    ZVP_CODE(ZVPScheme::encodeSize(encoder, m_physicalSize, 3));
    ZVP_CODE(encoder->encodeLong(m_quality, 4));
    ZVP_CODE(ZVPScheme::encodeLongs(encoder, m_codecs, 5));
    // Starting at 6 and 10, the two capability blocks cover fields 6 to 9 and 10 to 13, which
    // leaves 14 and 15 for the macroblock limits. These numbers differ from those in ClientInfo,
    // so the two messages cannot share a reader.
    ZVP_CODE(encodeH264Capability(encoder, m_h264, 6));
    ZVP_CODE(encodeH264Capability(encoder, m_hevc, 10));
    ZVP_CODE(encodeI32(encoder, m_h264.maxMacroblocks, 14));
    return encodeI32(encoder, m_hevc.maxMacroblocks, 15);
}

int32_t ZVPVideoMessageStartVideo::decodeWithDecoder(MDataDecoder* decoder)
{
    ZVP_CODE(decoder->decodeUInt32(&m_displayId, 1, 0));
    ZVP_CODE(ZVPScheme::decodeRect(decoder, 2, &m_logicalRect));
    ZVP_CODE(ZVPScheme::decodeSize(decoder, 3, &m_physicalSize));
    // A missing field 4 leaves -1, the same value as the member's default, so an absent quality
    // can be told from a sent 0.
    m_quality = -1;
    if (hasField(decoder, 4))
        ZVP_CODE(decoder->decodeLong(&m_quality, 4, 0));
    ZVP_CODE(ZVPScheme::decodeLongs(decoder, 5, &m_codecs));
    // The block is read only when all four fields are present. If 6, 7 and 8 arrive without 9,
    // nothing is read and m_h264 keeps its earlier contents, so a half-filled capability is not
    // mistaken for a full one.
    if (hasField(decoder, 6) && hasField(decoder, 7) && hasField(decoder, 8) && hasField(decoder, 9))
        ZVP_CODE(decodeCapability(decoder, &m_h264, 6));
    if (hasField(decoder, 10) && hasField(decoder, 11) && hasField(decoder, 12) && hasField(decoder, 13))
        ZVP_CODE(decodeCapability(decoder, &m_hevc, 10));
    if (hasField(decoder, 14) && hasField(decoder, 15)) {
        ZVP_CODE(decodeI32(decoder, 14, &m_h264.maxMacroblocks));
        ZVP_CODE(decodeI32(decoder, 15, &m_hevc.maxMacroblocks));
    }
    return kNResultOK;
}

int32_t ZVPVideoMessageMediaType::encodeWithEncoder(MDataEncoder* encoder)
{
    ZVP_CODE(writeType(encoder, kZVPVideoMediaType));
    ZVP_CODE(encoder->encodeLong(m_number, 1));
    return encoder->encodeObject(m_type.get(), 2);
}

// The media type is decoded into a new object, and m_type is replaced only once that has
// succeeded. On failure the message keeps the type it had.
int32_t ZVPVideoMessageMediaType::decodeWithDecoder(MDataDecoder* decoder)
{
    NSmartPtr<MDataDecoder> child;
    ZVP_CODE(decoder->decodeDecoder(&child, 2, 0));
    auto type = nMake<NMutableMediaType>();
    ZVP_CODE(type->decodeWithDecoder(child.get()));
    m_type = type;
    return kNResultOK;
}

// Writes the frame's number, sample and acknowledgement request, then the statistics if there are
// any. Inside the statistics, quality and rate follow their own flags and the two names are sent
// only when set, while the delays and field 12 go out even when they are 0.
int32_t ZVPVideoMessageFrameData::encodeWithEncoder(MDataEncoder* encoder)
{
    ZVP_CODE(writeType(encoder, kZVPVideoFrameData));
    ZVP_CODE(encoder->encodeUInt32(m_number, 1));
    // Field 2 is a constant 0 that the decoder does not read, yet the number is taken and the
    // sample stays at field 3.
    ZVP_CODE(encoder->encodeUInt32(0, 2));
    ZVP_CODE(encoder->encodeObject(m_sample.get(), 3));
    ZVP_CODE(encoder->encodeUInt8(m_ackRequested ? 1 : 0, 4));
    // Without statistics the message ends at field 4. The reader has no separate flag for this: it
    // infers the block from the presence of any field from 5 to 12.
    if (!m_hasStatistics)
        return kNResultOK;
    ZVP_CODE(encoder->encodeLong(m_captureDelay, 5));
    ZVP_CODE(encoder->encodeLong(m_encodingDelay, 6));
    if (m_hasQuality)
        ZVP_CODE(encoder->encodeDouble(m_quality, 7));
    if (m_encoderName)
        ZVP_CODE(encoder->encodeString(m_encoderName.get(), 8));
    ZVP_CODE(encoder->encodeLong(m_encoderFrameDelay, 9));
    if (m_videoInputName)
        ZVP_CODE(encoder->encodeString(m_videoInputName.get(), 10));
    if (m_hasRate)
        ZVP_CODE(encoder->encodeLong(m_rate, 11));
    return encoder->encodeLong(m_extra, 12);
}

// Decodes the sample into a new object before touching m_sample, then works out the flags from
// which fields are present. Statistics that are absent are not cleared, so an object used twice
// can keep old delays and names; callers get default values by decoding into a new message.
int32_t ZVPVideoMessageFrameData::decodeWithDecoder(MDataDecoder* decoder)
{
    NSmartPtr<MDataDecoder> child;
    ZVP_CODE(decoder->decodeDecoder(&child, 3, 0));
    auto sample = nMake<NMutableMediaSample>();
    ZVP_CODE(sample->decodeWithDecoder(child.get()));
    m_sample = sample;
    ZVP_CODE(decodeFlag(decoder, 4, &m_ackRequested));
    m_hasStatistics = false;
    // One present field is enough. If only field 9 arrives, m_hasStatistics becomes true and
    // m_encoderFrameDelay is read, while the other values stay as they were.
    for (int64_t field = 5; field <= 12; ++field)
        m_hasStatistics = m_hasStatistics || hasField(decoder, field);
    if (hasField(decoder, 5))
        ZVP_CODE(decoder->decodeLong(&m_captureDelay, 5, 0));
    if (hasField(decoder, 6))
        ZVP_CODE(decoder->decodeLong(&m_encodingDelay, 6, 0));
    // The flag is assigned on each decode and so also clears an older true. It lets a reader tell
    // a quality of 0 from no quality; m_hasRate does the same for field 11.
    m_hasQuality = hasField(decoder, 7);
    if (m_hasQuality)
        ZVP_CODE(decoder->decodeDouble(&m_quality, 7, 0));
    if (hasField(decoder, 8))
        ZVP_CODE(decoder->decodeString(&m_encoderName, 8, 0));
    if (hasField(decoder, 9))
        ZVP_CODE(decoder->decodeLong(&m_encoderFrameDelay, 9, 0));
    if (hasField(decoder, 10))
        ZVP_CODE(decoder->decodeString(&m_videoInputName, 10, 0));
    m_hasRate = hasField(decoder, 11);
    if (m_hasRate)
        ZVP_CODE(decoder->decodeLong(&m_rate, 11, 0));
    if (hasField(decoder, 12))
        ZVP_CODE(decoder->decodeLong(&m_extra, 12, 0));
    return kNResultOK;
}

// Sends three doubles in a fixed order, sample time, receipt time and processing time. All are
// written and read without a presence test.
int32_t ZVPVideoMessageFrameAck::encodeWithEncoder(MDataEncoder* encoder)
{
    ZVP_CODE(writeType(encoder, kZVPVideoFrameAck));
    ZVP_CODE(encoder->encodeDouble(m_sampleTime, 1));
    ZVP_CODE(encoder->encodeDouble(m_receiptTime, 2));
    return encoder->encodeDouble(m_processingTime, 3);
}

int32_t ZVPVideoMessageFrameAck::decodeWithDecoder(MDataDecoder* decoder)
{
    ZVP_CODE(decoder->decodeDouble(&m_sampleTime, 1, 0));
    ZVP_CODE(decoder->decodeDouble(&m_receiptTime, 2, 0));
    return decoder->decodeDouble(&m_processingTime, 3, 0);
}

int32_t ZVPVideoMessageError::encodeWithEncoder(MDataEncoder* encoder)
{
    ZVP_CODE(writeType(encoder, kZVPVideoError));
    ZVP_CODE(encoder->encodeUInt32(m_code, 1));
    // The text is optional: a null pointer writes no field 2, and the decoder then leaves m_text
    // alone.
    return m_text ? encoder->encodeString(m_text.get(), 2) : kNResultOK;
}

int32_t ZVPVideoMessageError::decodeWithDecoder(MDataDecoder* decoder)
{
    ZVP_CODE(decoder->decodeUInt32(&m_code, 1, 0));
    if (hasField(decoder, 2))
        ZVP_CODE(decoder->decodeString(&m_text, 2, 0));
    return kNResultOK;
}

int32_t ZVPVideoMessageWindowList::encodeWithEncoder(MDataEncoder* encoder)
{
    ZVP_CODE(writeType(encoder, kZVPVideoWindowList));
    return encoder->encodeObject(m_windows.get(), 1);
}

// Decoding does not fill m_windows; success tells only that field 1 was there.
int32_t ZVPVideoMessageWindowList::decodeWithDecoder(MDataDecoder* decoder)
{
    // The client never reads the list: it only needs to be present.
    return hasField(decoder, 1) ? kNResultOK : kNResultNotFound;
}

int32_t ZVPVideoLockScreen::encodeWithEncoder(MDataEncoder* encoder)
{
    ZVP_CODE(writeType(encoder, kZVPVideoLockScreen));
    ZVP_CODE(encoder->encodeUInt8(m_lock ? 1 : 0, 1));
    return m_text ? encoder->encodeString(m_text.get(), 2) : kNResultOK;
}

int32_t ZVPVideoLockScreen::decodeWithDecoder(MDataDecoder* decoder)
{
    ZVP_CODE(decodeFlag(decoder, 1, &m_lock));
    if (hasField(decoder, 2))
        ZVP_CODE(decoder->decodeString(&m_text, 2, 0));
    return kNResultOK;
}

int32_t ZVPVideoLockScreenStatus::encodeWithEncoder(MDataEncoder* encoder)
{
    ZVP_CODE(writeType(encoder, kZVPVideoLockScreenStatus));
    // Sent as the raw byte, not reduced to 0 or 1 like m_available beside it, so a value such as 2
    // reaches the other side unchanged.
    ZVP_CODE(encoder->encodeUInt8(m_locked, 1));
    return encoder->encodeUInt8(m_available ? 1 : 0, 2);
}

int32_t ZVPVideoLockScreenStatus::decodeWithDecoder(MDataDecoder* decoder)
{
    ZVP_CODE(decoder->decodeUInt8(&m_locked, 1, 0));
    return decodeFlag(decoder, 2, &m_available);
}

int32_t ZVPVideoMessageFrameMarker::encodeWithEncoder(MDataEncoder* encoder)
{
    ZVP_CODE(writeType(encoder, kZVPVideoFrameMarker));
    return encoder->encodeLong(m_marker ? 1 : 0, 1);
}

int32_t ZVPVideoMessageFrameMarker::decodeWithDecoder(MDataDecoder* decoder)
{
    // A marker message without field 1 is accepted and means false, because value starts at 0. Any
    // nonzero number means true.
    int64_t value = 0;
    if (hasField(decoder, 1))
        ZVP_CODE(decoder->decodeLong(&value, 1, 0));
    m_marker = value != 0;
    return kNResultOK;
}

int32_t ZVPVideoMessageCursorLocation::encodeWithEncoder(MDataEncoder* encoder)
{
    ZVP_CODE(writeType(encoder, kZVPVideoCursorLocation));
    // Coordinates are held as doubles but travel as floats, so a fraction such as 0.1 comes back
    // as the nearest float. Whole numbers up to 16777216 are exact.
    ZVP_CODE(encoder->encodeFloat(static_cast<float>(m_x), 1));
    return encoder->encodeFloat(static_cast<float>(m_y), 2);
}

int32_t ZVPVideoMessageCursorLocation::decodeWithDecoder(MDataDecoder* decoder)
{
    ZVP_CODE(ZVPScheme::decodeFloatAsDouble(decoder, 1, &m_x));
    return ZVPScheme::decodeFloatAsDouble(decoder, 2, &m_y);
}

// Sends the cursor's pixels as a nested record of width, height, format and bytes, followed by
// hotspot, slot and scale. A message without a bitmap fails, and by then the type code is already
// in the encoder, so the caller must not send what was written.
int32_t ZVPVideoMessageNewCursorImage::encodeWithEncoder(MDataEncoder* encoder)
{
    ZVP_CODE(writeType(encoder, kZVPVideoNewCursorImage));
    if (!m_bitmap)
        return kNResultFail;
    ZVP_CODE(encodeNested(encoder, 1, [&](MDataEncoder* child) {
        const NIntSize size = m_bitmap->size();
        ZVP_CODE(encodeI32(child, size.width, 0));
        ZVP_CODE(encodeI32(child, size.height, 1));
        ZVP_CODE(child->encodeInt32(m_bitmap->format(), 2));
        // Rows are copied one by one into a tightly packed buffer, because the bitmap may keep
        // padding between them and the reader assumes none. At 32 by 32 pixels and 4 bytes per
        // pixel, row is 128, the buffer has 4096 bytes and row y = 2 starts at byte 256.
        const int64_t row = size.width * m_bitmap->bytesPerPixel();
        std::vector<uint8_t> rows(static_cast<size_t>(row * size.height));
        for (int64_t y = 0; y < size.height; ++y)
            std::copy_n(m_bitmap->rowAddress(y), row, rows.data() + y * row);
        return child->encodeBytes(rows.data(), rows.size(), 3);
    }));
    ZVP_CODE(encoder->encodeInt32(m_hotspotX, 2));
    ZVP_CODE(encoder->encodeInt32(m_hotspotY, 3));
    // Slot 0 is a real slot and is sent; a negative slot means none and is left out, which the
    // decoder turns back into -1.
    if (m_slot >= 0)
        ZVP_CODE(encoder->encodeInt32(m_slot, 4));
    return encoder->encodeDouble(m_scale, 5);
}

// Rebuilds the bitmap from its nested record and stores it only after the checks pass, so a
// rejected image leaves the previous m_bitmap in place. Hotspot, slot and scale are read
// afterwards from the outer message, not from the child.
int32_t ZVPVideoMessageNewCursorImage::decodeWithDecoder(MDataDecoder* decoder)
{
    NSmartPtr<MDataDecoder> child;
    ZVP_CODE(decoder->decodeDecoder(&child, 1, 0));
    int32_t width = 0;
    int32_t height = 0;
    int32_t format = 0;
    NSmartPtr<NData> bytes;
    ZVP_CODE(child->decodeInt32(&width, 0, 0));
    ZVP_CODE(child->decodeInt32(&height, 1, 0));
    ZVP_CODE(child->decodeInt32(&format, 2, 0));
    ZVP_CODE(child->decodeData(&bytes, 3, 0));
    // The image comes from the server: its size, format and byte count are checked before any pixel is read.
    if (width < 1 || width > kMaxSide || height < 1 || height > kMaxSide || format < 0 || format > kMaxFormat)
        return kNResultFail;
    // The products are formed in 64 bits. With 1024 by 1024 pixels and 4 bytes per pixel, row is
    // 4096 and 4194304 bytes are needed. Fewer bytes fail, while surplus bytes are accepted and
    // not used. The format range must be tested before this line, since the format selects the
    // bytes per pixel.
    const int64_t row = int64_t(width) * NBitmapFormatBytesPerPixel(format);
    if (!bytes || bytes->length() < uint64_t(row) * uint64_t(height))
        return kNResultFail;
    NSmartPtr<NBitmapGeneric> bitmap
        = NBitmapGeneric::createWithBytes(format, width, height, row, false, bytes->bytes(), true);
    if (!bitmap || bitmap->size().width != width)
        return kNResultFail;
    m_bitmap = bitmap;
    ZVP_CODE(decoder->decodeInt32(&m_hotspotX, 2, 0));
    ZVP_CODE(decoder->decodeInt32(&m_hotspotY, 3, 0));
    m_slot = -1;
    if (hasField(decoder, 4))
        ZVP_CODE(decoder->decodeInt32(&m_slot, 4, 0));
    m_scale = 0;
    if (hasField(decoder, 5))
        ZVP_CODE(decoder->decodeDouble(&m_scale, 5, 0));
    return kNResultOK;
}

int32_t ZVPVideoMessageUseCachedCursor::encodeWithEncoder(MDataEncoder* encoder)
{
    ZVP_CODE(writeType(encoder, kZVPVideoUseCachedCursor));
    return encoder->encodeInt32(m_slot, 1);
}

int32_t ZVPVideoMessageUseCachedCursor::decodeWithDecoder(MDataDecoder* decoder)
{
    // Set before the read, so a failed decode does not leave a slot from an earlier message.
    m_slot = -1;
    return decoder->decodeInt32(&m_slot, 1, 0);
}

int32_t ZVPVideoMessageCursorVisibility::encodeWithEncoder(MDataEncoder* encoder)
{
    ZVP_CODE(writeType(encoder, kZVPVideoCursorVisibility));
    return encoder->encodeUInt8(m_visible ? 1 : 0, 1);
}

int32_t ZVPVideoMessageCursorVisibility::decodeWithDecoder(MDataDecoder* decoder)
{
    return decodeFlag(decoder, 1, &m_visible);
}

int32_t ZVPVideoMessageBeep::encodeWithEncoder(MDataEncoder* encoder)
{
    return writeType(encoder, kZVPVideoBeep);
}

// A beep has no fields besides its type code, so there is nothing to read and decoding succeeds
// whatever else the message holds.
int32_t ZVPVideoMessageBeep::decodeWithDecoder(MDataDecoder*)
{
    return kNResultOK;
}

int32_t ZVPVideoStateChange::encodeWithEncoder(MDataEncoder* encoder)
{
    ZVP_CODE(writeType(encoder, kZVPVideoStateChange));
    return encoder->encodeUInt8(m_resizeable ? 1 : 0, 1);
}

int32_t ZVPVideoStateChange::decodeWithDecoder(MDataDecoder* decoder)
{
    return decodeFlag(decoder, 1, &m_resizeable);
}

int32_t ZVPVideoSetScreenSize::encodeWithEncoder(MDataEncoder* encoder)
{
    ZVP_CODE(writeType(encoder, kZVPVideoSetScreenSize));
    ZVP_CODE(encoder->encodeLong(m_width, 1));
    return encoder->encodeLong(m_height, 2);
}

int32_t ZVPVideoSetScreenSize::decodeWithDecoder(MDataDecoder* decoder)
{
    ZVP_CODE(decoder->decodeLong(&m_width, 1, 0));
    return decoder->decodeLong(&m_height, 2, 0);
}

// Sends both a mode id and an explicit scale and size. All four values are written and read
// unconditionally.
int32_t ZVPVideoMessageSetDisplayMode::encodeWithEncoder(MDataEncoder* encoder)
{
    ZVP_CODE(writeType(encoder, kZVPVideoSetDisplayMode));
    ZVP_CODE(encoder->encodeUInt32(m_displayId, 1));
    ZVP_CODE(encoder->encodeUInt32(m_modeId, 2));
    ZVP_CODE(encoder->encodeDouble(m_scale, 3));
    return ZVPScheme::encodeSize(encoder, m_size, 4);
}

int32_t ZVPVideoMessageSetDisplayMode::decodeWithDecoder(MDataDecoder* decoder)
{
    ZVP_CODE(decoder->decodeUInt32(&m_displayId, 1, 0));
    ZVP_CODE(decoder->decodeUInt32(&m_modeId, 2, 0));
    ZVP_CODE(decoder->decodeDouble(&m_scale, 3, 0));
    return ZVPScheme::decodeSize(decoder, 4, &m_size);
}

// Maps a received type code to a new message holding its default values, ready for
// decodeWithDecoder. Codes without a class, such as 5, 10 or 22, give null, so the caller must
// test the result. A new message type needs a case here as well as its enum value, or it cannot be
// received through this function.
NSmartPtr<NObject> ZVPVideoMessageForType(uint8_t type)
{
    switch (type) {
    case kZVPVideoClientHello: return nMake<ZVPVideoMessageClientHello>();
    case kZVPVideoServerInfo: return nMake<ZVPVideoMessageServerInfo>();
    case kZVPVideoClientInfo: return nMake<ZVPVideoMessageClientInfo>();
    case kZVPVideoDisplayInfo: return nMake<ZVPVideoMessageDisplayInfo>();
    case kZVPVideoStartVideo: return nMake<ZVPVideoMessageStartVideo>();
    case kZVPVideoMediaType: return nMake<ZVPVideoMessageMediaType>();
    case kZVPVideoFrameData: return nMake<ZVPVideoMessageFrameData>();
    case kZVPVideoFrameAck: return nMake<ZVPVideoMessageFrameAck>();
    case kZVPVideoError: return nMake<ZVPVideoMessageError>();
    case kZVPVideoWindowList: return nMake<ZVPVideoMessageWindowList>();
    case kZVPVideoLockScreen: return nMake<ZVPVideoLockScreen>();
    case kZVPVideoLockScreenStatus: return nMake<ZVPVideoLockScreenStatus>();
    case kZVPVideoFrameMarker: return nMake<ZVPVideoMessageFrameMarker>();
    case kZVPVideoCursorLocation: return nMake<ZVPVideoMessageCursorLocation>();
    case kZVPVideoNewCursorImage: return nMake<ZVPVideoMessageNewCursorImage>();
    case kZVPVideoUseCachedCursor: return nMake<ZVPVideoMessageUseCachedCursor>();
    case kZVPVideoCursorVisibility: return nMake<ZVPVideoMessageCursorVisibility>();
    case kZVPVideoBeep: return nMake<ZVPVideoMessageBeep>();
    case kZVPVideoStateChange: return nMake<ZVPVideoStateChange>();
    case kZVPVideoSetScreenSize: return nMake<ZVPVideoSetScreenSize>();
    case kZVPVideoSetDisplayMode: return nMake<ZVPVideoMessageSetDisplayMode>();
    default: return nullptr;
    }
}
