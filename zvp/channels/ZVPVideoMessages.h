// The messages of the VIDEO channel: the client's hello, capabilities, stream requests, acknowledgements
// and screen requests; the server's information, displays, media types, frames, cursor updates and
// screen state. Every message codes itself by the channel message scheme (field 0 the type code).
#pragma once

#include <cstdint>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NGeometry.h"
#include "CvShared/io/NBinaryCoder.h"
#include "CvShared/text/NString.h"
#include "media/NMediaSample.h"
#include "media/NMediaType.h"
#include "ngl/imaging/NBitmap.h"

// These numbers are sent as field 0 and must stay fixed for both sides to understand each other.
// The sequence has gaps at 5, 10 and 22 to 29, for which ZVPVideoMessageForType returns null. The
// underlying type limits codes to 0 to 255.
enum ZVPVideoMessageType : uint8_t {
    kZVPVideoClientHello = 0,
    kZVPVideoServerInfo = 1,
    kZVPVideoClientInfo = 2,
    kZVPVideoDisplayInfo = 3,
    kZVPVideoStartVideo = 4,
    kZVPVideoMediaType = 6,
    kZVPVideoFrameData = 7,
    kZVPVideoFrameAck = 8,
    kZVPVideoError = 9,
    kZVPVideoWindowList = 11,
    kZVPVideoLockScreen = 12,
    kZVPVideoLockScreenStatus = 13,
    kZVPVideoFrameMarker = 14,
    kZVPVideoCursorLocation = 15,
    kZVPVideoNewCursorImage = 16,
    kZVPVideoUseCachedCursor = 17,
    kZVPVideoCursorVisibility = 18,
    kZVPVideoBeep = 19,
    kZVPVideoStateChange = 20,
    kZVPVideoSetScreenSize = 21,
    kZVPVideoSetDisplayMode = 30,
};

// Codec identifiers of the codec lists.
enum ZVPVideoCodec : int64_t {
    // The values are explicit because they travel as plain numbers in the codec lists; reordering
    // the names must not change them.
    kZVPCodecRLE = 0,
    kZVPCodecNVS = 1,
    kZVPCodecH264 = 2,
    kZVPCodecProgressive = 3,
    kZVPCodecIntercodec = 4,
    kZVPCodecHEVC = 5,
};

// What the client can decode of one codec; a maximum width of 0 means no decoder.
struct ZVPDecoderCapability {
    // Profile and level are unsigned here but are sent as signed 32-bit fields with the same bits.
    // The sizes are 64-bit in memory and are also cut to 32 bits when sent.
    uint32_t profile = 0;
    uint32_t level = 0;
    int64_t maxWidth = 0;
    int64_t maxHeight = 0;
    // Travels apart from the four values above, in a later optional field, so it can stay 0 while
    // the rest of the capability is filled in.
    int64_t maxMacroblocks = 0;
    // Compares all five members, so two capabilities that differ only in maxMacroblocks are
    // unequal.
    bool operator==(const ZVPDecoderCapability&) const = default;
};

// The scheme's common base of the small messages.
class ZVPVideoMessage : public NObject, public MDataCoding {
    N_CLASS_NAME(ZVPVideoMessage)
public:
    N_QUERY_INTERFACE(NObject, MDataCoding)
};

// The coding pair every message class declares.
#define ZVP_VIDEO_CODING                                                                                               \
    int32_t encodeWithEncoder(MDataEncoder* encoder) override;                                                         \
    int32_t decodeWithDecoder(MDataDecoder* decoder) override;

// Messages that derive from NObject directly.
class ZVPVideoCoded : public NObject, public MDataCoding {
    N_CLASS_NAME(ZVPVideoCoded)
public:
    N_QUERY_INTERFACE(NObject, MDataCoding)
};

