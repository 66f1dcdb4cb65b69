#include "CvShared/text/NTextInput.h"

#include "CvShared/core/NLogger.h"
#include "CvShared/core/NResult.h"
#include "CvShared/io/NStream.h"
#include "CvShared/text/NUnicode.h"

int32_t NStringTextInput::readChar(char16_t* unit)
{
    if (!m_string || m_position >= m_string->length())
        return kNResultEOF;
    char16_t next = m_string->characterAtIndex(m_position++);
    if (unit != nullptr)
        *unit = next;
    return kNResultOK;
}

int32_t NStringTextInput::readCodePoint(char32_t* codePoint)
{
    char16_t high;
    if (int32_t result = readChar(&high); result < 0)
        return result;
    char32_t value = high;
    if (high >= 0xD800 && high <= 0xDBFF) {
        char16_t low;
        if (int32_t result = readChar(&low); result < 0)
            return result;
        if (low < 0xDC00 || low > 0xDFFF) {
            NLog("NStringTextInput", this, kNLogDebug, "bad low surrogate %d", int(low));
            return kNResultFail;
        }
        value = 0x10000 + ((char32_t(high) - 0xD800) << 10) + (char32_t(low) - 0xDC00);
    }
    if (codePoint != nullptr)
        *codePoint = value;
    return kNResultOK;
}

NStreamToString::NStreamToString(NInputStream* stream, NStringEncoding encoding)
    : m_stream(stream)
    , m_encoding(encoding)
{
}

NStreamToString::~NStreamToString() = default;

int32_t NStreamToString::setInputStream(NInputStream* stream, NStringEncoding encoding)
{
    m_stream = stream;
    m_encoding = encoding;
    return 0;
}

// One byte, and for UTF-8 the rest of the sequence it starts.
int32_t NStreamToString::fill()
{
    if (!m_stream)
        return kNResultNotReady;
    if (m_pendingBytes.empty()) {
        uint8_t byte;
        if (int32_t result = m_stream->readFully(&byte, 1, nullptr); result < 0)
            return result;
        m_pendingBytes.push_back(byte);
    }
    if (m_encoding != kNStringEncodingUTF8)
        return 0;
    int length = NUTF8SequenceLength(m_pendingBytes[0]);
    if (length < 0)
        return kNResultFail;
    if (m_pendingBytes.size() < size_t(length)) {
        size_t have = m_pendingBytes.size();
        m_pendingBytes.resize(size_t(length));
        int32_t result = m_stream->readFully(m_pendingBytes.data() + have, size_t(length) - have, nullptr);
        if (result < 0) {
            m_pendingBytes.resize(have);
            return result;
        }
    }
    return 0;
}

int32_t NStreamToString::readChar(char16_t* unit)
{
    if (!m_pendingUnits.empty()) {
        if (unit != nullptr)
            *unit = m_pendingUnits.front();
        m_pendingUnits.erase(m_pendingUnits.begin());
        return 0;
    }
    if (int32_t result = fill(); result < 0) {
        if (result == kNResultFail)
            m_pendingBytes.clear();
        return result;
    }
    if (m_encoding != kNStringEncodingUTF8) {
        if (unit != nullptr)
            *unit = m_pendingBytes.front();
        m_pendingBytes.erase(m_pendingBytes.begin());
        return 0;
    }
    char16_t units[2];
    size_t count = 0;
    bool ok = NUTF8ToUTF16(units, reinterpret_cast<const char*>(m_pendingBytes.data()), m_pendingBytes.size(), &count);
    m_pendingBytes.clear();
    if (!ok || count == 0)
        return kNResultFail;
    if (unit != nullptr)
        *unit = units[0];
    if (count == 2)
        m_pendingUnits.push_back(units[1]);
    return 0;
}

int32_t NStreamToString::readCodePoint(char32_t* codePoint)
{
    NStringEncoding encoding = m_encoding;
    m_encoding = kNStringEncodingUTF8;
    int32_t result = fill();
    m_encoding = encoding;
    if (result < 0) {
        m_pendingBytes.clear();
        return result;
    }
    char32_t decoded[4];
    size_t count = 0;
    bool ok
        = NUTF8ToUTF32(decoded, reinterpret_cast<const char*>(m_pendingBytes.data()), m_pendingBytes.size(), &count);
    m_pendingBytes.clear();
    if (!ok || count != 1)
        return kNResultFail;
    if (codePoint != nullptr)
        *codePoint = decoded[0];
    return 0;
}
