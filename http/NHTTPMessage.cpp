#include "http/NHTTPMessage.h"

#include <algorithm>
#include <cstring>

#include "CvShared/io/NStream.h"
#include "CvShared/text/NASCII.h"

namespace {

// CR, LF or NUL inside one part of a header would end its line early or cut it for the peer.
bool breaksLine(const NString* text)
{
    if (text == nullptr)
        return false;
    for (char16_t unit : text->view()) {
        if (unit == u'\r' || unit == u'\n' || unit == u'\0')
            return true;
    }
    return false;
}

NSmartPtr<NString> asciiString(const uint8_t* bytes, uint64_t length)
{
    return NString::stringWithBytes(bytes, length, kNStringEncodingASCII);
}

void trimSpaces(const uint8_t*& bytes, uint64_t& length)
{
    while (length > 0 && NIsSpace(bytes[0])) {
        ++bytes;
        --length;
    }
    while (length > 0 && NIsSpace(bytes[length - 1]))
        --length;
}

const uint8_t* findByte(const uint8_t* bytes, uint64_t length, uint8_t byte)
{
    return static_cast<const uint8_t*>(std::memchr(bytes, byte, length));
}

} // namespace

NHTTPMessage::NHTTPMessage(Mode mode)
    : m_mode(mode)
    , m_header(NHTTPHeader::header())
{
    if (mode == kParseRequest || mode == kParseResponse) {
        m_body = NMutableData::data();
        m_lineBuffer = NMutableData::data();
    }
}

NSmartPtr<NHTTPMessage> NHTTPMessage::newRequestParser()
{
    return nMake<NHTTPMessage>(kParseRequest);
}

NSmartPtr<NHTTPMessage> NHTTPMessage::newResponseParser()
{
    return nMake<NHTTPMessage>(kParseResponse);
}

NSmartPtr<NHTTPMessage> NHTTPMessage::newRequest(const NString* method, const NString* uri, const NString* version)
{
    NSmartPtr<NHTTPMessage> message = nMake<NHTTPMessage>(kBuiltRequest);
    message->setMethod(method);
    message->setURI(uri);
    message->setVersion(version);
    return message;
}

NSmartPtr<NHTTPMessage> NHTTPMessage::newResponse(
    int32_t statusCode, const NString* reasonPhrase, const NString* version)
{
    NSmartPtr<NHTTPMessage> message = nMake<NHTTPMessage>(kBuiltResponse);
    message->setStatusCode(statusCode);
    message->setReasonPhrase(reasonPhrase);
    message->setVersion(version);
    return message;
}

int32_t NHTTPMessage::appendBytes(const void* bytes, uint64_t length, uint64_t* consumed, uint32_t flags)
{
    if (m_mode == kBuiltRequest || m_mode == kBuiltResponse)
        return kNResultFail;
    m_headerOnly = (flags & kHeaderOnly) != 0;
    const uint8_t* data = static_cast<const uint8_t*>(bytes);
    uint64_t position = 0;
    int32_t result = kNResultOK;
    auto finish = [&](int32_t code) {
        if (consumed != nullptr)
            *consumed = position;
        return code;
    };

    while (m_parseState <= kHeaderFields && position < length) {
        const uint8_t* lineFeed = findByte(data + position, length - position, '\n');
        if (lineFeed == nullptr)
            break;
        uint64_t lineLength = uint64_t(lineFeed - (data + position));
        if (m_headerBytes + m_lineBuffer->length() + lineLength + 1 > kMaxHeaderBlock)
            return finish(kNResultHTTPHeaderTooLong);
        if (!m_lineBuffer->appendBytes(data + position, lineLength))
            return finish(kNResultFail);
        result = parseHeaderLine();
        if (result < 0)
            return finish(result);
        m_headerBytes += m_lineBuffer->length() + 1;
        m_lineBuffer->setLength(0);
        position += lineLength + 1;
    }

    if (m_parseState <= kHeaderFields) {
        uint64_t rest = length - position;
        position = length;
        uint64_t unfinished = m_lineBuffer->length() + rest;
        if (unfinished > kMaxUnfinishedLine || m_headerBytes + unfinished > kMaxHeaderBlock)
            return finish(kNResultHTTPHeaderTooLong);
        if (!m_lineBuffer->appendBytes(data + length - rest, rest))
            return finish(kNResultFail);
        return finish(result);
    }

    if (m_parseState == kBody && (flags & kHeaderOnly) == 0)
        position += appendBody(data + position, length - position, result);
    return finish(result);
}

