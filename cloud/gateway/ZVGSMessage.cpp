#include "cloud/gateway/ZVGSMessage.h"

#include <atomic>

#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/core/NResult.h"
#include "CvShared/io/NRandomStream.h"
#include "CvShared/text/NJSON.h"
#include "CvShared/text/NPropertyList.h"
#include "CvShared/text/NPropertyListWriter.h"
#include "CvShared/threads/NMainThread.h"
#include "cloud/gateway/ZVGSConnection.h"

namespace {

constexpr const char* kTag = "ZVGSMessage";

std::atomic<bool> gRandomFails { false };

// Keys whose values never reach the log.
constexpr const char* kRedactedKeys[]
    = { "session_id", "ticket", "password", "access_token", "token", "refresh_token" };
// The device's identifiers, which reach the log shortened.
constexpr const char* kDeviceKeys[] = { "deviceuid", "deviceuidsw", "deviceuidhw" };

void logObject(int32_t level, const NObject* object)
{
    NLogString(kTag, nullptr, level, object);
}

// The response as the log may show it: a session cookie it sets stays out.
void logResponse(int32_t level, NHTTPResponse* response)
{
    if (response == nullptr || response->header() == nullptr) {
        logObject(level, response);
        return;
    }
    NSmartPtr<NHTTPHeader> header = response->header()->mutableCopy().as<NHTTPHeader>();
    if (header != nullptr && header->valueForField(NSTR("Set-Cookie")) != nullptr)
        header->replaceField(NSTR("Set-Cookie"), NSTR("<redacted>"));
    auto shown = nMake<NHTTPResponse>(response->statusCode(), response->statusText(), response->version(), header);
    logObject(level, shown);
}

} // namespace

ZVGSMessage::ZVGSMessage(const NURL* baseURL, ZVGSConnection* session, const NString* name,
    const NDictionary* parameters, bool longPoll, const NString* userAgent)
    : m_session(session)
    , m_url(urlAppending(baseURL, name))
    , m_name(const_cast<NString*>(name))
    , m_parameters(const_cast<NDictionary*>(parameters))
    , m_longPoll(longPoll)
    , m_userAgent(const_cast<NString*>(userAgent))
{
}

ZVGSMessage::~ZVGSMessage()
{
    cancelOnThisThread();
}

NSmartPtr<NURL> ZVGSMessage::urlAppending(const NURL* base, const NString* component)
{
    if (base == nullptr)
        return nullptr;
    std::string path = base->rawPath() != nullptr ? base->rawPath()->stdString() : std::string();
    std::string tail = component != nullptr ? component->stdString() : std::string();
    if (path.empty())
        path = (!tail.empty() && tail[0] == '/') ? tail : "/" + tail;
    else
        path += (path.back() == '/' ? "" : "/") + tail;
    return NURL::URLWithComponents(
        base->scheme(), base->host(), base->port(), NString::stringWithStdString(path), nullptr, nullptr, nullptr);
}

NSmartPtr<NString> ZVGSMessage::shortIdentifier(const NString* identifier)
{
    if (identifier == nullptr)
        return nullptr;
    return NString::stringWithStdString(NLogShortIdentifier(identifier->stdString()));
}

NSmartPtr<NDictionary> ZVGSMessage::redactedParameters(const NDictionary* parameters, uint32_t depth)
{
    if (parameters == nullptr)
        return nullptr;
    NSmartPtr<NMutableDictionary> copy = parameters->mutableCopy().as<NMutableDictionary>();
    if (copy == nullptr)
        return nullptr;
    for (const char* key : kRedactedKeys) {
        NSmartPtr<NString> name = NString::stringWithUTF8String(key);
        if (copy->objectForKey(name) != nullptr)
            copy->setObject(NSTR("<redacted>"), name);
    }
    for (const char* key : kDeviceKeys) {
        NSmartPtr<NString> name = NString::stringWithUTF8String(key);
        if (NSmartPtr<NString> identifier = copy->stringObjectForKey(name))
            copy->setObject(shortIdentifier(identifier), name);
    }
    // The device's description travels as a dictionary inside the parameters.
    NSmartPtr<NMutableArray> keys = copy->allKeys();
    for (uint64_t i = 0; depth < 4 && keys != nullptr && i < keys->count(); ++i) {
        NSmartPtr<NObject> key = keys->objectAtIndex(i);
        if (auto* inner = queryInterfaceAs<NDictionary>(copy->objectForKey(key).get()))
            copy->setObject(redactedParameters(inner, depth + 1), key);
    }
    return copy;
}

