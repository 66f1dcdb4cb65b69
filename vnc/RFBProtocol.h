// The numbers of the RFB protocol that the VNC client speaks: versions, security types, message
// and encoding numbers, the result codes of the VNC connection, the pixel formats the client asks
// for, and the small conversions of the handshake (the VNC password response, cut text).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Result codes of the VNC connection that the foundation's table does not carry.
inline constexpr int32_t kRFBResultInvalidServerData = -1001;
inline constexpr int32_t kRFBResultDecoderError = -1002;
inline constexpr int32_t kRFBResultVersionInvalid = -2000;
inline constexpr int32_t kRFBResultVersionUnsupported = -2001;
inline constexpr int32_t kRFBResultConnectionRefused = -2003;
inline constexpr int32_t kRFBResultClosedByServer = -2006;
inline constexpr int32_t kRFBResultAuthFailed = -2050;
inline constexpr int32_t kRFBResultTooManyConnections = -2051;
inline constexpr int32_t kRFBResultWrongSecurityType = -2052;

// Protocol versions as minor numbers of major version 3.
inline constexpr int32_t kRFBVersion33 = 3;
inline constexpr int32_t kRFBVersion37 = 7;
inline constexpr int32_t kRFBVersion38 = 8;

inline constexpr uint8_t kRFBSecurityInvalid = 0;
inline constexpr uint8_t kRFBSecurityNone = 1;
inline constexpr uint8_t kRFBSecurityVNCAuth = 2;
inline constexpr uint8_t kRFBSecurityVeNCrypt = 19;
inline constexpr uint8_t kRFBSecurityDH = 30;
inline constexpr uint8_t kRFBSecurityMSLogon2 = 113;
// VeNCrypt subtypes.
inline constexpr int32_t kRFBVeNCryptPlain = 256;
inline constexpr int32_t kRFBVeNCryptTLSNone = 257;
inline constexpr int32_t kRFBVeNCryptTLSVnc = 258;
inline constexpr int32_t kRFBVeNCryptTLSPlain = 259;
inline constexpr int32_t kRFBVeNCryptX509None = 260;
inline constexpr int32_t kRFBVeNCryptX509Vnc = 261;
inline constexpr int32_t kRFBVeNCryptX509Plain = 262;

// Limits on what a server may announce, checked before anything is allocated.
inline constexpr uint32_t kRFBMaxNameLength = 1 << 20;
inline constexpr uint32_t kRFBMaxCutTextLength = 1 << 20;
inline constexpr uint32_t kRFBMaxReasonLength = 1 << 16;
inline constexpr int32_t kRFBMaxDimension = 16384;
// Cursor shapes beyond this side are skipped rather than kept.
inline constexpr int32_t kRFBMaxCursorSide = 1024;

// Encodings and pseudo-encodings.
inline constexpr int32_t kRFBEncodingRaw = 0;
inline constexpr int32_t kRFBEncodingCopyRect = 1;
inline constexpr int32_t kRFBEncodingRRE = 2;
inline constexpr int32_t kRFBEncodingCoRRE = 4;
inline constexpr int32_t kRFBEncodingHextile = 5;
inline constexpr int32_t kRFBEncodingZlib = 6;
inline constexpr int32_t kRFBEncodingTight = 7;
inline constexpr int32_t kRFBEncodingZlibHex = 8;
inline constexpr int32_t kRFBEncodingZRLE = 16;
inline constexpr int32_t kRFBEncodingJPEGQuality0 = -32; // -32 .. -23 for quality 0 .. 9
inline constexpr int32_t kRFBEncodingDesktopSize = -223;
inline constexpr int32_t kRFBEncodingLastRect = -224;
inline constexpr int32_t kRFBEncodingCursor = -239;
inline constexpr int32_t kRFBEncodingXCursor = -240;
inline constexpr int32_t kRFBEncodingCompressLevel0 = -256; // -256 .. -247 for level 0 .. 9
inline constexpr int32_t kRFBEncodingExtendedDesktopSize = -308;
inline constexpr int32_t kRFBEncodingFence = -312;
inline constexpr int32_t kRFBEncodingExtendedClipboard = int32_t(0xC0A1E5CE);

// The order of the stored computer's default preferred encodings.
const std::vector<int32_t>& RFBDefaultEncodings();
// "raw", "copyrect", ..., "tight"; the pseudo-encodings "desktopsize", "extdesktopsize", "lastrect",
// "cursor", "xcursor"; null for any other number.
const char* RFBEncodingShortName(int32_t encoding);
// The number of a short name of a real encoding, or -1.
int32_t RFBEncodingForShortName(std::string_view name);

// What the client asks the server to send: true colour, little-endian.
struct RFBPixelFormat {
    uint8_t bitsPerPixel = 32;
    uint8_t depth = 24;
    bool bigEndian = false;
    bool trueColour = true;
    uint16_t redMax = 255;
    uint16_t greenMax = 255;
    uint16_t blueMax = 255;
    uint8_t redShift = 16;
    uint8_t greenShift = 8;
    uint8_t blueShift = 0;

    // 32: depth 24 in the framebuffer's BGRA32 layout (bytes blue, green, red: most servers' own, and the texture
    // layout a software OpenGL driver copies without converting); 16: RGB565; 8: 3-3-2 with red at bit 0.
    static RFBPixelFormat forBitsPerPixel(int32_t bitsPerPixel);
    // The 16 bytes of the wire form.
    void encode(uint8_t out[16]) const;
    static RFBPixelFormat decode(const uint8_t in[16]);
    int32_t bytesPerPixel() const { return bitsPerPixel / 8; }
    bool operator==(const RFBPixelFormat&) const = default;
};

// The version the client answers to a server's 12-byte version text, at most maxVersion; negative
// for text that is no version (-2000) or an older one (-2001).
int32_t RFBNegotiateVersion(const uint8_t text[12], int32_t maxVersion);
// "RFB 003.00N\n".
std::string RFBVersionText(int32_t version);

// The response to a VNC authentication challenge: DES of the 16 bytes with the password's first
// eight bytes (zero-padded) as the key.
void RFBVNCAuthResponse(std::string_view password, const uint8_t challenge[16], uint8_t response[16]);

// Cut text travels as ISO 8859-1: characters outside it become "?".
std::string RFBLatin1FromUTF8(std::string_view text);
std::string RFBUTF8FromLatin1(std::string_view text);
// Text that is valid UTF-8 as it is, anything else read as ISO 8859-1 (desktop names come in either).
std::string RFBUTF8FromServerText(std::string_view text);
