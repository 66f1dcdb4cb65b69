#include "zvp/wire/ZVPClient.h"

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/io/NCryptStream.h"
#include "CvShared/io/NReadByteBuffer.h"
#include "CvShared/sockets/NSocketStream.h"
#include "net/NSocketDispatcherVirtual.h"
#include "net/NSocketVirtual.h"
#include "zvp/wire/ZVPMessage.h"

N_REGISTER_CLASS(ZVPClientImpl, ZVPClient)

namespace {

constexpr const char* kTag = "ZVPClient";

uint32_t u32At(const std::vector<uint8_t>& bytes)
{
    return uint32_t(bytes[0]) | (uint32_t(bytes[1]) << 8) | (uint32_t(bytes[2]) << 16) | (uint32_t(bytes[3]) << 24);
}

// The agent's status at the head of an answer: 0, or its code as a failure. Agents send negative codes; a positive one
// is negated, since callers take every non-negative result for success.
int32_t statusResult(const std::vector<uint8_t>& bytes)
{
    const auto status = static_cast<int32_t>(u32At(bytes));
    if (status > 0)
        return -status;
    return status;
}

} // namespace

ZVPClientImpl::~ZVPClientImpl()
{
    NLog(kTag, this, kNLogDebug, "dtor");
    if (m_dispatcher)
        m_dispatcher->cancel();
    if (m_input)
        m_input->cancel();
    if (m_output)
        m_output->cancel();
}

void ZVPClientImpl::setStreams(NInputStream* input, NOutputStream* output, MZVPConnectionInfo* information)
{
    Lock lock(m_mutex);
    m_input = input;
    m_output = output;
    m_connectionInfo = information;
    m_streamKey = nullptr;
    if (information != nullptr) {
        if (NSmartPtr<NData> key = information->keyData(); key && key->length() >= 16)
            m_streamKey = key;
    }
}

void ZVPClientImpl::cancel()
{
    NSmartPtr<NSocketDispatcherVirtual> dispatcher;
    NSmartPtr<NInputStream> input;
    NSmartPtr<NOutputStream> output;
    {
        Lock lock(m_mutex);
        if (m_cancelled)
            return;
        m_cancelled = true;
        dispatcher = m_dispatcher;
        input = m_input;
        output = m_output;
        NLog(kTag, this, kNLogDebug, "cancelInternal");
    }
    if (dispatcher)
        dispatcher->cancel();
    if (input)
        input->cancel();
    if (output)
        output->cancel();
}

NSmartPtr<MZVPConnectionInfo> ZVPClientImpl::connectionInfo()
{
    Lock lock(m_mutex);
    return m_connectionInfo;
}

void ZVPClientImpl::serverVersion(int32_t version[3])
{
    Lock lock(m_mutex);
    for (int i = 0; i < 3; ++i)
        version[i] = m_version[i];
}

NSmartPtr<NString> ZVPClientImpl::errorText()
{
    Lock lock(m_mutex);
    return m_errorText;
}

bool ZVPClientImpl::isEncrypted()
{
    Lock lock(m_mutex);
    return m_encrypted;
}

int32_t ZVPClientImpl::send(Lock& lock, uint32_t type, const ZVPMessage* message)
{
    NWriteByteBuffer framed;
    if (int32_t result
        = ZVPWire::frameControl(type, message, m_framing13 ? ZVPFraming::k13 : ZVPFraming::kLegacy, &framed);
        result < 0)
        return result;
    NSmartPtr<NOutputStream> output = m_output;
    if (!output)
        return kNResultNotReady;
    lock.unlock();
    int32_t result = output->write(framed.bytes(), framed.length());
    lock.lock();
    return m_cancelled ? kNResultCancelled : result;
}

int32_t ZVPClientImpl::readExactly(Lock& lock, uint8_t* bytes, uint64_t length)
{
    NSmartPtr<NInputStream> input = m_input;
    if (!input)
        return kNResultNotReady;
    uint64_t count = 0;
    lock.unlock();
    int32_t result = length > 0 ? input->readFully(bytes, length, &count) : kNResultOK;
    lock.lock();
    if (m_cancelled)
        return kNResultCancelled;
    if (result >= 0 && count != length)
        result = kNResultEOF;
    return result;
}

