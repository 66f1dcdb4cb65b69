#include "zvp/ZVPClientModule.h"

#include "CvShared/NLogger.h"
#include "CvShared/NReadByteBuffer.h"
#include "zvp/ZVPMessage.h"
#include "zvp/ZVPTransportDest.h"

int64_t ZVPClientModule::channelId()
{
    NRecursiveLock lock(m_moduleMutex);
    return m_channel;
}

void ZVPClientModule::setMessageLimit(uint64_t limit)
{
    NRecursiveLock lock(m_moduleMutex);
    m_messageLimit = limit;
}

void ZVPClientModule::setChannelStream(NOutputStream* stream)
{
    NRecursiveLock lock(m_moduleMutex);
    m_channelStream = stream;
}

NSmartPtr<NOutputStream> ZVPClientModule::channelStream()
{
    NRecursiveLock lock(m_moduleMutex);
    return m_channelStream;
}

void ZVPClientModule::reportChannelError(int32_t code, const char* text)
{
    NSmartPtr<NString> message = NString::stringWithUTF8String(text);
    NRecursiveLock lock(m_moduleMutex);
    m_onChannelError.retainTargets();
    lock.unlock();
    m_onChannelError.invokeAll(this, code, message.get());
    lock.lock();
    m_onChannelError.releaseTargets();
}

int32_t ZVPClientModule::onData(int64_t, const uint8_t* bytes, uint64_t length)
{
    NRecursiveLock lock(m_moduleMutex);
    m_reassembly.insert(m_reassembly.end(), bytes, bytes + length);
    uint64_t consumed = 0;
    int32_t failure = 0;
    while (consumed < m_reassembly.size()) {
        NReadByteBuffer reader { m_reassembly.data() + consumed, m_reassembly.size() - consumed, 0 };
        int64_t messageLength = 0;
        const int32_t result = reader.readVarint(&messageLength);
        if (result == kNResultInsufficientData)
            break;
        // A malformed prefix or a length past the limit is never waited for.
        if (result < 0 || messageLength < 0 || static_cast<uint64_t>(messageLength) > m_messageLimit) {
            failure = kNResultFail;
            break;
        }
        if (reader.length - reader.position < static_cast<uint64_t>(messageLength))
            break;
        const uint8_t* message = reader.bytes + reader.position;
        consumed += reader.position + static_cast<uint64_t>(messageLength);
        // The message is copied: onMessage may reach the module again.
        std::vector<uint8_t> copy(message, message + messageLength);
        if (int32_t handled = onMessage(copy.data(), copy.size()); handled < 0) {
            failure = handled;
            break;
        }
    }
    if (failure < 0) {
        m_reassembly.clear();
        lock.unlock();
        reportChannelError(failure, "decoding message fail");
        return failure;
    }
    m_reassembly.erase(m_reassembly.begin(), m_reassembly.begin() + static_cast<std::ptrdiff_t>(consumed));
    return kNResultOK;
}

int32_t ZVPClientModule::openChannel(
    ZVPTransportSrc* source, ZVPTransportDest* destination, NData* name, int64_t* outChannel)
{
    NRecursiveLock lock(m_moduleMutex);
    m_source = source;
    m_destination = destination;
    const int64_t channel = source->takeChannelNumber();
    if (destination != nullptr) {
        ZVPMessageChannelOpen open;
        open.m_channel = channel;
        if (name != nullptr)
            open.m_name.assign(reinterpret_cast<const char*>(name->bytes()), name->length());
        (void)destination->sendControlMessage(kZVPMessageChannelOpen, &open);
    }
    *outChannel = channel;
    m_channel = channel;
    source->addChannelHandler(channel, this, name);
    return kNResultOK;
}

int32_t ZVPClientModule::closeChannel(int64_t channel)
{
    NSmartPtr<NOutputStream> stream;
    {
        NRecursiveLock lock(m_moduleMutex);
        if (m_destination) {
            ZVPMessageChannelClose close;
            close.m_value = channel;
            (void)m_destination->sendControlMessage(kZVPMessageChannelClose, &close);
        }
        if (m_source)
            m_source->removeHandlerForChannel(channel);
        stream = m_channelStream;
    }
    if (stream)
        stream->cancel();
    return kNResultOK;
}

int32_t ZVPClientModule::sendMessage(const void* bytes, uint64_t length)
{
    NSmartPtr<NOutputStream> stream = channelStream();
    if (!stream)
        return kNResultNotReady;
    NWriteByteBuffer framed;
    (void)framed.writeVarint(static_cast<int64_t>(length));
    (void)framed.appendBytes(bytes, length);
    return stream->write(framed.bytes(), framed.length());
}
