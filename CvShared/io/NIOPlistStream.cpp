#include "CvShared/io/NIOPlistStream.h"

#include <vector>

#include "CvShared/core/NData.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/io/NStream.h"
#include "CvShared/sockets/NSocket.h"
#include "CvShared/text/NPropertyList.h"
#include "CvShared/text/NPropertyListWriter.h"
#include "CvShared/threads/NRunLoop.h"

NSmartPtr<NMutableData> NIOPlistStream::messageData(const NObject* object)
{
    NSmartPtr<NMutableData> data = NMutableData::dataWithLength(kHeaderLength);
    if (object != nullptr && NPropertyListWriter::writeToData(object, data).failed()) {
        NLog("NIOPlistStream", nullptr, kNLogWarn, "epic");
        return nullptr;
    }
    uint64_t length = data->length() - kHeaderLength;
    if (length > UINT32_MAX) {
        NLog("NIOPlistStream", nullptr, kNLogWarn, "epic");
        return nullptr;
    }
    uint8_t* header = static_cast<uint8_t*>(data->mutableBytes());
    for (uint64_t i = 0; i < kHeaderLength; ++i)
        header[i] = uint8_t(length >> (8 * i));
    return data;
}

uint32_t NIOPlistStream::messageLength(const uint8_t* header)
{
    return uint32_t(header[0]) | uint32_t(header[1]) << 8 | uint32_t(header[2]) << 16 | uint32_t(header[3]) << 24;
}

int32_t NIOPlistStream::objectFromBody(const uint8_t* body, uint64_t length, NSmartPtr<NObject>& object)
{
    object = length == 0 ? nullptr : NPropertyList::parseBinary(body, length);
    return object != nullptr ? kNResultOK : kNResultFail;
}

int32_t NIOPlistStream::readMessage(NInputStream* stream, NSmartPtr<NObject>& object, uint64_t maxLength)
{
    object = nullptr;
    uint8_t header[kHeaderLength];
    uint64_t count = 0;
    if (int32_t result = stream->readFully(header, kHeaderLength, &count); result != kNResultOK)
        return result;
    uint32_t length = messageLength(header);
    if (maxLength != 0 && length > maxLength) {
        NLog("NIOPlistStream", nullptr, kNLogDebug, "corrupted");
        return kNResultFail;
    }
    std::vector<uint8_t> body(length);
    if (int32_t result = stream->readFully(body.data(), length, &count); result != kNResultOK)
        return result;
    return objectFromBody(body.data(), length, object);
}

int32_t NIOPlistStream::writeMessage(NOutputStream* stream, const NObject* object)
{
    NSmartPtr<NMutableData> data = messageData(object);
    if (data == nullptr)
        return kNResultFail;
    return stream->write(data->bytes(), data->length());
}

NSmartPtr<NSocket> NIOPlistStream::socket() const
{
    return m_stream->socket();
}

NSmartPtr<NIOPlistStream> NIOPlistStream::createWithSocket(NRunLoop* runLoop, NSocket* socket, const char* tag)
{
    NSmartPtr<NIOStream> stream = NIOStream::createWithSocket(runLoop, socket, tag);
    if (stream == nullptr)
        return nullptr;
    return nMake<NIOPlistStream>(stream, tag);
}

NSmartPtr<NIOPlistStream> NIOPlistStream::create(
    NRunLoop* runLoop, NInputStream* input, NOutputStream* output, const char* tag)
{
    NSmartPtr<NIOStream> stream = NIOStream::create(runLoop, input, output, tag);
    if (stream == nullptr)
        return nullptr;
    return nMake<NIOPlistStream>(stream, tag);
}

NIOPlistStream::NIOPlistStream(NIOStream* stream, const char* tag)
    : m_stream(stream)
    , m_tag(tag)
    , m_headerDone(NSelectorMake(this, &NIOPlistStream::headerDone))
    , m_bodyDone(NSelectorMake(this, &NIOPlistStream::bodyDone))
    , m_writeDone(NSelectorMake(this, &NIOPlistStream::writeDone))
{
}

NIOPlistStream::~NIOPlistStream()
{
    stop();
}

void NIOPlistStream::readMessage(MessageCallback* messageCallback)
{
    m_messageCallback = messageCallback;
    m_stream->read(int64_t(kHeaderLength), m_headerDone);
}

void NIOPlistStream::headerDone(NIOStream*, NData* data, int32_t result)
{
    if (result != kNResultOK) {
        failRead(result);
        return;
    }
    if (data == nullptr || data->length() != kHeaderLength) {
        failRead(kNResultFail);
        return;
    }
    const uint32_t length = messageLength(data->bytes());
    if (m_maxMessageLength != 0 && length > m_maxMessageLength) {
        NLog("NIOPlistStream", this, kNLogDebug, "corrupted");
        failRead(kNResultFail);
        return;
    }
    m_stream->read(int64_t(length), m_bodyDone);
}

void NIOPlistStream::bodyDone(NIOStream*, NData* data, int32_t result)
{
    if (result != kNResultOK) {
        deliverMessage(nullptr, result);
        return;
    }
    NSmartPtr<NObject> object;
    result = data != nullptr ? objectFromBody(data->bytes(), data->length(), object) : kNResultFail;
    deliverMessage(object, result);
}

void NIOPlistStream::failRead(int32_t result)
{
    // The stream is out of step once a length could not be read: nothing after it can be trusted.
    NSmartPtr<NIOPlistStream> self(this);
    m_stream->stop();
    deliverMessage(nullptr, result);
}

void NIOPlistStream::deliverMessage(NObject* object, int32_t result)
{
    NSmartPtr<MessageCallback> messageCallback = m_messageCallback;
    if (messageCallback != nullptr)
        messageCallback->perform(this, object, result);
}

void NIOPlistStream::writeMessage(const NObject* object, SentCallback* sentCallback)
{
    m_sentCallback = sentCallback;
    NSmartPtr<NMutableData> data = messageData(object);
    if (data == nullptr) {
        // Reported from the loop like any other write, never inside this call.
        m_stream->runLoop()->performSelector(NSelectorBind(this, &NIOPlistStream::sendFailed, kNResultFail), false);
        return;
    }
    m_stream->write(data->bytes(), data->length(), m_writeDone);
}

void NIOPlistStream::writeDone(NIOStream*, int32_t result)
{
    NSmartPtr<SentCallback> sentCallback = m_sentCallback;
    if (sentCallback != nullptr)
        sentCallback->perform(this, result);
}

void NIOPlistStream::sendFailed(int32_t result)
{
    writeDone(m_stream, result);
}

void NIOPlistStream::stop()
{
    if (m_stream != nullptr)
        m_stream->stop();
    m_messageCallback = nullptr;
    m_sentCallback = nullptr;
}