class ZVPVideoMessageClientHello final : public ZVPVideoCoded {
    N_CLASS_NAME(ZVPVideoMessageClientHello)
public:
    N_QUERY_INTERFACE(ZVPVideoCoded)
    ZVP_VIDEO_CODING
    static constexpr int64_t kVersion = 3;
    // A new hello announces version 3 without further setup. Decoding overwrites this with the
    // sender's version, and it does not compare the two.
    int64_t m_version = kVersion;
};

class ZVPVideoMessageServerInfo final : public ZVPVideoMessage {
    N_CLASS_NAME(ZVPVideoMessageServerInfo)
public:
    N_QUERY_INTERFACE(ZVPVideoMessage)
    ZVP_VIDEO_CODING
    int64_t m_version = 0;
    // The three lists go out in declaration order as fields 2, 3 and 4. They share one type, so
    // only the field number tells the reader which is which.
    std::vector<int64_t> m_codecs;
    std::vector<int64_t> m_extraCodes;
    std::vector<int64_t> m_thirdCodes;
};

// The two capabilities are not treated alike when read: the first four H.264 values are read
// without a presence test, while the HEVC values and both macroblock limits are optional and keep
// their defaults when absent.
class ZVPVideoMessageClientInfo final : public ZVPVideoMessage {
    N_CLASS_NAME(ZVPVideoMessageClientInfo)
public:
    N_QUERY_INTERFACE(ZVPVideoMessage)
    ZVP_VIDEO_CODING
    static constexpr int64_t kCursorSlots = 32;
    std::vector<int64_t> m_codecs;
    ZVPDecoderCapability m_h264;
    ZVPDecoderCapability m_hevc;
    // Holds the kZVPVideoOption values below. An option is switched on by being in the list, so
    // the list can be empty.
    std::vector<int64_t> m_options;
    // Preset to 32 and sent as field 7, so a client that leaves it alone offers that many slots.
    int64_t m_cursorSlots = kCursorSlots;
};

// Options of ClientInfo.
inline constexpr int64_t kZVPVideoOptionNoH264HWEnc = 2;
// These are list entries, not bits: 2, 3 and 4 are added to m_options as separate numbers and must
// not be combined with OR.
inline constexpr int64_t kZVPVideoOptionNoHEVCHWEnc = 3;
inline constexpr int64_t kZVPVideoOptionAdditionalDisplay = 4;

class ZVPVideoMessageDisplayInfo final : public ZVPVideoCoded {
    N_CLASS_NAME(ZVPVideoMessageDisplayInfo)
public:
    N_QUERY_INTERFACE(ZVPVideoCoded)
    ZVP_VIDEO_CODING
    uint32_t m_mainDisplayId = 0;
    NIntRect m_physicalRect;
    NIntRect m_logicalRect;
    // ZVDisplayInfo records in the order written.
    NSmartPtr<NMutableArray> m_displays;
    // Optional on the wire; a decoded message without it holds false.
    bool m_serverFlag = false;
};

class ZVPVideoMessageStartVideo final : public ZVPVideoCoded {
    N_CLASS_NAME(ZVPVideoMessageStartVideo)
public:
    N_QUERY_INTERFACE(ZVPVideoCoded)
    ZVP_VIDEO_CODING
    uint32_t m_displayId = 0;
    NIntRect m_logicalRect;
    NIntSize m_physicalSize;
    // -1 stands for no quality given. The encoder still writes it as a number, and the decoder
    // restores it when the field is missing.
    int64_t m_quality = -1;
    std::vector<int64_t> m_codecs;
    // When a received message lacks any one of the block's four fields, this keeps its defaults,
    // and a maximum width of 0 then reads as no decoder. The same holds for m_hevc.
    ZVPDecoderCapability m_h264;
    ZVPDecoderCapability m_hevc;
};

