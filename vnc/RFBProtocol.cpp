#include "vnc/RFBProtocol.h"

#include <cstdio>
#include <cstring>

#include "CvShared/io/NDES.h"

namespace {

struct EncodingName {
    int32_t number;
    const char* name;
};

constexpr EncodingName kEncodingNames[] = {
    { kRFBEncodingRaw, "raw" },
    { kRFBEncodingCopyRect, "copyrect" },
    { kRFBEncodingRRE, "rre" },
    { kRFBEncodingCoRRE, "corre" },
    { kRFBEncodingHextile, "hextile" },
    { kRFBEncodingZlib, "zlib" },
    { kRFBEncodingZlibHex, "zlibhex" },
    { kRFBEncodingZRLE, "zrle" },
    { kRFBEncodingTight, "tight" },
};

constexpr EncodingName kPseudoEncodingNames[] = {
    { kRFBEncodingDesktopSize, "desktopsize" },
    { kRFBEncodingExtendedDesktopSize, "extdesktopsize" },
    { kRFBEncodingLastRect, "lastrect" },
    { kRFBEncodingCursor, "cursor" },
    { kRFBEncodingXCursor, "xcursor" },
};

bool isDigits(const uint8_t* text, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
    }
    return true;
}

int32_t number(const uint8_t* text, size_t count)
{
    int32_t value = 0;
    for (size_t i = 0; i < count; ++i)
        value = value * 10 + (text[i] - '0');
    return value;
}

} // namespace

const std::vector<int32_t>& RFBDefaultEncodings()
{
    static const std::vector<int32_t> encodings = { kRFBEncodingZlib, kRFBEncodingZRLE, kRFBEncodingZlibHex,
        kRFBEncodingTight, kRFBEncodingHextile, kRFBEncodingCoRRE, kRFBEncodingRRE };
    return encodings;
}

const char* RFBEncodingShortName(int32_t encoding)
{
    for (const EncodingName& entry : kEncodingNames) {
        if (entry.number == encoding)
            return entry.name;
    }
    for (const EncodingName& entry : kPseudoEncodingNames) {
        if (entry.number == encoding)
            return entry.name;
    }
    return nullptr;
}

int32_t RFBEncodingForShortName(std::string_view name)
{
    for (const EncodingName& entry : kEncodingNames) {
        if (name == entry.name)
            return entry.number;
    }
    return -1;
}

RFBPixelFormat RFBPixelFormat::forBitsPerPixel(int32_t bitsPerPixel)
{
    RFBPixelFormat format;
    if (bitsPerPixel == 16) {
        format.bitsPerPixel = 16;
        format.depth = 16;
        format.redMax = 31;
        format.greenMax = 63;
        format.blueMax = 31;
        format.redShift = 11;
        format.greenShift = 5;
        format.blueShift = 0;
    } else if (bitsPerPixel == 8) {
        format.bitsPerPixel = 8;
        format.depth = 8;
        format.redMax = 7;
        format.greenMax = 7;
        format.blueMax = 3;
        format.redShift = 0;
        format.greenShift = 3;
        format.blueShift = 6;
    }
    return format;
}

void RFBPixelFormat::encode(uint8_t out[16]) const
{
    out[0] = bitsPerPixel;
    out[1] = depth;
    out[2] = bigEndian ? 1 : 0;
    out[3] = trueColour ? 1 : 0;
    out[4] = uint8_t(redMax >> 8);
    out[5] = uint8_t(redMax);
    out[6] = uint8_t(greenMax >> 8);
    out[7] = uint8_t(greenMax);
    out[8] = uint8_t(blueMax >> 8);
    out[9] = uint8_t(blueMax);
    out[10] = redShift;
    out[11] = greenShift;
    out[12] = blueShift;
    out[13] = out[14] = out[15] = 0;
}