void ZVGSMessage::setRandomFailsForTesting(bool fails)
{
    gRandomFails = fails;
}

NSmartPtr<NString> ZVGSMessage::correlationToken()
{
    uint8_t bytes[4] = {};
    uint64_t count = 0;
    NSmartPtr<NRandomStream> random = gRandomFails ? nullptr : NRandomStream::create();
    if (random == nullptr || random->readFully(bytes, sizeof bytes, &count) < 0 || count != sizeof bytes)
        return NSTR("XXXXXXXX");
    return NString::stringWithCFormat("%02X%02X%02X%02X", bytes[0], bytes[1], bytes[2], bytes[3]);
}

ZVGSDisconnectReason ZVGSMessage::disconnectReasonForCode(int32_t code)
{
    switch (code) {
    case -12000:
    case -12001:
    case -12003:
        return kZVGSDisconnectTLS;
    case -700:
    case -701:
    case -702:
        return kZVGSDisconnectProxy;
    case kZVGSResultBadReply:
        return kZVGSDisconnectServerError;
    default:
        return kZVGSDisconnectOther;
    }
}

int32_t ZVGSMessage::evaluateReply(
    int32_t httpStatus, const NString* contentType, const NData* body, bool json, NSmartPtr<NDictionary>* dictionary)
{
    int32_t result = kZVGSResultBadReply;
    if (httpStatus == 401)
        result = kZVGSResultUnauthorized;
    if (dictionary != nullptr)
        *dictionary = nullptr;
    if (body == nullptr || body->length() == 0)
        return result;
    std::string type = contentType != nullptr ? contentType->stdString() : std::string();
    type = type.substr(0, type.find(';'));
    NSmartPtr<NObject> object;
    if (type == "application/x-plist" || type == "application/plist") {
        object = NPropertyList::read(body);
    } else if (type == "application/json") {
        NSmartPtr<NString> text = NString::stringWithData(body, kNStringEncodingUTF8);
        if (text != nullptr)
            (void)NJSON::parse(text, object);
        if (object == nullptr)
            NLog(kTag, nullptr, kNLogDebug, "Failed to parse json %N", body);
    } else if (type == "text/html") {
        NLog(kTag, nullptr, kNLogDebug, "text/html mime type");
        NLogHexDump(kTag, nullptr, kNLogDebug, body->bytes(), body->length());
    } else {
        NLog(kTag, nullptr, kNLogDebug, "Unknown mime type %N, assuming it's plist", contentType);
        object = NPropertyList::read(body);
    }
    NSmartPtr<NDictionary> dict = object != nullptr ? object.as<NDictionary>() : nullptr;
    if (dict == nullptr)
        return result;
    if (dictionary != nullptr)
        *dictionary = dict;
    if (json) {
        NSmartPtr<NString> code = dict->objectForKeyAs<NString>(NSTR("code"));
        if (code != nullptr && code->isEqual(NSTR("OK")))
            return 0;
        NLog(kTag, nullptr, kNLogDebug, "Unknown code %N", code.get());
        return kZVGSResultNotOK;
    }
    if (NSmartPtr<NNumber> status = dict->objectForKeyAs<NNumber>(NSTR("status")))
        result = int32_t(status->int64Value());
    return result;
}

void ZVGSMessage::send()
{
    m_sent = true;
    if (!NMainThreadDispatcher::isMainThread() && NMainThreadDispatcher::shared() != nullptr) {
        NSmartPtr<ZVGSMessage> self(this);
        NSelector::performOnMainThread(NSelector::withFunction([self] { self->sendOnThisThread(); }), false);
        return;
    }
    sendOnThisThread();
}

void ZVGSMessage::cancel()
{
    if (!NMainThreadDispatcher::isMainThread() && NMainThreadDispatcher::shared() != nullptr) {
        NSmartPtr<ZVGSMessage> self(this);
        NSelector::performOnMainThread(NSelector::withFunction([self] { self->cancelOnThisThread(); }), true);
        return;
    }
    cancelOnThisThread();
}

void ZVGSMessage::dropConnection()
{
    if (m_connection == nullptr)
        return;
    m_connection->cancel();
    m_connection->didReceiveResponse.removeTarget(this);
    m_connection->didReceiveData.removeTarget(this);
    m_connection->didFinishLoading.removeTarget(this);
    m_connection->didFailWithError.removeTarget(this);
    m_connection->didReceiveAuthenticationChallenge.removeTarget(this);
    m_connection->willSendRequest = nullptr;
    m_connection = nullptr;
}