uint64_t NHTTPMessage::appendBody(const uint8_t* bytes, uint64_t length, int32_t& result)
{
    uint64_t taken = std::min<uint64_t>(length, uint64_t(m_bodyRemaining));
    if (!m_body->appendBytes(bytes, taken)) {
        result = kNResultFail;
        return 0;
    }
    m_bodyRemaining -= int64_t(taken);
    if (m_bodyRemaining == 0)
        markComplete();
    return taken;
}

void NHTTPMessage::markComplete()
{
    m_parseState = kComplete;
    if (m_mode == kParseRequest)
        m_mode = kBuiltRequest;
    else if (m_mode == kParseResponse)
        m_mode = kBuiltResponse;
}

int32_t NHTTPMessage::parseHeaderLine()
{
    const uint8_t* line = m_lineBuffer->bytes();
    uint64_t length = m_lineBuffer->length();
    for (uint64_t i = 0; i < length; ++i) {
        if (line[i] > 127)
            return kNResultFail;
    }
    while (length > 0 && (line[length - 1] == '\r' || line[length - 1] == '\n'))
        --length;
    switch (m_parseState) {
    case kStartLine:
        return parseStartLine(line, length);
    case kHeaderFields:
        return length == 0 ? finishHeader() : parseFieldLine(line, length);
    default:
        return kNResultFail;
    }
}

int32_t NHTTPMessage::parseStartLine(const uint8_t* line, uint64_t length)
{
    const uint8_t* firstSpace = length > 0 ? findByte(line, length, ' ') : nullptr;
    if (firstSpace == nullptr)
        return kNResultFail;
    const uint8_t* middle = firstSpace + 1;
    uint64_t afterFirst = length - uint64_t(middle - line);
    const uint8_t* secondSpace = afterFirst > 0 ? findByte(middle, afterFirst, ' ') : nullptr;
    if (secondSpace == nullptr)
        return kNResultFail;
    NSmartPtr<NString> first = asciiString(line, uint64_t(firstSpace - line));
    NSmartPtr<NString> second = asciiString(middle, uint64_t(secondSpace - middle));
    NSmartPtr<NString> third = asciiString(secondSpace + 1, length - uint64_t(secondSpace + 1 - line));
    if (m_mode == kParseRequest) {
        m_method = first;
        m_uri = second;
        m_version = third;
    } else {
        m_version = first;
        m_statusCode = second->intValue();
        m_reasonPhrase = third;
    }
    m_parseState = kHeaderFields;
    return kNResultOK;
}

int32_t NHTTPMessage::parseFieldLine(const uint8_t* line, uint64_t length)
{
    const uint8_t* colon = findByte(line, length, ':');
    if (colon == nullptr)
        return kNResultFail;
    const uint8_t* value = colon + 1;
    uint64_t valueLength = length - uint64_t(value - line);
    trimSpaces(value, valueLength);
    m_header->addField(asciiString(line, uint64_t(colon - line)), asciiString(value, valueLength));
    return kNResultOK;
}

int32_t NHTTPMessage::finishHeader()
{
    NSmartPtr<NString> declared = m_header->valueForField(NSTR("Content-Length"));
    if (declared == nullptr) {
        markComplete();
        return kNResultOK;
    }
    int64_t length = 0;
    NResult converted = declared->getLongLongValue(&length);
    if (converted.failed())
        return converted;
    // A caller that takes the body itself streams it: only a body kept here is bounded.
    if (length < 0 || (length > kMaxBodyLength && !m_headerOnly))
        return kNResultHTTPBadContentLength;
    m_bodyRemaining = length;
    m_parseState = kBody;
    return kNResultOK;
}

