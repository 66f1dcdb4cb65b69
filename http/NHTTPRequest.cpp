/*
 * Builds HTTP requests, turns them into wire bytes and reads form parameters back out of them.
 * serializedData asks requestTarget for the target of the request line, then fills an
 * NHTTPMessage, where form parts take precedence over a plain body and the length field is written
 * from the real body. requestWithMessage goes the other way, from a received message to a request
 * whose parameters can then be read. The mutable subclass ties "Host" to the URL at construction
 * only.
 */
#include "http/NHTTPRequest.h"

#include <string>
#include <string_view>

#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNull.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/text/NASCII.h"
#include "CvShared/text/NJSON.h"
#include "http/NHTTPMessage.h"

namespace {

// A null method matches nothing. The options decide whether case counts: requestTarget ignores it
// for CONNECT, while parameters passes no option for POST.
bool isMethod(const NString* method, const NString* name, NStringCompareOptions options)
{
    return method != nullptr && method->compare(name, options) == 0;
}

// Overwrites a length the caller set, so that the field follows the bytes that really go out.
void replaceContentLength(NHTTPHeader* header, uint64_t length)
{
    NSmartPtr<NMutableString> text = NMutableString::string();
    text->appendInt64(int64_t(length));
    header->replaceField(NSTR("Content-Length"), text);
}

// Form decoding of one key or value, over its UTF-8 bytes: "+" is a space, "%" and two hexadecimal
// digits a byte, and the result must be UTF-8. Null for a malformed escape or bytes that are not UTF-8.
NSmartPtr<NString> formDecode(std::string_view text)
{
    // The bytes are gathered first and read as UTF-8 only at the end, because one character may
    // span several escapes: "%C3%A9" is two bytes but one letter.
    std::string bytes;
    bytes.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char byte = text[i];
        if (byte == '%') {
            // Both digits must lie inside the text. In "%4" index 2 is past the end, so high is -1
            // and the whole key or value is refused.
            int high = i + 2 < text.size() ? NHexDigitValueOrNone(uint8_t(text[i + 1])) : -1;
            int low = i + 2 < text.size() ? NHexDigitValueOrNone(uint8_t(text[i + 2])) : -1;
            if (high < 0 || low < 0)
                return nullptr;
            // For "%21" high is 2 and low is 1, which gives 2 * 16 + 1 = 33, the byte of "!".
            bytes.push_back(char(high << 4 | low));
            i += 2;
        } else {
            bytes.push_back(byte == '+' ? ' ' : byte);
        }
    }
    return NString::stringWithBytes(bytes.data(), bytes.size(), kNStringEncodingUTF8);
}

// Pieces between "&"; an empty text or a trailing "&" gives an empty key.
void addFormParameters(NMutableDictionary* result, const NString* text)
{
    // rest and piece are views into this string, so it has to stay alive and unchanged until the
    // loop ends.
    const std::string utf8 = text->stdString();
    std::string_view rest = utf8;
    for (;;) {
        size_t ampersand = rest.find('&');
        std::string_view piece = rest.substr(0, ampersand);
        // Only the first "=" divides key from value: "a=x=y" gives the key "a" and the value
        // "x=y".
        size_t equals = piece.find('=');
        NSmartPtr<NString> key = formDecode(piece.substr(0, equals));
        if (equals == piece.npos) {
            if (key != nullptr)
                result->setObject(NNull::null(), key);
        } else {
            NSmartPtr<NString> value = formDecode(piece.substr(equals + 1));
            // Of two pieces with the same key the later one stays. A piece that does not decode is
            // dropped alone, and the pieces after it are still read.
            if (key != nullptr && value != nullptr)
                result->setObject(value, key);
        }
        if (ampersand == rest.npos)
            return;
        rest.remove_prefix(ampersand + 1);
    }
}

} // namespace

