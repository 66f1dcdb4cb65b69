// What the fuzz targets of the own protocol's channels share: a multichannel destination that swallows
// everything the client sends, the walk over a stream's length-prefixed message bodies, and the round trip of
// a tagged channel message through the decoder of its type.
#pragma once

#include <cstdint>
#include <vector>

#include "CvShared/io/NBinaryCoder.h"
#include "CvShared/io/NReadByteBuffer.h"
#include "fuzz/FuzzSupport.h"
#include "net/MMultichannel.h"
#include "zvp/channels/ZVPChannelMessage.h"

class FuzzDiscardingOutput final : public NOutputStream {
    N_CLASS_NAME(FuzzDiscardingOutput)
public:
    N_QUERY_INTERFACE(NOutputStream)
    int32_t write(const void*, uint64_t) override { return 0; }
};

class FuzzDiscardingChannels final : public NObject, public MMultichannelDest {
    N_CLASS_NAME(FuzzDiscardingChannels)
public:
    N_QUERY_INTERFACE(NObject, MMultichannelDest)
    NSmartPtr<NOutputStream> openChannel(int64_t) override { return m_output; }
    int32_t sendMessage(int64_t, const void*, uint64_t, double) override { return -1; }

private:
    NSmartPtr<NOutputStream> m_output = nMake<FuzzDiscardingOutput>();
};

// The message bodies of a channel stream, in order, up to the first length that does not fit.
template <class Visit> void fuzzEachChannelBody(const uint8_t* bytes, uint64_t length, Visit visit)
{
    NReadByteBuffer reader { bytes, length, 0 };
    while (reader.position < reader.length) {
        int64_t size = 0;
        if (reader.readVarint(&size) < 0 || size < 0 || static_cast<uint64_t>(size) > reader.length - reader.position)
            return;
        visit(bytes + reader.position, static_cast<uint64_t>(size));
        reader.position += static_cast<uint64_t>(size);
    }
}

inline std::vector<uint8_t> fuzzWrittenMessage(MDataCoding* message)
{
    auto encoder = nMake<NBinaryEncoder>();
    if (message->encodeWithEncoder(encoder.get()) < 0)
        return {};
    return std::vector<uint8_t>(encoder->buffer()->bytes(), encoder->buffer()->bytes() + encoder->buffer()->length());
}

// A decoded tagged message writes bytes that decode to a message writing the same bytes. A copy may fail to
// decode: text that is no UTF-8 reads as none, which the writer leaves out.
template <class MessageForType>
void fuzzCheckChannelRoundTrip(const uint8_t* bytes, uint64_t length, MessageForType messageForType)
{
    NBinaryDecoder decoder;
    uint8_t type = 0;
    if (ZVPScheme::readType(&decoder, bytes, length, &type) < 0)
        return;
    NSmartPtr<NObject> message = messageForType(type);
    auto* coding = queryInterfaceAs<MDataCoding>(message.get());
    if (coding == nullptr || coding->decodeWithDecoder(&decoder) < 0)
        return;
    const std::vector<uint8_t> first = fuzzWrittenMessage(coding);
    if (first.empty())
        return;
    NBinaryDecoder again;
    uint8_t secondType = 0;
    ZV_FUZZ_CHECK(ZVPScheme::readType(&again, first.data(), first.size(), &secondType) >= 0 && secondType == type);
    NSmartPtr<NObject> copy = messageForType(type);
    auto* copyCoding = queryInterfaceAs<MDataCoding>(copy.get());
    if (copyCoding == nullptr || copyCoding->decodeWithDecoder(&again) < 0)
        return;
    ZV_FUZZ_CHECK(fuzzWrittenMessage(copyCoding) == first);
}
