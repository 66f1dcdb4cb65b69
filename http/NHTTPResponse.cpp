/*
 * Holds a response, built by hand or taken from a parsed message, and turns it into wire bytes on
 * demand. The factory methods go through the constructor, which puts defaults in place of a
 * missing version, status text or header. The body is either text or data, never both, because
 * appendText and setBodyData each drop the other kind. serializedData encodes the one that is set
 * and joins it with the header in an NHTTPMessage.
 */
#include "http/NHTTPResponse.h"

#include "http/NHTTPMessage.h"

// The table text is looked up once, here. A later setStatusCode changes the code but not the
// stored text.
NHTTPResponse::NHTTPResponse(
    int32_t statusCode, const NString* statusText, const NString* version, const NHTTPHeader* header)
    : m_statusCode(statusCode)
    , m_version(version != nullptr ? const_cast<NString*>(version) : NSTR("HTTP/1.1"))
    , m_statusText(
          statusText != nullptr ? NSmartPtr<NString>(const_cast<NString*>(statusText)) : statusTextForCode(statusCode))
    , m_header(header != nullptr ? header->mutableCopy().as<NHTTPHeader>() : NHTTPHeader::header())
{
}

NSmartPtr<NHTTPResponse> NHTTPResponse::response()
{
    return nMake<NHTTPResponse>(200, nullptr, nullptr, nullptr);
}

NSmartPtr<NHTTPResponse> NHTTPResponse::responseWithText(const NString* text)
{
    return responseWithStatusAndText(text, 200);
}

NSmartPtr<NHTTPResponse> NHTTPResponse::responseWithStatusAndText(const NString* text, int32_t statusCode)
{
    NSmartPtr<NHTTPResponse> response = nMake<NHTTPResponse>(statusCode, nullptr, nullptr, nullptr);
    response->appendText(text);
    return response;
}

NSmartPtr<NHTTPResponse> NHTTPResponse::responseWithStatus(
    int32_t statusCode, const NString* statusText, const NString* version, const NHTTPHeader* header)
{
    return nMake<NHTTPResponse>(statusCode, statusText, version, header);
}

NSmartPtr<NHTTPResponse> NHTTPResponse::responseWithData(
    const NData* data, const NString* contentType, int32_t statusCode)
{
    NSmartPtr<NHTTPResponse> response = nMake<NHTTPResponse>(statusCode, nullptr, nullptr, nullptr);
    response->m_header->setContentType(contentType);
    response->setBodyData(data);
    return response;
}

NSmartPtr<NHTTPResponse> NHTTPResponse::responseFromMessage(const NHTTPMessage* message)
{
    if (message == nullptr)
        return nullptr;
    // A null reason phrase or version in the message falls back to the constructor's defaults.
    return nMake<NHTTPResponse>(message->statusCode(), message->reasonPhrase(), message->version(), message->header());
}

NSmartPtr<NString> NHTTPResponse::statusTextForCode(int32_t code)
{
    switch (code) {
    case 101:
        return NSTR("Switching Protocols");
    case 200:
        return NSTR("OK");
    case 204:
        return NSTR("No Content");
    case 206:
        return NSTR("Partial Content");
    case 301:
        return NSTR("Moved Permanently");
    case 302:
        return NSTR("Found");
    case 307:
        return NSTR("Temporary Redirect");
    case 400:
        return NSTR("Bad Request");
    case 401:
        return NSTR("Unauthorized");
    case 403:
        return NSTR("Forbidden");
    case 404:
        return NSTR("Not Found");
    case 408:
        return NSTR("Request Timeout");
    case 411:
        return NSTR("Length Required");
    case 413:
        return NSTR("Payload Too Large");
    case 500:
        return NSTR("Internal Server Error");
    case 501:
        return NSTR("Not Implemented");
    case 502:
        return NSTR("Bad Gateway");
    case 503:
        return NSTR("Service Unavailable");
    case 504:
        return NSTR("Gateway Timeout");
    case 505:
        return NSTR("HTTP Version Not Supported");
    default:
        return NSTR("Unknown");
    }
}

void NHTTPResponse::appendText(const NString* text)
{
    // Text after a data body starts afresh. Text after text is added on, so "a" and then "b" give
    // "ab".
    m_dataBody = nullptr;
    if (m_textBody == nullptr)
        m_textBody = NMutableString::string();
    m_textBody->appendString(text);
}

void NHTTPResponse::setBodyData(const NData* data)
{
    // The text goes even when the data is null, which leaves a response without a body.
    m_textBody = nullptr;
    m_dataBody = const_cast<NData*>(data);
}

NSmartPtr<NData> NHTTPResponse::serializedData() const
{
    NSmartPtr<NHTTPMessage> message
        = NHTTPMessage::newResponse(m_statusCode, statusTextForCode(m_statusCode), m_version);
    // Data is looked at before text. An empty text counts as no body, so no "Content-Length" is
    // added for it.
    NSmartPtr<NData> body = m_dataBody;
    if (body == nullptr && m_textBody != nullptr && m_textBody->length() > 0)
        body = m_textBody->dataUsingEncoding(m_textEncoding);
    // The caller's fields win, "Content-Length" included: an answer to HEAD declares a length it does not send.
    message->setHeader(m_header);
    if (body != nullptr) {
        message->setBody(body);
        NSmartPtr<NHTTPHeader> header = message->header();
        // Looked up only after setHeader, when the caller's fields are in the message. The added
        // length counts encoded bytes, not characters: "é" is one character but two bytes in
        // UTF-8, so its length is 2.
        if (header->fields()->objectForKey(NSTR("Content-Length")) == nullptr)
            header->setContentLength(int64_t(body->length()));
    }
    return message->serializedData();
}

NSmartPtr<NString> NHTTPResponse::description() const
{
    // Gives null when there are no bytes to show, where a request would show its class name.
    NSmartPtr<NData> bytes = serializedData();
    return bytes != nullptr ? NString::stringWithData(bytes, kNStringEncodingASCII) : nullptr;
}