int32_t ZVPClientImpl::readMessage(Lock& lock, uint32_t* type)
{
    m_receive.clear();
    if (!m_framing13) {
        uint8_t header[4];
        if (int32_t result = readExactly(lock, header, sizeof header); result < 0)
            return result;
        *type = uint32_t(header[0] | (header[1] << 8));
        m_receive.resize(uint32_t(header[2] | (header[3] << 8)));
        return readExactly(lock, m_receive.data(), m_receive.size());
    }
    std::vector<uint8_t> prefix;
    int64_t length = -1;
    while (length < 0) {
        if (prefix.size() >= ZVPWire::kMaxLengthVarintSize) {
            NLog(kTag, this, kNLogWarn, "bad varint");
            return kNResultFail;
        }
        uint8_t byte = 0;
        if (int32_t result = readExactly(lock, &byte, 1); result < 0)
            return result;
        prefix.push_back(byte);
        if ((byte & 0x80) == 0) {
            NReadByteBuffer reader { prefix.data(), prefix.size(), 0 };
            if (reader.readVarint(&length) < 0 || length < 0)
                return kNResultFail;
        }
    }
    // A peer's length is checked before anything is allocated for it.
    if (length == 0 || length > ZVPWire::kMaxControlLength13)
        return kNResultFail;
    std::vector<uint8_t> message(static_cast<size_t>(length));
    if (int32_t result = readExactly(lock, message.data(), message.size()); result < 0)
        return result;
    NReadByteBuffer reader { message.data(), message.size(), 0 };
    int64_t messageType = 0;
    if (reader.readVarint(&messageType) < 0 || messageType < 0 || messageType > 0xFFFF)
        return kNResultFail;
    *type = static_cast<uint32_t>(messageType);
    m_receive.assign(message.begin() + static_cast<std::ptrdiff_t>(reader.position), message.end());
    return kNResultOK;
}

int32_t ZVPClientImpl::serverError(const char* format)
{
    ZVPMessageError error;
    NReadByteBuffer reader { m_receive.data(), m_receive.size(), 0 };
    if (int32_t result = error.decode(reader); result < 0)
        return result;
    m_errorText = error.m_message;
    if (format != nullptr)
        NLog(kTag, this, kNLogWarn, format, error.m_message.get());
    else
        NLog(kTag, this, kNLogWarn, "server reporting error %d", error.m_code);
    return error.m_code < 0 ? static_cast<int32_t>(error.m_code) : kNResultFail;
}

int32_t ZVPClientImpl::hello(bool encryptionWanted)
{
    Lock lock(m_mutex);
    NLog(kTag, this, kNLogDebug, "sending client hello");
    ZVPMessageHello hello(1, 4, 0);
    if (int32_t result = send(lock, kZVPMessageHelloClient, &hello); result < 0)
        return result;
    uint32_t type = 0;
    if (int32_t result = readMessage(lock, &type); result < 0)
        return result;
    if (type != kZVPMessageHelloServer)
        return kNResultFail;
    ZVPMessageHello server;
    NReadByteBuffer reader { m_receive.data(), m_receive.size(), 0 };
    if (int32_t result = server.decode(reader); result < 0)
        return result;
    m_version[0] = server.m_major;
    m_version[1] = server.m_minor;
    m_version[2] = server.m_patch;
    NLog(kTag, this, kNLogDebug, "Got server hello %d.%d.%d", server.m_major, server.m_minor, server.m_patch);
    if (ZVPWire::usesFraming13(server.m_major, server.m_minor)) {
        NLog(kTag, this, kNLogDebug, "Switching to ZVP1.3 mode");
        m_framing13 = true;
    }
    m_encryptionWanted = encryptionWanted;
    if (m_connectionInfo && m_connectionInfo->kind() != MZVPConnectionInfo::kKindDirect && encryptionWanted
        && m_streamKey)
        return enableEncryption(lock);
    return kNResultOK;
}

int32_t ZVPClientImpl::enableEncryption(Lock& lock)
{
    NLog(kTag, this, kNLogDebug, "enabling client stream encryption");
    ZVPMessageEncryptionRequest request;
    if (int32_t result = send(lock, kZVPMessageEncryptionRelay, &request); result < 0)
        return result;
    uint32_t type = 0;
    if (int32_t result = readMessage(lock, &type); result < 0)
        return result;
    if (type == kZVPMessageError)
        return serverError(nullptr);
    if (type != kZVPMessageEncryptionRelayAnswer) {
        NLog(kTag, this, kNLogWarn, "server wrong message type %d, failing", type);
        return kNResultFail;
    }
    if (m_receive.size() < 5)
        return kNResultInsufficientData;
    if (int32_t status = statusResult(m_receive); status != 0)
        return status;
    NLog(kTag, this, kNLogDebug, "encryption enabled");
    auto input = nMake<NCryptInputStream>(m_input.get());
    auto output = nMake<NCryptOutputStream>(m_output.get());
    if (input->setKey(m_streamKey.get()) < 0 || output->setKey(m_streamKey.get()) < 0)
        return kNResultFail;
    m_input = input;
    m_output = output;
    m_encrypted = true;
    return kNResultOK;
}

int32_t ZVPClientImpl::startVirtualDispatcher()
{
    Lock lock(m_mutex);
    return startVirtualDispatcher(lock);
}