// URL, method, version and body are held as the very objects passed in, while the header and the
// parts array are copied, so a field or part added here does not reach the caller's.
NHTTPRequest::NHTTPRequest(const NURL* url, const NString* method, const NString* version, const NHTTPHeader* header,
    const NData* body, const NArray* parts)
    : m_url(const_cast<NURL*>(url))
    , m_method(const_cast<NString*>(method))
    , m_version(const_cast<NString*>(version))
    , m_body(const_cast<NData*>(body))
{
    if (header != nullptr) {
        m_header = header->mutableCopy().as<NHTTPHeader>();
    } else {
        // The header has to exist before setHostFromURL, which writes into it.
        m_header = NHTTPHeader::header();
        setHostFromURL();
    }
    if (parts != nullptr)
        m_parts = NMutableArray::arrayWithArray(parts);
}

NSmartPtr<NHTTPRequest> NHTTPRequest::requestWithURL(const NURL* url, const NString* method)
{
    return nMake<NHTTPRequest>(
        url, method != nullptr ? method : NSTR("GET"), NSTR("HTTP/1.1"), nullptr, nullptr, nullptr);
}

NSmartPtr<NHTTPRequest> NHTTPRequest::requestWithMessage(const NHTTPMessage* message)
{
    if (message == nullptr
        || (message->mode() != NHTTPMessage::kParseRequest && message->mode() != NHTTPMessage::kBuiltRequest))
        return nullptr;
    NSmartPtr<NString> uri = message->uri();
    if (uri == nullptr)
        return nullptr;
    NSmartPtr<NURL> url;
    // An absolute target is a whole URL already, so "Host" is not looked at.
    if (uri->hasPrefix(NSTR("http://")) || uri->hasPrefix(NSTR("https://"))) {
        url = NURL::URLWithString(uri);
    } else {
        NSmartPtr<NString> host = message->header()->valueForField(NSTR("Host"));
        if (host == nullptr)
            return nullptr;
        url = NURL::URLWithString(NString::stringWithCFormat("http://%N%N", host.get(), uri.get()));
    }
    if (url == nullptr)
        return nullptr;
    return nMake<NHTTPRequest>(url, message->method(), message->version(), message->header(), message->body(), nullptr);
}

// Gives a plain NHTTPRequest even for a mutable one, with "Host" as it stands.
NSmartPtr<NObject> NHTTPRequest::copy() const
{
    return nMake<NHTTPRequest>(m_url, m_method, m_version, m_header, m_body, m_parts);
}

// The mutable constructor writes "Host" anew, so after a setURL this copy names the new host while
// copy() still carries the old one.
NSmartPtr<NObject> NHTTPRequest::mutableCopy() const
{
    return nMake<NMutableHTTPRequest>(m_url, m_method, m_version, m_header, m_body, m_parts);
}

NSmartPtr<NString> NHTTPRequest::description() const
{
    NSmartPtr<NData> bytes = serializedData(false);
    NSmartPtr<NString> text = bytes != nullptr ? NString::stringWithData(bytes, kNStringEncodingASCII) : nullptr;
    return text != nullptr ? text : NSmartPtr<NString>(NSTR("NHTTPRequest"));
}

void NHTTPRequest::setHostFromURL()
{
    // Without a host the header is left alone, an existing "Host" included.
    if (m_url == nullptr || m_url->host() == nullptr)
        return;
    NSmartPtr<NMutableString> host = NMutableString::stringWithString(m_url->host());
    if (NSmartPtr<NNumber> port = m_url->port()) {
        host->appendCharacter(u':');
        host->appendInt(port->intValue());
    }
    m_header->setField(NSTR("Host"), host);
}