class ZVPVideoMessageMediaType final : public ZVPVideoCoded {
    N_CLASS_NAME(ZVPVideoMessageMediaType)
public:
    N_QUERY_INTERFACE(ZVPVideoCoded)
    ZVP_VIDEO_CODING
    int64_t m_number = 0;
    // Replaced by a newly decoded object on each successful decode, so a pointer taken earlier
    // does not see the new type.
    NSmartPtr<NMediaType> m_type;
};

class ZVPVideoMessageFrameData final : public ZVPVideoCoded {
    N_CLASS_NAME(ZVPVideoMessageFrameData)
public:
    N_QUERY_INTERFACE(ZVPVideoCoded)
    ZVP_VIDEO_CODING
    uint32_t m_number = 0;
    NSmartPtr<NMutableMediaSample> m_sample;
    bool m_ackRequested = false;
    // The statistics block (fields 5 to 12), written only with the flag.
    bool m_hasStatistics = false;
    // This and the members below reach the other side only if m_hasStatistics is set. Filling them
    // without the flag sends nothing.
    int64_t m_captureDelay = 0;
    int64_t m_encodingDelay = 0;
    // Must be set together with m_quality, or the value is not sent. After decoding, test it
    // before using m_quality, which keeps its old value when the field is absent.
    bool m_hasQuality = false;
    double m_quality = 0;
    // Null means no name, and the field is then left out. m_videoInputName follows the same rule.
    NSmartPtr<NString> m_encoderName;
    int64_t m_encoderFrameDelay = 0;
    NSmartPtr<NString> m_videoInputName;
    // Works for m_rate as m_hasQuality does for m_quality, so a rate of 0 can be told from no
    // rate.
    bool m_hasRate = false;
    int64_t m_rate = 0;
    int64_t m_extra = 0;
};

// The sample time starts at -1.0 while the other two times start at 0, so an acknowledgement whose
// sample time was not filled in differs from one for a sample at time 0.
class ZVPVideoMessageFrameAck final : public ZVPVideoCoded {
    N_CLASS_NAME(ZVPVideoMessageFrameAck)
public:
    N_QUERY_INTERFACE(ZVPVideoCoded)
    ZVP_VIDEO_CODING
    double m_sampleTime = -1.0;
    double m_receiptTime = 0;
    double m_processingTime = 0;
};

class ZVPVideoMessageError final : public ZVPVideoCoded {
    N_CLASS_NAME(ZVPVideoMessageError)
public:
    N_QUERY_INTERFACE(ZVPVideoCoded)
    ZVP_VIDEO_CODING
    uint32_t m_code = 0;
    NSmartPtr<NString> m_text;
};

// The content is set only on the sending side. After a successful decode m_windows is still what
// it was before, null in a new message.
class ZVPVideoMessageWindowList final : public ZVPVideoCoded {
    N_CLASS_NAME(ZVPVideoMessageWindowList)
public:
    N_QUERY_INTERFACE(ZVPVideoCoded)
    ZVP_VIDEO_CODING
    NSmartPtr<NObject> m_windows;
};

class ZVPVideoLockScreen final : public ZVPVideoMessage {
    N_CLASS_NAME(ZVPVideoLockScreen)
public:
    N_QUERY_INTERFACE(ZVPVideoMessage)
    ZVP_VIDEO_CODING
    bool m_lock = false;
    NSmartPtr<NString> m_text;
};

class ZVPVideoLockScreenStatus final : public ZVPVideoMessage {
    N_CLASS_NAME(ZVPVideoLockScreenStatus)
public:
    N_QUERY_INTERFACE(ZVPVideoMessage)
    ZVP_VIDEO_CODING
    uint8_t m_locked = 0;
    bool m_available = false;
};

class ZVPVideoMessageFrameMarker final : public ZVPVideoCoded {
    N_CLASS_NAME(ZVPVideoMessageFrameMarker)
public:
    N_QUERY_INTERFACE(ZVPVideoCoded)
    ZVP_VIDEO_CODING
    bool m_marker = false;
};