void ZVGSMessage::cancelOnThisThread()
{
    dropConnection();
    stopWaiting();
}

void ZVGSMessage::sendOnThisThread()
{
    m_replyData->setLength(0);
    m_response = nullptr;
    NSmartPtr<NData> body;
    if (m_parameters != nullptr) {
        NLog(kTag, nullptr, kNLogDebug, "params: %N", redactedParameters(m_parameters).get());
        if (m_json) {
            NSmartPtr<NString> text = NJSON::stringFromObject(m_parameters);
            if (text == nullptr)
                NLog(kTag, nullptr, kNLogDebug, "Failed to encode to json: %N", redactedParameters(m_parameters).get());
            else
                body = NData::dataWithBytes(text->UTF8String(), std::string(text->UTF8String()).size());
        } else {
            body = NPropertyListWriter::binaryData(m_parameters);
        }
    }
    NSmartPtr<NMutableHTTPRequest> request = NMutableHTTPRequest::requestWithURL(m_url, NSTR("POST"));
    NSmartPtr<NHTTPHeader> header = request->header();
    if (body != nullptr) {
        header->setField(NSTR("Content-Type"), m_json ? NSTR("application/json") : NSTR("application/x-plist"));
        request->setBody(body);
    }
    if (m_session != nullptr) {
        if (NSmartPtr<NString> token = m_session->cloudAccessToken())
            header->setField(NSTR("Authorization"), NString::stringWithCFormat("bearer %N", token.get()));
    }
    if (m_userAgent != nullptr)
        header->setField(NSTR("User-Agent"), m_userAgent);
    NSmartPtr<NString> corr = correlationToken();
    header->setField(NSTR("X-Corr-Token"), corr);
    NLog(kTag, nullptr, kNLogDebug, "msg [%N], corr token [%N].", m_name.get(), corr.get());

    dropConnection();
    // Our sockets and TLS: their failures carry the certificate and proxy codes the session tells apart.
    m_connection = NHTTPConnection::create(request, NHTTPConnection::kOwnSockets);
    if (m_connection == nullptr) {
        NSmartPtr<ZVGSMessage> self(this);
        NSelector::performOnMainThread(NSelector::withFunction([self] { self->notifyFailure(kNResultFail); }), false);
        return;
    }
    if (m_timeout > 0)
        m_connection->setTimeout(m_timeout);
    m_connection->didReceiveResponse.add(this, &ZVGSMessage::httpResponse);
    m_connection->didReceiveData.add(this, &ZVGSMessage::httpData);
    m_connection->didFinishLoading.add(this, &ZVGSMessage::httpFinished);
    m_connection->didFailWithError.add(this, &ZVGSMessage::httpFailed);
    m_connection->didReceiveAuthenticationChallenge.add(this, &ZVGSMessage::httpChallenge);
    m_connection->willSendRequest
        = [this](NHTTPConnection*, NMutableHTTPRequest* proposed, NHTTPResponse*) -> NSmartPtr<NHTTPRequest> {
        if (proposed == nullptr)
            return nullptr;
        // Secrets never go on in clear; the proposal already left the authorization at the old origin.
        if (NHTTPConnection::isSecureDowngrade(m_url, proposed->url()))
            return nullptr;
        m_url = proposed->url();
        return proposed;
    };
    m_connection->start();
}

void ZVGSMessage::httpResponse(NHTTPConnection*, NHTTPResponse* response)
{
    m_response = response;
}

void ZVGSMessage::httpData(NHTTPConnection*, NData* data)
{
    if (data != nullptr)
        m_replyData->appendBytes(data->bytes(), data->length());
}

void ZVGSMessage::httpFinished(NHTTPConnection*)
{
    NSmartPtr<ZVGSMessage> self(this);
    handleReply();
}

void ZVGSMessage::httpFailed(NHTTPConnection*, NError* error)
{
    NSmartPtr<ZVGSMessage> self(this);
    int32_t code = error != nullptr ? error->code() : kNResultFail;
    NLog(kTag, nullptr, kNLogDebug, "failed with error %d", code);
    m_result = code;
    notifyFailure(code);
}

void ZVGSMessage::httpChallenge(NHTTPConnection*, NHTTPAuthChallenge* challenge)
{
    NSmartPtr<ZVGSMessage> self(this);
    m_loginChallenge = challenge;
    didRequestLogin.invokeAll(this);
}