NSmartPtr<NString> NHTTPRequest::requestTarget(bool absoluteForm) const
{
    if (m_url == nullptr)
        return nullptr;
    NSmartPtr<NMutableString> target = NMutableString::string();
    NSmartPtr<NNumber> port = m_url->port();
    // CONNECT takes host and port alone, as "h:443", whatever absoluteForm says. The port cannot
    // be left out, so a URL without one gives null.
    if (isMethod(m_method, NSTR("CONNECT"), kNCompareCaseInsensitive)) {
        if (port == nullptr)
            return nullptr;
        target->appendString(m_url->host());
        target->appendCharacter(u':');
        target->appendInt(port->intValue());
        return target;
    }
    if (absoluteForm) {
        // No user information: RFC 9112 forbids it, and a password would travel in the clear to the proxy.
        target->appendString(m_url->scheme());
        target->appendCString("://", kNStringEncodingASCII);
        target->appendString(m_url->host());
        NSmartPtr<NNumber> defaultPort = NURL::defaultPortForScheme(m_url->scheme());
        if (port != nullptr && (defaultPort == nullptr || !port->isEqual(defaultPort))) {
            target->appendCharacter(u':');
            target->appendInt64(port->int64Value());
        }
    }
    // Origin form needs at least "/", so an empty path becomes one. In absolute form it stays
    // empty, and a query follows the host directly.
    NSmartPtr<NString> path = m_url->rawPath();
    if (path != nullptr && path->length() > 0)
        target->appendString(path);
    else if (!absoluteForm)
        target->appendCharacter(u'/');
    // The fragment belongs to the client alone and never goes on the wire.
    NSmartPtr<NString> query = m_url->query();
    if (query != nullptr && query->length() > 0) {
        target->appendCharacter(u'?');
        target->appendString(query);
    }
    return target;
}

NSmartPtr<NData> NHTTPRequest::serializedData(bool absoluteForm) const
{
    NSmartPtr<NString> target = requestTarget(absoluteForm);
    if (target == nullptr)
        return nullptr;
    NSmartPtr<NHTTPMessage> message = NHTTPMessage::newRequest(m_method, target, m_version);
    message->setHeader(m_header);
    NSmartPtr<NHTTPHeader> header = message->header();
    if (m_body != nullptr) {
        message->setBody(m_body);
        // A mismatch is only logged, and sending goes on with the body's own length. A declared
        // length of 0 or none at all is not reported.
        int64_t declared = header->contentLength();
        // A contradicting length would make the peer cut the body or wait for bytes that never come.
        if (declared >= 1 && uint64_t(declared) != m_body->length())
            NLog("NHTTPRequest", this, kNLogDebug, "mismatched content length %lld vs %llu", (long long)declared,
                (unsigned long long)m_body->length());
        replaceContentLength(header, m_body->length());
    }
    if (m_parts != nullptr) {
        NSmartPtr<NString> boundary;
        // bodyFromParts hands back the boundary it used. The receiver needs it from "Content-Type"
        // to split the body, so the body is built before that field is written.
        NSmartPtr<NMutableData> body = NMIMENode::bodyFromParts(m_parts, boundary);
        message->setBody(body);
        header->replaceField(
            NSTR("Content-Type"), NString::stringWithCFormat("multipart/form-data; boundary=%N", boundary.get()));
        replaceContentLength(header, body->length());
    }
    return message->serializedData();
}