void NHTTPMessage::setHeader(const NHTTPHeader* header)
{
    m_header = header != nullptr ? header->mutableCopy().as<NHTTPHeader>() : NHTTPHeader::header();
}

void NHTTPMessage::setBody(const NData* body)
{
    if ((m_mode != kBuiltRequest && m_mode != kBuiltResponse) || body == nullptr)
        return;
    m_body = NMutableData::dataWithBytes(body->bytes(), body->length());
}

bool NHTTPMessage::serializeHeader(NMutableString* text) const
{
    bool clean = true;
    m_header->forEachLine(
        [&](const NString* name, const NString* value) { clean = clean && !breaksLine(name) && !breaksLine(value); });
    if (!clean)
        return false;
    m_header->forEachLine([&](const NString* name, const NString* value) {
        text->appendString(name);
        text->appendCString(": ", kNStringEncodingASCII);
        text->appendString(value);
        text->appendCString("\r\n", kNStringEncodingASCII);
    });
    return true;
}

NSmartPtr<NString> NHTTPMessage::headerText() const
{
    bool parsing = m_mode == kParseRequest || m_mode == kParseResponse;
    if (parsing && !isHeaderComplete())
        return nullptr;
    bool request = m_mode == kParseRequest || m_mode == kBuiltRequest;
    NSmartPtr<NMutableString> text = NMutableString::string();
    if (request) {
        if (breaksLine(m_method) || breaksLine(m_uri) || breaksLine(m_version))
            return nullptr;
        text->appendString(m_method);
        text->appendCharacter(u' ');
        text->appendString(m_uri);
        text->appendCharacter(u' ');
        text->appendString(m_version);
    } else {
        if (breaksLine(m_version) || breaksLine(m_reasonPhrase))
            return nullptr;
        text->appendString(m_version);
        text->appendCharacter(u' ');
        text->appendInt(m_statusCode);
        text->appendCharacter(u' ');
        text->appendString(m_reasonPhrase);
    }
    text->appendCString("\r\n", kNStringEncodingASCII);
    if (!serializeHeader(text))
        return nullptr;
    text->appendCString("\r\n", kNStringEncodingASCII);
    return text;
}

NSmartPtr<NData> NHTTPMessage::serializedData() const
{
    NSmartPtr<NString> text = headerText();
    if (text == nullptr)
        return nullptr;
    NSmartPtr<NData> head = text->dataUsingEncoding(kNStringEncodingUTF8);
    if (head == nullptr)
        return nullptr;
    if (m_body == nullptr || m_body->length() == 0)
        return head;
    NSmartPtr<NMutableData> whole = NMutableData::dataWithCapacity(head->length() + m_body->length());
    if (!whole->appendData(head) || !whole->appendData(m_body))
        return nullptr;
    return whole;
}

NSmartPtr<NString> NHTTPMessage::description() const
{
    NSmartPtr<NString> text = headerText();
    return text != nullptr ? text : NSmartPtr<NString>(NSTR("NHTTPMessage"));
}

int32_t NHTTPMessage::readByteByByte(NInputStream* stream, bool headerOnly)
{
    if (stream == nullptr)
        return kNResultInvalidArguments;
    int32_t result = kNResultOK;
    while (headerOnly ? !isHeaderComplete() : !isComplete()) {
        uint8_t byte = 0;
        uint64_t count = 0;
        int32_t read = stream->readFully(&byte, 1, &count);
        if (read < 0)
            return read;
        result = appendBytes(&byte, 1, nullptr, 0);
        if (result < 0)
            return result;
    }
    return result;
}

int32_t NHTTPMessage::readHeaderFromStream(NInputStream* stream)
{
    return readByteByByte(stream, true);
}

int32_t NHTTPMessage::readMessageFromStream(NInputStream* stream)
{
    if (isComplete())
        return kNResultOK;
    return readByteByByte(stream, false);
}