int32_t ZVPClientImpl::startVirtualDispatcher(Lock& lock)
{
    if (m_dispatcher)
        return kNResultOK;
    NLog(kTag, this, kNLogDebug, "starting virtual dispatcher");
    if (int32_t result = send(lock, kZVPMessageDispatcherRequest, nullptr); result < 0)
        return result;
    uint32_t type = 0;
    if (int32_t result = readMessage(lock, &type); result < 0)
        return result;
    if (type == kZVPMessageError)
        return serverError(nullptr);
    if (type != kZVPMessageDispatcherAnswer)
        return kNResultFail;
    if (m_receive.size() < 4)
        return kNResultInsufficientData;
    if (int32_t status = statusResult(m_receive); status != 0)
        return status;
    auto dispatcher = NSocketDispatcherVirtual::create(m_input.get(), m_output.get());
    dispatcher->start();
    m_dispatcher = dispatcher;
    NLog(kTag, this, kNLogDebug, "Connecting channel zero");
    NSmartPtr<NSocketVirtual> channelZero = dispatcher->createSocket();
    if (!channelZero)
        return kNResultCancelled;
    auto zero = NSocketEndpoint::createWithString(NString::stringWithUTF8String("0.0.0.0"), 0);
    lock.unlock();
    int32_t result = channelZero->connectWithTimeout(zero, kConnectTimeout);
    lock.lock();
    if (m_cancelled)
        return kNResultCancelled;
    if (result < 0)
        return result;
    NLog(kTag, this, kNLogDebug, "Channel zero connected");
    m_input = NSocketInputStream::create(channelZero.get());
    m_output = NSocketOutputStream::create(channelZero.get());
    return kNResultOK;
}

NSmartPtr<NSocketEndpoint> ZVPClientImpl::relayAddress()
{
    Lock lock(m_mutex);
    if (m_dispatcher)
        return NSocketEndpoint::createWithString(NString::stringWithUTF8String("0.0.0.0"), 1);
    if (m_connectionInfo)
        return m_connectionInfo->endpoint();
    return NSocketEndpoint::createWithString(NString::stringWithUTF8String("127.0.0.1"), kDefaultRelayPort);
}

int32_t ZVPClientImpl::connectRelaySocket(NSmartPtr<NSocket>* outSocket)
{
    NSmartPtr<NSocket> socket;
    NSmartPtr<NSocketEndpoint> address = relayAddress();
    {
        Lock lock(m_mutex);
        if (m_dispatcher)
            socket = m_dispatcher->createSocket();
        else if (m_connectionInfo)
            socket = m_connectionInfo->createSocket();
        else
            socket = NSocket::createTCP(address && address->address() ? address->address()->family() : 1);
    }
    if (!socket || !address)
        return kNResultFail;
    NLog(kTag, this, kNLogDebug, "connecting to %N", address.get());
    if (int32_t result = socket->connectWithTimeout(address, kConnectTimeout); result < 0)
        return result;
    NLog(kTag, this, kNLogDebug, "connected to %N", address.get());
    *outSocket = socket;
    return kNResultOK;
}

int32_t ZVPClientImpl::startRelay(
    uint16_t port, bool inPlace, NSmartPtr<NInputStream>* outInput, NSmartPtr<NOutputStream>* outOutput)
{
    Lock lock(m_mutex);
    if (!inPlace && m_connectionInfo && m_connectionInfo->kind() != MZVPConnectionInfo::kKindDirect) {
        NLog(kTag, this, kNLogDebug, "separate relay requested, tunnel or NUDP mode, starting VD if needed");
        if (int32_t result = startVirtualDispatcher(lock); result < 0)
            return result;
    }
    NLog(kTag, this, kNLogDebug, "starting non-encrypted relay :%d in place %d", port, inPlace ? 1 : 0);
    ZVPMessageRelayRequest request;
    request.m_inPlace = inPlace;
    request.m_port = port;
    if (int32_t result = send(lock, kZVPMessageRelayRequest, &request); result < 0)
        return result;
    uint32_t type = 0;
    if (int32_t result = readMessage(lock, &type); result < 0)
        return result == kNResultCancelled ? result : kNoRelayReply;
    if (type == kZVPMessageError)
        return serverError("server reporting error: %N");
    if (type != kZVPMessageRelayAnswer)
        return kNResultFail;
    if (m_receive.size() < 5)
        return kNResultInsufficientData;
    if (int32_t status = statusResult(m_receive); status != 0)
        return status;
    const bool agentEncrypts = m_receive[4] == 1;
    NSmartPtr<NInputStream> input;
    NSmartPtr<NOutputStream> output;
    if (inPlace) {
        input = m_input;
        output = m_output;
    } else {
        NSmartPtr<NSocket> socket;
        lock.unlock();
        int32_t result = connectRelaySocket(&socket);
        lock.lock();
        if (m_cancelled)
            return kNResultCancelled;
        if (result < 0)
            return result;
        input = NSocketInputStream::create(socket.get());
        output = NSocketOutputStream::create(socket.get());
    }
    if (agentEncrypts && m_streamKey) {
        auto cryptInput = nMake<NCryptInputStream>(input.get());
        auto cryptOutput = nMake<NCryptOutputStream>(output.get());
        if (cryptInput->setKey(m_streamKey.get()) < 0 || cryptOutput->setKey(m_streamKey.get()) < 0)
            return kNResultFail;
        input = cryptInput;
        output = cryptOutput;
    } else if (m_streamKey && !m_encrypted) {
        // The peer protocol allows it; the user should still learn that the relay is readable on the way.
        NLog(kTag, this, kNLogWarn, "relay runs in clear although a stream key exists");
    }
    *outInput = input;
    *outOutput = output;
    return kNResultOK;
}
