/*
 * Sends one POST and turns its outcome into a finished event. start() builds the request from the
 * argument, token and kind set at construction; connection events then store the response and
 * append body bytes to m_reply until didFinish or didFail ends the call. Both of these detach from
 * the connection first and hold a reference to the message while listeners run. The flag
 * m_ownServer picks the header names and decides whether the status comes from the JSON result or
 * from the HTTP code.
 */
#include "serverlist/storage/NHTTPJSONMessage.h"

#include <cstdlib>

#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NError.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/text/NJSON.h"
#include "CvShared/text/NPropertyList.h"
#include "http/NHTTPConnection.h"
#include "http/NHTTPHeader.h"
#include "http/NHTTPRequest.h"
#include "http/NHTTPResponse.h"

namespace {

constexpr const char* kTag = "NHTTPJSONMessage";

// Media types compare without their parameters and without regard to case: a JSON reply sent as
// "application/json; charset=utf-8" is still JSON.
bool isMediaType(const NString* contentType, const char* wanted)
{
    // Cuts at the first semicolon and trims blanks at both ends. Only the received text is
    // lower-cased, so wanted must be given in lower case. " Application/JSON ; charset=utf-8"
    // shrinks to 16 characters and matches "application/json".
    std::string text = contentType->stdString();
    const size_t semicolon = text.find(';');
    if (semicolon != std::string::npos)
        text.resize(semicolon);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
    size_t start = 0;
    while (start < text.size() && (text[start] == ' ' || text[start] == '\t'))
        ++start;
    text = text.substr(start);
    const std::string_view expected(wanted);
    // Equal lengths keep a mere prefix from matching and make every index below valid in expected.
    if (text.size() != expected.size())
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != expected[i])
            return false;
    }
    return true;
}

} // namespace

NHTTPJSONMessage::NHTTPJSONMessage(const NString* url, const NObject* argument, const NString* accessToken, uint32_t kind)
    : m_url(url != nullptr ? NURL::URLWithString(url) : nullptr)
    , m_reply(NMutableData::data())
    , m_argument(const_cast<NObject*>(argument))
    , m_token(const_cast<NString*>(accessToken))
    , m_kind(kind)
{
    // A URL that is null or has no host counts as our own server. The flag must be settled before
    // start(), which picks header names by it.
    NSmartPtr<NString> host = m_url != nullptr ? m_url->host() : nullptr;
    m_ownServer = host == nullptr || host->stdString().find("dropbox") == std::string::npos;
}

NHTTPJSONMessage::~NHTTPJSONMessage()
{
    cancel();
}

int32_t NHTTPJSONMessage::httpStatus() const
{
    return m_response != nullptr ? m_response->statusCode() : 0;
}

double NHTTPJSONMessage::retryAfter() const
{
    if (m_response == nullptr || m_response->header() == nullptr)
        return -1;
    NSmartPtr<NString> value = m_response->header()->valueForField(NSTR("Retry-After"));
    if (value == nullptr)
        return -1;
    const std::string text = value->stdString();
    // Takes one to nine digits, so the largest value, 999999999, fits even a 32-bit long. "120"
    // gives 120.0; a sign, a blank or the HTTP date form gives -1.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return double(std::strtol(text.c_str(), nullptr, 10));
}

int32_t NHTTPJSONMessage::dropboxStatus(int32_t httpStatus)
{
    // Of the success codes just 200 maps to kStatusOK. Codes such as 409, 429 and 500 share
    // kStatusFailed; httpStatus() tells them apart.
    switch (httpStatus) {
    case 200:
        return kStatusOK;
    case 400:
        return kStatusBadRequest;
    case 401:
        return kStatusUnauthorized;
    default:
        return kStatusFailed;
    }
}

void NHTTPJSONMessage::start()
{
    // m_connection stays set after the call has ended or was cancelled, so a message that was sent
    // once ignores further calls of start().
    if (m_connection != nullptr || m_url == nullptr) {
        if (m_url == nullptr) {
            // No URL to send to: reported like a request that got no response.
            NSmartPtr<NHTTPJSONMessage> self(this);
            finished.invokeAll(this, nullptr, kStatusFailed, kNResultInvalidArguments);
        }
        return;
    }
    NSmartPtr<NMutableHTTPRequest> request = NMutableHTTPRequest::requestWithURL(m_url, NSTR("POST"));
    NSmartPtr<NHTTPHeader> header = request->header();
    if (m_token != nullptr)
        header->addField(NSTR("Authorization"), NString::stringWithCFormat("Bearer %s", m_token->UTF8String()));
    // Uploads and downloads carry the argument in a header, which leaves the body free for raw
    // file bytes. For the remaining kind the argument itself is the body.
    if (m_kind == kKindUpload || m_kind == kKindDownload) {
        NSmartPtr<NString> argument = NJSON::stringFromObject(m_argument);
        if (m_ownServer) {
            header->addField(NSTR("Arg-Type"), NSTR("application/json"));
            header->addField(NSTR("Zevolan-API-Arg"), argument);
        } else {
            header->addField(NSTR("Dropbox-API-Arg"), argument);
        }
        if (m_body != nullptr) {
            request->setBody(m_body);
            header->replaceField(NSTR("Content-Type"), NSTR("application/octet-stream"));
        }
    } else {
        NSmartPtr<NString> text = NJSON::stringFromObject(m_argument);
        // An argument that gives no JSON text is sent as the literal null, so the body is still
        // valid JSON.
        const std::string bytes = text != nullptr ? text->stdString() : std::string("null");
        request->setBody(NData::dataWithBytes(bytes.data(), bytes.size()));
        header->replaceField(NSTR("Content-Type"), NSTR("application/json"));
    }
    m_connection = NHTTPConnection::create(request, 0);
    if (m_connection == nullptr) {
        NSmartPtr<NHTTPJSONMessage> self(this);
        finished.invokeAll(this, nullptr, kStatusFailed, kNResultFail);
        return;
    }
    if (m_timeout > 0)
        m_connection->setTimeout(m_timeout);
    m_connection->didReceiveResponse.add(this, &NHTTPJSONMessage::didReceiveResponse);
    m_connection->didReceiveData.add(this, &NHTTPJSONMessage::didReceiveData);
    m_connection->didFinishLoading.add(this, &NHTTPJSONMessage::didFinish);
    m_connection->didFailWithError.add(this, &NHTTPJSONMessage::didFail);
    m_connection->start();
}

