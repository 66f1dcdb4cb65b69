#include "CvShared/NIOPlistStream.h"

#include <vector>

#include "CvShared/NData.h"
#include "CvShared/NLogger.h"
#include "CvShared/NPropertyList.h"
#include "CvShared/NPropertyListWriter.h"
#include "CvShared/NStream.h"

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