void ZVGSMessage::handleReply()
{
    if (m_response == nullptr) {
        m_result = kZVGSResultBadReply;
        badReply(-1, 0);
        return;
    }
    if (m_replyData->length() == 0) {
        NLog(kTag, nullptr, kNLogDebug, "no data!");
        logResponse(kNLogInfo, m_response);
    }
    NSmartPtr<NDictionary> dictionary;
    m_result = evaluateReply(m_response->statusCode(), m_response->header()->valueForField(NSTR("Content-Type")),
        m_replyData, m_json, &dictionary);
    if (dictionary == nullptr) {
        NLog(kTag, nullptr, kNLogDebug, "no dict!");
        logResponse(kNLogInfo, m_response);
    }
    switch (m_result) {
    case 0:
        didSucceed.invokeAll(this, dictionary);
        return;
    case kZVGSResultUnauthorized:
        NLog(kTag, nullptr, kNLogDebug, "unauthorized, waiting for GS to reauth");
        waitForSession();
        if (m_session != nullptr)
            m_session->notifyUnauthorized();
        return;
    case kZVGSResultSessionExpired:
        NLog(kTag, nullptr, kNLogDebug, "session expired, waiting for GS to reconnect");
        if (m_session != nullptr)
            m_session->sessionExpired();
        waitForSession();
        return;
    case kZVGSResultUpgradeRequired:
        NLog(kTag, nullptr, kNLogDebug, "upgrade required");
        if (m_session != nullptr)
            m_session->upgradeRequired();
        return;
    default:
        badReply(m_response->statusCode(), m_response->header()->contentLength());
        return;
    }
}

void ZVGSMessage::badReply(int32_t status, int64_t length)
{
    NLog(kTag, nullptr, kNLogDebug, "bad message, status %d, length %d", status, int32_t(length));
    NLog(kTag, nullptr, kNLogDebug, "request params:");
    logObject(kNLogDebug, redactedParameters(m_parameters));
    NLog(kTag, nullptr, kNLogDebug, "response:");
    logResponse(kNLogDebug, m_response);
    NLog(kTag, nullptr, kNLogDebug, "response content:");
    NSmartPtr<NObject> decoded = NPropertyList::read(m_replyData);
    NSmartPtr<NDictionary> dictionary = decoded != nullptr ? decoded.as<NDictionary>() : nullptr;
    // A reply can echo what was asked: the same secrets stay out of the log.
    if (dictionary != nullptr)
        logObject(kNLogDebug, redactedParameters(dictionary));
    else
        NLogHexDump(kTag, nullptr, kNLogInfo, m_replyData->bytes(), m_replyData->length());
    notifyFailure(m_result);
}

void ZVGSMessage::notifyFailure(int32_t code)
{
    NSmartPtr<ZVGSMessage> self(this);
    NLog(kTag, nullptr, kNLogDebug, "didFailHTTPWithError msg [%N], err %s (%d).", m_name.get(), NResultText(code),
        code);
    if (didFail.count() > 0) {
        didFail.invokeAll(this, code);
        return;
    }
    if (code == kZVGSResultTimeout && m_longPoll) {
        didTimeOut.invokeAll(this);
        return;
    }
    NLog(kTag, nullptr, kNLogDebug, "notifying disconnect %d", code);
    if (m_session != nullptr)
        m_session->disconnect(disconnectReasonForCode(code));
}

void ZVGSMessage::waitForSession()
{
    if (m_waiting || m_session == nullptr)
        return;
    m_session->stateChanged.add(this, &ZVGSMessage::sessionStateChanged);
    m_waiting = true;
}

void ZVGSMessage::stopWaiting()
{
    if (!m_waiting)
        return;
    if (m_session != nullptr)
        m_session->stateChanged.removeTarget(this);
    m_waiting = false;
}

void ZVGSMessage::sessionStateChanged(ZVGSConnection* session)
{
    NSmartPtr<ZVGSMessage> self(this);
    switch (session->connState()) {
    case kZVGSConnConnected:
        NLog(kTag, nullptr, kNLogDebug, "GS reconnected");
        stopWaiting();
        send();
        return;
    case kZVGSConnUpgradeRequired:
        NLog(kTag, nullptr, kNLogDebug, "GS upgrade required");
        stopWaiting();
        didFail.invokeAll(this, kZVGSResultUpgradeRequired);
        return;
    case kZVGSConnServerError:
        NLog(kTag, nullptr, kNLogDebug, "GS server error");
        stopWaiting();
        didFail.invokeAll(this, kZVGSResultServerError);
        return;
    default:
        return;
    }
}