RFBPixelFormat RFBPixelFormat::decode(const uint8_t in[16])
{
    RFBPixelFormat format;
    format.bitsPerPixel = in[0];
    format.depth = in[1];
    format.bigEndian = in[2] != 0;
    format.trueColour = in[3] != 0;
    format.redMax = uint16_t(in[4] << 8 | in[5]);
    format.greenMax = uint16_t(in[6] << 8 | in[7]);
    format.blueMax = uint16_t(in[8] << 8 | in[9]);
    format.redShift = in[10];
    format.greenShift = in[11];
    format.blueShift = in[12];
    return format;
}

int32_t RFBNegotiateVersion(const uint8_t text[12], int32_t maxVersion)
{
    if (std::memcmp(text, "RFB ", 4) != 0 || text[7] != '.' || text[11] != '\n' || !isDigits(text + 4, 3)
        || !isDigits(text + 8, 3))
        return kRFBResultVersionInvalid;
    int32_t major = number(text + 4, 3);
    int32_t minor = number(text + 8, 3);
    int32_t version;
    if (major > 3 || (major == 3 && minor >= 8))
        version = kRFBVersion38; // 3.889 (Apple) and later versions speak 3.8 to us
    else if (major == 3 && minor == 7)
        version = kRFBVersion37;
    else if (major == 3 && minor >= 3)
        version = kRFBVersion33; // 3.4 and 3.6 are 3.3 with another name
    else
        return kRFBResultVersionUnsupported;
    return version < maxVersion ? version : maxVersion;
}

std::string RFBVersionText(int32_t version)
{
    char text[13];
    std::snprintf(text, sizeof text, "RFB 003.%03d\n", int(version));
    return std::string(text, 12);
}

void RFBVNCAuthResponse(std::string_view password, const uint8_t challenge[16], uint8_t response[16])
{
    uint8_t key[8] = {};
    std::memcpy(key, password.data(), password.size() < 8 ? password.size() : 8);
    // The key bytes go in as they are: NDES reads each byte's bits in VNC's reversed order.
    NDESContext context;
    NDESSetKey(&context, key, kNDESEncrypt);
    NDESCryptBlock(&context, challenge, response);
    NDESCryptBlock(&context, challenge + 8, response + 8);
    std::memset(key, 0, sizeof key);
    std::memset(&context, 0, sizeof context);
}

std::string RFBLatin1FromUTF8(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        auto byte = uint8_t(text[i]);
        uint32_t code;
        size_t length;
        if (byte < 0x80) {
            code = byte;
            length = 1;
        } else if ((byte & 0xE0) == 0xC0) {
            code = byte & 0x1F;
            length = 2;
        } else if ((byte & 0xF0) == 0xE0) {
            code = byte & 0x0F;
            length = 3;
        } else if ((byte & 0xF8) == 0xF0) {
            code = byte & 0x07;
            length = 4;
        } else {
            out += '?';
            ++i;
            continue;
        }
        bool valid = i + length <= text.size();
        for (size_t k = 1; valid && k < length; ++k) {
            auto next = uint8_t(text[i + k]);
            if ((next & 0xC0) != 0x80)
                valid = false;
            else
                code = code << 6 | (next & 0x3F);
        }
        if (!valid) {
            out += '?';
            ++i;
            continue;
        }
        out += code <= 0xFF ? char(code) : '?';
        i += length;
    }
    return out;
}

std::string RFBUTF8FromLatin1(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        auto byte = uint8_t(c);
        if (byte < 0x80) {
            out += c;
        } else {
            out += char(0xC0 | byte >> 6);
            out += char(0x80 | (byte & 0x3F));
        }
    }
    return out;
}

std::string RFBUTF8FromServerText(std::string_view text)
{
    size_t i = 0;
    while (i < text.size()) {
        auto byte = uint8_t(text[i]);
        size_t length = byte < 0x80 ? 1
            : (byte & 0xE0) == 0xC0 ? 2
            : (byte & 0xF0) == 0xE0 ? 3
            : (byte & 0xF8) == 0xF0 ? 4
                                    : 0;
        if (length == 0 || i + length > text.size())
            return RFBUTF8FromLatin1(text);
        for (size_t k = 1; k < length; ++k) {
            if ((uint8_t(text[i + k]) & 0xC0) != 0x80)
                return RFBUTF8FromLatin1(text);
        }
        i += length;
    }
    return std::string(text);
}