// The sources are laid over one another, and a later one replaces equal keys: first a JSON body,
// then the query joined with a form body, then the parts.
NSmartPtr<NMutableDictionary> NHTTPRequest::parameters() const
{
    NSmartPtr<NMutableDictionary> result = NMutableDictionary::dictionary();
    NSmartPtr<NString> text = m_url != nullptr ? m_url->query() : nullptr;
    if (isMethod(m_method, NSTR("POST"), 0) && m_parts == nullptr) {
        NSmartPtr<NString> bodyText
            = m_body != nullptr ? NString::stringWithData(m_body, kNStringEncodingUTF8) : nullptr;
        NSmartPtr<NString> contentType = m_header->contentType();
        // JSON that is not an object, such as an array, adds nothing, and the query is still read.
        // A POST body of another type is taken as form text.
        if (contentType != nullptr && contentType->isEqual(NSTR("application/json"))) {
            NSmartPtr<NDictionary> object
                = bodyText != nullptr ? NJSON::objectFromString(bodyText).as<NDictionary>() : nullptr;
            if (object != nullptr)
                result->addEntriesFromDictionary(object);
        } else if (bodyText != nullptr) {
            // The body goes behind the query, so with "a=1" in the URL and "a=2" in the body, "a"
            // ends up as "2".
            text = text != nullptr ? NString::stringWithCFormat("%N&%N", text.get(), bodyText.get()) : bodyText;
        }
    }
    if (text != nullptr)
        addFormParameters(result, text);
    if (m_parts == nullptr)
        return result;
    for (uint64_t i = 0; i < m_parts->count(); ++i) {
        NMIMENode* part = queryInterfaceAs<NMIMENode>(m_parts->rawObjectAtIndex(i));
        NSmartPtr<NString> name = part != nullptr ? part->name() : nullptr;
        if (name == nullptr)
            continue;
        if (part->filename() != nullptr) {
            result->setObject(part, name);
            continue;
        }
        // A field part without data counts as empty text, while data that is not UTF-8 leaves the
        // name out.
        NSmartPtr<NData> data = part->data();
        NSmartPtr<NString> value = data != nullptr ? NString::stringWithData(data, kNStringEncodingUTF8)
                                                   : NSmartPtr<NString>(NString::emptyString());
        if (value != nullptr)
            result->setObject(value, name);
    }
    return result;
}

NMutableHTTPRequest::NMutableHTTPRequest(const NURL* url, const NString* method, const NString* version,
    const NHTTPHeader* header, const NData* body, const NArray* parts)
    : NHTTPRequest(url, method, version, header, body, parts)
{
    // With a given header the base constructor leaves "Host" alone, so it is set here.
    setHostFromURL();
}

NSmartPtr<NMutableHTTPRequest> NMutableHTTPRequest::requestWithURL(
    const NURL* url, const NString* method, const NString* version, const NHTTPHeader* header, const NData* body)
{
    return nMake<NMutableHTTPRequest>(url, method != nullptr ? method : NSTR("GET"),
        version != nullptr ? version : NSTR("HTTP/1.1"), header, body, nullptr);
}

// "Content-Type" must be in the header before this call, since it supplies the boundary. Null
// drops the body but leaves the parts in place. Parts found here are what serializedData sends
// afterwards, instead of these bytes.
void NMutableHTTPRequest::setBody(const NData* body)
{
    m_body = const_cast<NData*>(body);
    if (body == nullptr)
        return;
    NSmartPtr<NString> contentType = m_header->valueForField(NSTR("Content-Type"));
    if (contentType == nullptr)
        return;
    NRange semicolon = contentType->rangeOfString(NSTR(";"));
    if (semicolon.location == NNotFound)
        return;
    if (!contentType->substringToIndex(semicolon.location)->isEqual(NSTR("multipart/form-data")))
        return;
    // For "multipart/form-data; boundary=abc" the trimmed parameter is "boundary=abc", and from
    // index 9 on it reads "abc". With nothing after "boundary=" it is 9 long and is turned away.
    NSmartPtr<NString> parameter
        = contentType->substringFromIndex(semicolon.location + 1)->stringByTrimmingWhitespace();
    if (parameter->length() < 8 || !parameter->hasPrefix(NSTR("boundary")))
        return;
    // The character after "boundary" (normally "=") is skipped whatever it is.
    if (parameter->length() <= 9)
        return;
    NSmartPtr<NString> boundary = parameter->substringFromIndex(9);
    if (NSmartPtr<NMutableArray> parsed = NMIMENode::partsFromBody(body, boundary))
        m_parts = parsed;
}

void NMutableHTTPRequest::addPart(NMIMENode* part)
{
    if (m_parts == nullptr)
        m_parts = NMutableArray::array();
    // After setParts this is the caller's own array, so the new part shows up there as well.
    m_parts->addObject(part);
}
