// The messages of the INPUT channel: the local user's pointer, keys, wheel, text, shortcuts and pen
// tablet to the server, the server's capabilities and errors back. Every message codes itself by the
// channel message scheme (field 0 the type code).
#pragma once

#include <cstdint>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/io/NBinaryCoder.h"
#include "CvShared/platform/NTabletEvents.h"
#include "CvShared/text/NString.h"

enum ZVPInputMessageType : uint8_t {
    kZVPInputClientCaps = 0,
    kZVPInputServerCaps = 1,
    kZVPInputMouse = 2,
    kZVPInputKeyboard = 3,
    kZVPInputUnicode = 4,
    kZVPInputWheel = 5,
    kZVPInputSetDisplay = 7,
    kZVPInputError = 8,
    kZVPInputShortcut = 9,
    kZVPInputTabletPoint = 12,
    kZVPInputTabletProximity = 13,
    // A capability code of the server's type list without a message of its own.
    kZVPInputCapability14 = 14,
};

class ZVPInputMessage : public NObject, public MDataCoding {
    N_CLASS_NAME(ZVPInputMessage)
public:
    N_QUERY_INTERFACE(NObject, MDataCoding)
};

class ZVPInputMessageClientCaps final : public ZVPInputMessage {
    N_CLASS_NAME(ZVPInputMessageClientCaps)
public:
    N_QUERY_INTERFACE(ZVPInputMessage)
    int32_t encodeWithEncoder(MDataEncoder* encoder) override;
    int32_t decodeWithDecoder(MDataDecoder* decoder) override;
};

class ZVPInputMessageServerCaps final : public ZVPInputMessage {
    N_CLASS_NAME(ZVPInputMessageServerCaps)
public:
    N_QUERY_INTERFACE(ZVPInputMessage)
    int32_t encodeWithEncoder(MDataEncoder* encoder) override;
    int32_t decodeWithDecoder(MDataDecoder* decoder) override;
    bool acceptsType(int64_t type) const;

    bool m_flag1 = false;
    // The shortcuts that the server performs itself (NString).
    NSmartPtr<NArray> m_shortcuts;
    // The INPUT types that the server accepts.
    std::vector<int64_t> m_types;
    bool m_flag4 = true;
};

class ZVPInputMessageMouse final : public ZVPInputMessage {
    N_CLASS_NAME(ZVPInputMessageMouse)
public:
    N_QUERY_INTERFACE(ZVPInputMessage)
    int32_t encodeWithEncoder(MDataEncoder* encoder) override;
    int32_t decodeWithDecoder(MDataDecoder* decoder) override;

    double m_time = 0;
    double m_x = 0;
    double m_y = 0;
    uint32_t m_buttons = 0;
    bool m_flag = false;
    double m_dx = 0;
    double m_dy = 0;
};

class ZVPInputMessageKeyboard final : public ZVPInputMessage {
    N_CLASS_NAME(ZVPInputMessageKeyboard)
public:
    N_QUERY_INTERFACE(ZVPInputMessage)
    int32_t encodeWithEncoder(MDataEncoder* encoder) override;
    int32_t decodeWithDecoder(MDataDecoder* decoder) override;

    double m_time = 0;
    int32_t m_keysym = 0;
    // Never sent by the client.
    NSmartPtr<NString> m_characters;
    bool m_down = false;
};

class ZVPInputMessageUnicode final : public ZVPInputMessage {
    N_CLASS_NAME(ZVPInputMessageUnicode)
public:
    N_QUERY_INTERFACE(ZVPInputMessage)
    int32_t encodeWithEncoder(MDataEncoder* encoder) override;
    int32_t decodeWithDecoder(MDataDecoder* decoder) override;

    double m_time = 0;
    NSmartPtr<NString> m_text;
};

class ZVPInputMessageWheel final : public ZVPInputMessage {
    N_CLASS_NAME(ZVPInputMessageWheel)
public:
    N_QUERY_INTERFACE(ZVPInputMessage)
    int32_t encodeWithEncoder(MDataEncoder* encoder) override;
    int32_t decodeWithDecoder(MDataDecoder* decoder) override;

    double m_time = 0;
    double m_dx = 0;
    double m_dy = 0;
    double m_x = 0;
    double m_y = 0;
    uint8_t m_flags = 0;
};

class ZVPInputMessageSetDisplay final : public ZVPInputMessage {
    N_CLASS_NAME(ZVPInputMessageSetDisplay)
public:
    N_QUERY_INTERFACE(ZVPInputMessage)
    int32_t encodeWithEncoder(MDataEncoder* encoder) override;
    int32_t decodeWithDecoder(MDataDecoder* decoder) override;

    uint32_t m_display = 0;
};

// Not a ZVPInputMessage: it answers the coding interface itself.
class ZVPInputMessageError final : public NObject, public MDataCoding {
    N_CLASS_NAME(ZVPInputMessageError)
public:
    N_QUERY_INTERFACE(NObject, MDataCoding)
    int32_t encodeWithEncoder(MDataEncoder* encoder) override;
    int32_t decodeWithDecoder(MDataDecoder* decoder) override;

    uint32_t m_code = 0;
    NSmartPtr<NString> m_text;
};

class ZVPInputMessageShortcut final : public ZVPInputMessage {
    N_CLASS_NAME(ZVPInputMessageShortcut)
public:
    N_QUERY_INTERFACE(ZVPInputMessage)
    int32_t encodeWithEncoder(MDataEncoder* encoder) override;
    int32_t decodeWithDecoder(MDataDecoder* decoder) override;

    NSmartPtr<NString> m_name;
};

class ZVPInputMessageTabletPoint final : public ZVPInputMessage {
    N_CLASS_NAME(ZVPInputMessageTabletPoint)
public:
    N_QUERY_INTERFACE(ZVPInputMessage)
    int32_t encodeWithEncoder(MDataEncoder* encoder) override;
    int32_t decodeWithDecoder(MDataDecoder* decoder) override;

    NTabletPointEvent m_event;
};

class ZVPInputMessageTabletProximity final : public ZVPInputMessage {
    N_CLASS_NAME(ZVPInputMessageTabletProximity)
public:
    N_QUERY_INTERFACE(ZVPInputMessage)
    int32_t encodeWithEncoder(MDataEncoder* encoder) override;
    int32_t decodeWithDecoder(MDataDecoder* decoder) override;

    NTabletProximityEvent m_event;
};

// A new message of the type's class (members at their defaults); null for a type without one.
NSmartPtr<NObject> ZVPInputMessageForType(uint8_t type);