void NHTTPJSONMessage::cancel()
{
    if (m_connection == nullptr)
        return;
    m_connection->cancel();
    detach();
}

// Takes back the four registrations made in start(). It can run twice, since didFinish() calls it
// and the destructor reaches it again through cancel().
void NHTTPJSONMessage::detach()
{
    if (m_connection == nullptr)
        return;
    m_connection->didReceiveResponse.removeTarget(this);
    m_connection->didReceiveData.removeTarget(this);
    m_connection->didFinishLoading.removeTarget(this);
    m_connection->didFailWithError.removeTarget(this);
}

void NHTTPJSONMessage::didReceiveResponse(NHTTPConnection*, NHTTPResponse* response)
{
    m_response = response;
}

void NHTTPJSONMessage::didReceiveData(NHTTPConnection*, NData* data)
{
    m_reply->appendData(data);
}

NSmartPtr<NObject> NHTTPJSONMessage::decodeBody(const NData* body, const NString* contentType, int32_t& parseCode)
{
    parseCode = 0;
    if (contentType == nullptr)
        return NSmartPtr<NObject>(const_cast<NData*>(body));
    NSmartPtr<NString> text = NString::stringWithData(body, kNStringEncodingUTF8);
    if (isMediaType(contentType, "application/json")) {
        NSmartPtr<NObject> result;
        if (text == nullptr) {
            parseCode = kNResultFail;
            return nullptr;
        }
        const NResult code = NJSON::parse(text, result);
        parseCode = int32_t(code);
        return parseCode < 0 ? nullptr : result;
    }
    if (isMediaType(contentType, "application/x-plist") || isMediaType(contentType, "application/plist")) {
        // The length is tested first because the view reads eight bytes. A property list in
        // another form, such as XML, gives a null result while the parse code stays 0.
        if (body->length() < 8 || std::string_view(reinterpret_cast<const char*>(body->bytes()), 8) != "bplist00")
            return nullptr;
        return NPropertyList::read(body);
    }
    return text;
}

void NHTTPJSONMessage::didFinish(NHTTPConnection*)
{
    NSmartPtr<NHTTPJSONMessage> self(this);
    detach();
    NSmartPtr<NObject> result;
    int32_t parseCode = 0;
    NSmartPtr<NHTTPHeader> header = m_response != nullptr ? m_response->header() : nullptr;
    // The body of a download is the file itself and stays in m_reply for data(); its JSON result
    // is read from a header.
    if (m_kind == kKindDownload) {
        NSmartPtr<NString> value = header != nullptr
            ? header->valueForField(m_ownServer ? NSTR("zevolan-api-result") : NSTR("dropbox-api-result"))
            : nullptr;
        if (value != nullptr) {
            parseCode = int32_t(NJSON::parse(value, result));
            if (parseCode < 0)
                result = nullptr;
        }
    } else {
        result = decodeBody(m_reply, header != nullptr ? header->contentType().get() : nullptr, parseCode);
    }
    int32_t status = kStatusOK;
    const int32_t http = httpStatus();
    if (m_ownServer) {
        // A numeric "status" in the result wins over the HTTP code: HTTP 500 with {"status": 0} is
        // reported as 0. Without that number, 404 becomes kStatusFailed and 204 stays kStatusOK.
        auto* dictionary = queryInterfaceAs<NDictionary>(result.get());
        NSmartPtr<NNumber> number = dictionary != nullptr ? dictionary->objectForKeyAs<NNumber>(NSTR("status")) : nullptr;
        if (number != nullptr)
            status = number->intValue();
        else if (http != 0 && (http < 200 || http > 299))
            // Without a "status" of its own, a failed reply is no success.
            status = kStatusFailed;
    } else {
        status = dropboxStatus(http);
        if (status == kStatusFailed)
            NLog(kTag, this, kNLogDebug, "Unknown http response %d", http);
    }
    finished.invokeAll(this, result, status, parseCode);
}

void NHTTPJSONMessage::didFail(NHTTPConnection*, NError* error)
{
    NSmartPtr<NHTTPJSONMessage> self(this);
    detach();
    // The response may have arrived before the failure, so a 401 whose body broke off still
    // reports kStatusUnauthorized. After a 200 the status is kStatusOK, and the last argument
    // alone tells listeners of the failure.
    const int32_t status = m_response != nullptr ? dropboxStatus(m_response->statusCode()) : kStatusFailed;
    const int32_t code = error != nullptr && error->code() != 0 ? error->code() : kNResultFail;
    finished.invokeAll(this, nullptr, status, code);
}