class ZVPVideoMessageCursorLocation final : public ZVPVideoMessage {
    N_CLASS_NAME(ZVPVideoMessageCursorLocation)
public:
    N_QUERY_INTERFACE(ZVPVideoMessage)
    ZVP_VIDEO_CODING
    double m_x = 0;
    double m_y = 0;
};

class ZVPVideoMessageNewCursorImage final : public ZVPVideoMessage {
    N_CLASS_NAME(ZVPVideoMessageNewCursorImage)
public:
    N_QUERY_INTERFACE(ZVPVideoMessage)
    ZVP_VIDEO_CODING
    // The sides the reader takes, and the pixel formats (the four of the framebuffer).
    static constexpr int32_t kMaxSide = 1024;
    // The highest format accepted, inclusive, so 0 to 3 pass and 4 is refused. kMaxSide is
    // inclusive as well: a side of 1024 passes and 1025 fails. Both limits are applied by the
    // decoder; the encoder does not check them.
    static constexpr int32_t kMaxFormat = 3;
    // Must be set before encoding, which fails on null. After a successful decode it holds a
    // bitmap.
    NSmartPtr<NBitmap> m_bitmap;
    int32_t m_hotspotX = 0;
    int32_t m_hotspotY = 0;
    // -1 means the image belongs to no slot. A value of 0 or more is sent, and UseCachedCursor
    // names a slot by the same kind of number.
    int32_t m_slot = -1;
    // 0 after decoding can mean that the sender gave no scale, so test for it before dividing by
    // it.
    double m_scale = 0;
};

// Names a slot instead of carrying pixels, so it is only useful after an image for that slot has
// arrived. -1 is the value before decoding.
class ZVPVideoMessageUseCachedCursor final : public ZVPVideoMessage {
    N_CLASS_NAME(ZVPVideoMessageUseCachedCursor)
public:
    N_QUERY_INTERFACE(ZVPVideoMessage)
    ZVP_VIDEO_CODING
    int32_t m_slot = -1;
};

class ZVPVideoMessageCursorVisibility final : public ZVPVideoMessage {
    N_CLASS_NAME(ZVPVideoMessageCursorVisibility)
public:
    N_QUERY_INTERFACE(ZVPVideoMessage)
    ZVP_VIDEO_CODING
    bool m_visible = false;
};

class ZVPVideoMessageBeep final : public ZVPVideoMessage {
    N_CLASS_NAME(ZVPVideoMessageBeep)
public:
    N_QUERY_INTERFACE(ZVPVideoMessage)
    ZVP_VIDEO_CODING
};

class ZVPVideoStateChange final : public ZVPVideoMessage {
    N_CLASS_NAME(ZVPVideoStateChange)
public:
    N_QUERY_INTERFACE(ZVPVideoMessage)
    ZVP_VIDEO_CODING
    bool m_resizeable = false;
};

class ZVPVideoSetScreenSize final : public ZVPVideoMessage {
    N_CLASS_NAME(ZVPVideoSetScreenSize)
public:
    N_QUERY_INTERFACE(ZVPVideoMessage)
    ZVP_VIDEO_CODING
    int64_t m_width = 0;
    // Width and height are sent as 64-bit values, and decoding puts no limit on them, so whoever
    // uses them must check the range.
    int64_t m_height = 0;
};

class ZVPVideoMessageSetDisplayMode final : public ZVPVideoCoded {
    N_CLASS_NAME(ZVPVideoMessageSetDisplayMode)
public:
    N_QUERY_INTERFACE(ZVPVideoCoded)
    ZVP_VIDEO_CODING
    uint32_t m_displayId = 0;
    // Corresponds to the mode id that DisplayInfo sends for each mode of a display.
    uint32_t m_modeId = 0;
    double m_scale = 0;
    NIntSize m_size;
};

#undef ZVP_VIDEO_CODING

// A new empty message of the type code (every class of the table), or none.
NSmartPtr<NObject> ZVPVideoMessageForType(uint8_t type);
