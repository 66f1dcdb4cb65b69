#include "zvp/wire/ZVPClientAsync.h"

#include <algorithm>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/io/NCryptStream.h"
#include "CvShared/io/NReadByteBuffer.h"
#include "CvShared/sockets/MStreamSocketInfo.h"
#include "net/NSocketNUDP.h"
#include "zvp/wire/ZVPClientModule.h"
#include "zvp/wire/ZVPPlatform.h"
#include "zvp/wire/ZVPWire.h"

N_REGISTER_CLASS(ZVPClientAsyncImpl, ZVPClientAsync)

namespace {

constexpr const char* kTag = "ZVPClientAsync";
constexpr int32_t kClientMajor = 1;
constexpr int32_t kClientMinor = 4;
constexpr int32_t kClientPatch = 0;
constexpr double kDisconnectGrace = 5.0;

bool contains(const std::vector<int64_t>& list, int64_t value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

} // namespace

ZVPClientAsyncImpl::~ZVPClientAsyncImpl()
{
    NLog(kTag, this, kNLogDebug, "~ZVPClientAsyncImpl %p", static_cast<const void*>(this));
    if (m_input)
        m_input->cancel();
    if (m_output)
        m_output->cancel();
}

void ZVPClientAsyncImpl::setStreams(NInputStream* input, NOutputStream* output, MZVPConnectionInfo* information)
{
    Lock lock(m_mutex);
    m_input = input;
    m_output = output;
    m_connectionInfo = information;
    if (information != nullptr) {
        if (NSmartPtr<NData> key = information->keyData(); key && key->length() >= 16)
            m_streamKey = key;
    }
}

void ZVPClientAsyncImpl::cancel()
{
    NSmartPtr<NInputStream> input;
    NSmartPtr<NOutputStream> output;
    {
        Lock lock(m_mutex);
        if (m_cancelled || m_closing)
            return;
        m_cancelled = true;
        NLog(kTag, this, kNLogDebug, "cancelInternal");
        input = m_input;
        output = m_output;
    }
    // Outside the mutex: a stream's cancel may wake threads that are about to take it.
    if (input)
        input->cancel();
    if (output)
        output->cancel();
}

NSmartPtr<MZVPConnectionInfo> ZVPClientAsyncImpl::connectionInfo()
{
    Lock lock(m_mutex);
    return m_connectionInfo;
}

bool ZVPClientAsyncImpl::isCancelled()
{
    Lock lock(m_mutex);
    return m_cancelled;
}

NSmartPtr<ZVPTransportSrc> ZVPClientAsyncImpl::transportSrc()
{
    Lock lock(m_mutex);
    return m_source;
}

NSmartPtr<ZVPTransportDest> ZVPClientAsyncImpl::transportDest()
{
    Lock lock(m_mutex);
    return m_destination;
}

void ZVPClientAsyncImpl::serverVersion(int32_t* major, int32_t* minor, int32_t* patch)
{
    Lock lock(m_mutex);
    *major = m_version[0];
    *minor = m_version[1];
    *patch = m_version[2];
}

void ZVPClientAsyncImpl::setClientCapabilities(const std::vector<int64_t>& capabilities)
{
    Lock lock(m_mutex);
    m_capabilities = capabilities;
}

NSmartPtr<NData> ZVPClientAsyncImpl::sessionToken()
{
    Lock lock(m_mutex);
    return m_sessionToken;
}

NSmartPtr<NInputStream> ZVPClientAsyncImpl::inputStream()
{
    Lock lock(m_mutex);
    return m_input;
}

NSmartPtr<NOutputStream> ZVPClientAsyncImpl::outputStream()
{
    Lock lock(m_mutex);
    return m_output;
}

NSmartPtr<NString> ZVPClientAsyncImpl::serverPlatform()
{
    Lock lock(m_mutex);
    return m_serverInfo.m_platform;
}

NSmartPtr<NString> ZVPClientAsyncImpl::serverPlatformVersion()
{
    Lock lock(m_mutex);
    return m_serverInfo.m_platformVersion;
}

std::vector<int64_t> ZVPClientAsyncImpl::serverCapabilities()
{
    Lock lock(m_mutex);
    return m_serverInfo.m_capabilities;
}

std::vector<int64_t> ZVPClientAsyncImpl::serverMessages()
{
    Lock lock(m_mutex);
    return m_serverInfo.m_acceptedMessages;
}

int64_t ZVPClientAsyncImpl::roundTripTime()
{
    Lock lock(m_mutex);
    return m_roundTrip;
}

NSmartPtr<NString> ZVPClientAsyncImpl::errorText()
{
    Lock lock(m_mutex);
    return m_errorText ? m_errorText : NString::stringWithUTF8String("N/A");
}

int32_t ZVPClientAsyncImpl::state()
{
    Lock lock(m_mutex);
    return m_state;
}

NSmartPtr<NData> ZVPClientAsyncImpl::streamKey()
{
    Lock lock(m_mutex);
    return m_streamKey;
}

void ZVPClientAsyncImpl::runQueued(Lock& lock)
{
    while (!m_queued.empty()) {
        std::vector<std::function<void()>> events;
        events.swap(m_queued);
        NSmartPtr<ZVPClientAsyncImpl> self(this);
        lock.unlock();
        for (auto& event : events)
            event();
        lock.lock();
    }
}

void ZVPClientAsyncImpl::queueError(int32_t code)
{
    m_events.error.retainTargets();
    queue([this, code] {
        m_events.error.invokeAll(code);
        Lock relock(m_mutex);
        m_events.error.releaseTargets();
    });
}

int32_t ZVPClientAsyncImpl::send(Lock& lock, uint32_t type, const ZVPMessage* message)
{
    NSmartPtr<ZVPTransportDest> destination = m_destination;
    if (destination) {
        lock.unlock();
        const int32_t result = destination->sendControlMessage(type, message);
        lock.lock();
        return result;
    }
    NWriteByteBuffer framed;
    if (int32_t result
        = ZVPWire::frameControl(type, message, m_framing13 ? ZVPFraming::k13 : ZVPFraming::kLegacy, &framed);
        result < 0)
        return result;
    NSmartPtr<NOutputStream> output = m_output;
    if (!output)
        return kNResultNotReady;
    lock.unlock();
    const int32_t result = output->write(framed.bytes(), framed.length());
    lock.lock();
    return result;
}

void ZVPClientAsyncImpl::fail(Lock& lock, int32_t code, const char* text)
{
    if (m_cancelled || m_closing)
        return;
    if (text != nullptr)
        m_errorText = NString::stringWithUTF8String(text);
    lock.unlock();
    cancel();
    lock.lock();
    queueError(code);
}

void ZVPClientAsyncImpl::unexpected(Lock& lock, uint32_t type)
{
    NLog(kTag, this, kNLogWarn, "unexpected message %d", type);
    m_state = kFailed;
    fail(lock, kUnexpectedMessage, "unexpected message");
}

void ZVPClientAsyncImpl::start(
    int32_t clientKind, NString* configurationURL, ZVPTransportSrc* source, ZVPTransportDest* destination)
{
    Lock lock(m_mutex);
    NLog(kTag, this, kNLogDebug, "sending client hello async");
    m_encryptionWanted = true;
    m_configurationURL = configurationURL;
    m_destination = destination;
    m_source = source;
    destination->setOutputStream(m_output.get(), false);
    source->withEvents([this](ZVPTransportSrc::Events& events) {
        events.control.add(static_cast<ZVPClientAsyncImpl*>(this), &ZVPClientAsyncImpl::onControlMessage);
    });
    source->setInputStream(m_input.get());
    ZVPMessageHello hello(kClientMajor, kClientMinor, kClientPatch);
    m_clientKind = clientKind;
    m_state = kHelloSent;
    if (int32_t result = send(lock, kZVPMessageHelloClient, &hello); result < 0) {
        m_state = kFailed;
        fail(lock, result, "failed to write hello");
    }
    runQueued(lock);
}

void ZVPClientAsyncImpl::disconnect(int32_t resultCode)
{
    Lock lock(m_mutex);
    ZVPMessageDisconnect message;
    message.m_value = resultCode;
    (void)send(lock, kZVPMessageDisconnect, &message);
    m_closing = true;
    // The message leaves from the writer thread: the client stays alive a little longer.
    if (NSmartPtr<NClassFactory> factory = NClassFactory::shared())
        factory->releaseAfterDelay(this, kDisconnectGrace);
}

void ZVPClientAsyncImpl::setAuthCredentials(ZVPClientAuthCredentials* credentials)
{
    Lock lock(m_mutex);
    m_credentials = credentials;
    sendAuthChoice(lock);
    runQueued(lock);
}

void ZVPClientAsyncImpl::sendAuthChoice(Lock& lock)
{
    const int32_t type = m_credentials ? m_credentials->m_authType : -1;
    static const int32_t kKnown[] = { 0, 2, 3, 5, 6, 8, 9 };
    if (std::find(std::begin(kKnown), std::end(kKnown), type) == std::end(kKnown)) {
        NLog(kTag, this, kNLogWarn, "Unknown auth type %d, moving to error state", type);
        m_state = kFailed;
        return;
    }
    ZVPMessageAuthChoice choice;
    choice.m_type = static_cast<uint8_t>(type);
    m_state = kAuthChosen;
    if (send(lock, kZVPMessageAuthChoice, &choice) < 0) {
        NLog(kTag, this, kNLogWarn, "failed to write req auth message");
        m_state = kFailed;
    }
}

void ZVPClientAsyncImpl::selectSession(NString* sessionId)
{
    Lock lock(m_mutex);
    sendSessionSelect(lock, sessionId);
    NSmartPtr<ZVPTransportSrc> source = m_source;
    if (source)
        source->resume();
    runQueued(lock);
}

void ZVPClientAsyncImpl::sendSessionSelect(Lock& lock, NString* sessionId)
{
    if (sessionId == nullptr) {
        startSession(lock);
        return;
    }
    ZVPMessageSessionSelect select;
    select.m_sessionId = sessionId;
    m_state = kSessionSelected;
    if (int32_t result = send(lock, kZVPMessageSessionSelect, &select); result < 0) {
        m_state = kFailed;
        fail(lock, result, "failed to write session select");
    }
}

int32_t ZVPClientAsyncImpl::sendMessage63(bool flag)
{
    Lock lock(m_mutex);
    ZVPMessageOption63 message;
    message.m_value = flag ? 1 : 0;
    return send(lock, kZVPMessageOption63, &message);
}

void ZVPClientAsyncImpl::setNotifyObserve(bool flag)
{
    Lock lock(m_mutex);
    if (!contains(m_serverInfo.m_acceptedMessages, kZVPMessageNotifyObserve)) {
        NLog(kTag, this, kNLogDebug, "ignoring notify observe %d since server does not support it", flag ? 1 : 0);
        return;
    }
    ZVPMessageNotifyObserve message;
    message.m_value = flag ? 1 : 0;
    (void)send(lock, kZVPMessageNotifyObserve, &message);
}

void ZVPClientAsyncImpl::onControlMessage(uint32_t type, const uint8_t* body, uint64_t length)
{
    NSmartPtr<ZVPClientAsyncImpl> self(this);
    Lock lock(m_mutex);
    NReadByteBuffer reader { body, length, 0 };
    handle(lock, type, reader);
    runQueued(lock);
}

void ZVPClientAsyncImpl::handle(Lock& lock, uint32_t type, NReadByteBuffer& reader)
{
    if (type == kZVPMessageKeepAlive) {
        (void)send(lock, kZVPMessageKeepAliveAnswer, nullptr);
        return;
    }
    if (type == kZVPMessageError) {
        ZVPMessageError error;
        if (int32_t result = error.decode(reader); result < 0) {
            fail(lock, result, "broken error message");
            return;
        }
        NLog(kTag, this, kNLogWarn, "got server error msg: %d [%N].", error.m_code, error.m_message.get());
        m_errorText = error.m_message;
        if (!m_cancelled && !m_closing)
            queueError(static_cast<int32_t>(error.m_code));
        return;
    }
    switch (m_state) {
    case kHelloSent:
        if (type != kZVPMessageHelloServer)
            return unexpected(lock, type);
        return onHello(lock, reader);
    case kAuthTypesRequested:
        if (type != kZVPMessageAuthTypes)
            return unexpected(lock, type);
        return onAuthTypes(lock, reader);
    case kAuthChosen:
        if (type == kZVPMessageDHParams)
            return onDHParams(lock, reader);
        if (type == kZVPMessageAuthResult)
            return onAuthResult(lock, reader);
        return unexpected(lock, type);
    case kEncryptionRequested:
        if (type == kZVPMessageEncryptionStart)
            onEncryptionStart(lock, reader.length);
        return;
    case kClientInfoSent:
        if (type != kZVPMessageServerInfo)
            return unexpected(lock, type);
        return onServerInfo(lock, reader);
    case kSessionsRequested:
        if (type != kZVPMessageSessions)
            return unexpected(lock, type);
        return onSessions(lock, reader);
    case kSessionSelected: {
        if (type != kZVPMessageSessionSelectResult)
            return unexpected(lock, type);
        int64_t result = 0;
        if (reader.readVarint(&result) < 0)
            result = 0;
        NLog(kTag, this, kNLogDebug, "got session select result %d", result);
        return startSession(lock);
    }
    case kRunning:
        return onRunningMessage(lock, type, reader);
    case kFailed:
        return;
    default:
        NLog(kTag, this, kNLogWarn, "unknown state %d, failing", m_state);
        return fail(lock, kNResultFail, "unknown state");
    }
}

void ZVPClientAsyncImpl::onHello(Lock& lock, NReadByteBuffer& reader)
{
    ZVPMessageHello hello;
    if (int32_t result = hello.decode(reader); result < 0)
        return fail(lock, result, "bad server hello");
    m_version[0] = hello.m_major;
    m_version[1] = hello.m_minor;
    m_version[2] = hello.m_patch;
    NLog(kTag, this, kNLogDebug, "Got server hello %d.%d.%d", hello.m_major, hello.m_minor, hello.m_patch);
    if (ZVPWire::usesFraming13(hello.m_major, hello.m_minor)) {
        NLog(kTag, this, kNLogDebug, "Switching to ZVP1.3 mode");
        m_framing13 = true;
        if (m_source)
            m_source->enableVarintFraming();
        if (m_destination)
            m_destination->enableVarintFraming();
    }
    ZVPMessageAuthTypesRequest request;
    request.m_types = { static_cast<uint8_t>(m_clientKind) };
    m_state = kAuthTypesRequested;
    if (send(lock, kZVPMessageAuthTypesRequest, &request) < 0) {
        NLog(kTag, this, kNLogWarn, "failed to write auth types message");
        m_state = kFailed;
    }
}

void ZVPClientAsyncImpl::onAuthTypes(Lock& lock, NReadByteBuffer& reader)
{
    ZVPMessageAuthTypes types;
    if (int32_t result = types.decode(reader); result < 0)
        return fail(lock, result, "bad auth types");
    auto offered = NMutableArray::array();
    for (uint8_t type : types.m_types)
        offered->addObject(NNumber::numberWithInt(type));
    m_offeredTypes = offered;
    m_events.authTypes.retainTargets();
    NSmartPtr<NArray> list = offered;
    queue([this, list] {
        m_events.authTypes.invokeAll(list.get());
        Lock relock(m_mutex);
        m_events.authTypes.releaseTargets();
    });
}

void ZVPClientAsyncImpl::onDHParams(Lock& lock, NReadByteBuffer& reader)
{
    ZVPMessageDHParams parameters;
    if (int32_t result = parameters.decode(reader); result < 0)
        return fail(lock, result, "bad DH parameters");
    m_authenticator = nMake<ZVPClientAuthDH2>();
    NSmartPtr<NData> answer;
    if (int32_t result = m_authenticator->answer(parameters, m_credentials.get(), &answer); result < 0) {
        m_state = kFailed;
        return fail(lock, result, result == kBrokenMessage ? "broken message" : "DH computation failed");
    }
    ZVPMessageDHResponse response;
    response.m_answer = answer;
    if (int32_t result = send(lock, kZVPMessageDHResponse, &response); result < 0)
        fail(lock, result, "failed to write DH answer");
}

void ZVPClientAsyncImpl::onAuthResult(Lock& lock, NReadByteBuffer& reader)
{
    ZVPMessageAuthResult result;
    if (result.decode(reader) < 0)
        return fail(lock, kBrokenMessage, "broken message");
    if (result.m_result != 0) {
        NLog(kTag, this, kNLogWarn, "auth error %d", static_cast<int32_t>(result.m_result));
        m_state = kFailed;
        const int32_t code = static_cast<int32_t>(result.m_result);
        if (m_events.authFailed.count() > 0) {
            m_events.authFailed.retainTargets();
            NSmartPtr<NString> text = result.m_text;
            NSmartPtr<NArray> offered = m_offeredTypes;
            queue([this, code, text, offered] {
                m_events.authFailed.invokeAll(code, text.get(), offered.get());
                Lock relock(m_mutex);
                m_events.authFailed.releaseTargets();
            });
        } else if (!m_cancelled && !m_closing) {
            queueError(kAuthFailed);
        }
        return;
    }
    NLog(kTag, this, kNLogDebug, "we've authenticated");
    if (result.m_token)
        m_sessionToken = result.m_token;
    if (!m_streamKey) {
        if (m_authenticator && m_authenticator->key()) {
            NLog(kTag, this, kNLogDebug, "reusing DH encryption key");
            m_streamKey = m_authenticator->key();
        } else {
            NLog(kTag, this, kNLogDebug, "no key in non-auth2");
        }
    }
    if (!m_encryptionWanted)
        return sendClientInfo(lock);
    ZVPMessageEncryptionRequest request;
    m_state = kEncryptionRequested;
    if (send(lock, kZVPMessageEncryptionRequest, &request) < 0)
        m_state = kFailed;
}

void ZVPClientAsyncImpl::onEncryptionStart(Lock& lock, uint64_t length)
{
    NLog(kTag, this, kNLogDebug, "server replied on encryption, starting");
    if (length < 5 || !m_streamKey) {
        // Without a key the link would run in clear while both ends believe it encrypted.
        NLog(kTag, this, kNLogWarn, "broken message");
        m_state = kFailed;
        return fail(lock, kBrokenMessage, "broken message");
    }
    if (int32_t result = enableEncryption(lock); result < 0) {
        m_state = kFailed;
        return fail(lock, result, "failed to enable encryption");
    }
    sendClientInfo(lock);
}

int32_t ZVPClientAsyncImpl::enableEncryption(Lock&)
{
    auto* socketInfo = queryInterfaceAs<MStreamSocketInfo>(m_output.get());
    NSmartPtr<NSocket> socket = socketInfo ? socketInfo->socket() : nullptr;
    if (m_destination && m_destination->isSocketMultichannel()) {
        if (auto* nudp = queryInterfaceAs<NSocketNUDP>(socket.get())) {
            if (int32_t result = nudp->enableReadEncryption(m_streamKey.get()); result < 0)
                return result;
            return nudp->enableWriteEncryption(m_streamKey.get());
        }
    }
    auto input = nMake<NCryptInputStream>(m_input.get());
    auto output = nMake<NCryptOutputStream>(m_output.get());
    if (int32_t result = input->setKey(m_streamKey.get()); result < 0)
        return result;
    if (int32_t result = output->setKey(m_streamKey.get()); result < 0)
        return result;
    m_input = input;
    m_output = output;
    if (m_destination)
        m_destination->setOutputStream(output.get(), false);
    if (m_source)
        m_source->setInputStream(input.get());
    return kNResultOK;
}

void ZVPClientAsyncImpl::sendClientInfo(Lock& lock)
{
    NLog(kTag, this, kNLogDebug, "writing client info");
    ZVPMessageClientInfo info;
    info.m_platform = NString::stringWithUTF8String(kZVPPlatformTag);
    info.m_platformVersion = NString::stringWithUTF8String(ZVPPlatformVersion().c_str());
    info.m_capabilities = m_capabilities;
    info.m_configurationURL = m_configurationURL;
    info.m_acceptedMessages = { kZVPMessageKeepAlive };
    m_state = kClientInfoSent;
    if (send(lock, kZVPMessageClientInfo, &info) < 0)
        m_state = kFailed;
}

void ZVPClientAsyncImpl::onServerInfo(Lock& lock, NReadByteBuffer& reader)
{
    ZVPMessageServerInfo info;
    if (info.decode(reader) < 0)
        return fail(lock, kBrokenMessage, "broken message");
    m_serverInfo.m_platform = info.m_platform;
    m_serverInfo.m_platformVersion = info.m_platformVersion;
    m_serverInfo.m_capabilities = info.m_capabilities;
    m_serverInfo.m_acceptedMessages = info.m_acceptedMessages;
    if (contains(info.m_acceptedMessages, kZVPMessageSessionsRequest)
        && contains(info.m_acceptedMessages, kZVPMessageSessionSelect)) {
        NLog(kTag, this, kNLogDebug, "performing session select");
        m_state = kSessionsRequested;
        if (int32_t result = send(lock, kZVPMessageSessionsRequest, nullptr); result < 0)
            fail(lock, result, "failed to write session request");
        return;
    }
    NLog(kTag, this, kNLogDebug, "server does not support session select");
    startSession(lock);
}

void ZVPClientAsyncImpl::onSessions(Lock& lock, NReadByteBuffer& reader)
{
    ZVPMessageSessions sessions;
    if (sessions.decode(reader) < 0)
        return fail(lock, kBrokenMessage, "broken message");
    m_sessions = sessions.m_sessions;
    const uint64_t count = m_sessions ? m_sessions->count() : 0;
    if (count >= 2) {
        NLog(kTag, this, kNLogDebug, "got %d sessions", static_cast<int64_t>(count));
        if (m_source)
            m_source->pause();
        m_events.sessions.retainTargets();
        NSmartPtr<NArray> list = m_sessions;
        queue([this, list] {
            m_events.sessions.invokeAll(list.get());
            Lock relock(m_mutex);
            m_events.sessions.releaseTargets();
        });
        return;
    }
    if (count == 1) {
        NLog(kTag, this, kNLogDebug, "single session, doing auto select");
        NSmartPtr<NObject> first = m_sessions->objectAtIndex(0);
        auto* entry = queryInterfaceAs<NDictionary>(first.get());
        NSmartPtr<NString> id
            = entry ? entry->objectForKeyAs<NString>(NString::stringWithUTF8String("sessionID")) : nullptr;
        return sendSessionSelect(lock, id.get());
    }
    NLog(kTag, this, kNLogDebug, "no sessions, doing auto select");
    startSession(lock);
}

void ZVPClientAsyncImpl::startSession(Lock& lock)
{
    if (int32_t result = send(lock, kZVPMessageStart, nullptr); result < 0) {
        m_state = kFailed;
        return fail(lock, result, "failed to write start");
    }
    if (m_source)
        m_source->startMultichannel();
    if (m_destination)
        m_destination->startMultichannel();
    m_state = kRunning;
    m_events.started.retainTargets();
    queue([this] {
        m_events.started.invokeAll();
        Lock relock(m_mutex);
        m_events.started.releaseTargets();
    });
}

void ZVPClientAsyncImpl::onRunningMessage(Lock& lock, uint32_t type, NReadByteBuffer& reader)
{
    if (type == kZVPMessageRoundTrip) {
        ZVPMessageRoundTrip roundTrip;
        if (roundTrip.decode(reader) < 0)
            return fail(lock, kBrokenMessage, "broken message");
        m_roundTrip = roundTrip.m_roundTrip;
        return;
    }
    if (type == kZVPMessageOpenConfirm) {
        ZVPMessageOpenConfirm confirm;
        if (confirm.decode(reader) < 0)
            return fail(lock, kBrokenMessage, "broken message");
        NSmartPtr<ZVPTransportChannelInfo> info = m_source ? m_source->handlerForChannel(confirm.m_channel) : nullptr;
        auto* channel = info ? queryInterfaceAs<MZVPChannelCallback>(info->m_handler.get()) : nullptr;
        if (channel == nullptr) {
            NLog(kTag, this, kNLogDebug, "ignoring OpenConfirm on unknown channel %d", confirm.m_channel);
            return;
        }
        NSmartPtr<MZVPChannelCallback> held(channel);
        NSmartPtr<ZVPTransportDest> destination = m_destination;
        const int64_t number = confirm.m_channel;
        const int64_t status = confirm.m_status;
        queue([held, destination, number, status] { held->onOpenConfirm(destination.get(), number, status); });
        return;
    }
    NLog(kTag, this, kNLogWarn, "unknown message %d, failing", type);
    fail(lock, kNResultFail, "unknown message");
}
