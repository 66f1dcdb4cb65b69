#include "CvShared/NIOPlistStream.h"

#include <cstring>
#include <deque>
#include <gtest/gtest.h>
#include <string>

#include "CvShared/NPropertyListWriter.h"
#include "CvShared/NStream.h"
#include "PlistTestSupport.h"

using plisttest::canonical;

namespace {

// Delivers the bytes in the chunks given, one chunk (or what is left of it) per read, as a socket
// hands over what one packet brought.
class ChunkedInputStream final : public NInputStream {
public:
    explicit ChunkedInputStream(std::deque<std::string> chunks)
        : m_chunks(std::move(chunks))
    {
    }

    int32_t waitForData(double) override { return m_chunks.empty() ? kNResultEOF : kNResultOK; }
    int32_t read(void* buffer, uint64_t length, uint64_t* outCount) override
    {
        if (m_chunks.empty())
            return kNResultEOF;
        std::string& chunk = m_chunks.front();
        uint64_t count = std::min<uint64_t>(length, chunk.size());
        std::memcpy(buffer, chunk.data(), count);
        chunk.erase(0, count);
        if (chunk.empty())
            m_chunks.pop_front();
        if (outCount != nullptr)
            *outCount = count;
        return kNResultOK;
    }
    size_t chunksLeft() const { return m_chunks.size(); }

private:
    std::deque<std::string> m_chunks;
};

class StringOutputStream final : public NOutputStream {
public:
    int32_t write(const void* bytes, uint64_t length) override
    {
        m_bytes.append(static_cast<const char*>(bytes), length);
        return kNResultOK;
    }
    std::string m_bytes;
};

std::string frame(const NObject* object)
{
    NSmartPtr<NMutableData> data = NIOPlistStream::messageData(object);
    return data == nullptr ? std::string() : data->stdString();
}

NSmartPtr<NObject> message(const char* key, int value)
{
    return NDictionary::dictionaryWithObject(NNumber::numberWithInt(value), NString::stringWithUTF8String(key));
}

} // namespace

TEST(NIOPlistStreamTest, FramesWithALittleEndianLength)
{
    EXPECT_EQ(frame(nullptr), std::string("\0\0\0\0", 4));

    NSmartPtr<NObject> object = message("protodata", 1);
    std::string framed = frame(object);
    NSmartPtr<NMutableData> body = NPropertyListWriter::binaryData(object);
    ASSERT_EQ(framed.size(), body->length() + 4);
    EXPECT_EQ(NIOPlistStream::messageLength(reinterpret_cast<const uint8_t*>(framed.data())), body->length());
    EXPECT_EQ(uint8_t(framed[0]), body->length());
    EXPECT_EQ(framed.substr(4), body->stdString());

    const uint8_t five[] = { 0x05, 0x00, 0x00, 0x00 };
    EXPECT_EQ(NIOPlistStream::messageLength(five), 5u);
    const uint8_t large[] = { 0x01, 0x02, 0x03, 0x84 };
    EXPECT_EQ(NIOPlistStream::messageLength(large), 0x84030201u);

    NSmartPtr<StringOutputStream> out = nMake<StringOutputStream>();
    EXPECT_EQ(NIOPlistStream::writeMessage(out, object), kNResultOK);
    EXPECT_EQ(NIOPlistStream::writeMessage(out, nullptr), kNResultOK);
    EXPECT_EQ(out->m_bytes, framed + std::string("\0\0\0\0", 4));
}

TEST(NIOPlistStreamTest, TwoMessagesInOneReadArriveAsTwoMessages)
{
    NSmartPtr<ChunkedInputStream> in = nMake<ChunkedInputStream>(
        std::deque<std::string> { frame(message("first", 1)) + frame(message("second", 2)) });
    NSmartPtr<NObject> object;
    ASSERT_EQ(NIOPlistStream::readMessage(in, object), kNResultOK);
    EXPECT_EQ(canonical(object), canonical(message("first", 1)));
    ASSERT_EQ(NIOPlistStream::readMessage(in, object), kNResultOK);
    EXPECT_EQ(canonical(object), canonical(message("second", 2)));
    EXPECT_EQ(NIOPlistStream::readMessage(in, object), kNResultEOF);
    EXPECT_EQ(object, nullptr);
}

TEST(NIOPlistStreamTest, AMessageSplitOverManyReadsArrivesWhole)
{
    std::string framed = frame(message("split", 3));
    std::deque<std::string> chunks;
    for (char byte : framed)
        chunks.emplace_back(1, byte);
    NSmartPtr<ChunkedInputStream> in = nMake<ChunkedInputStream>(chunks);
    NSmartPtr<NObject> object;
    ASSERT_EQ(NIOPlistStream::readMessage(in, object), kNResultOK);
    EXPECT_EQ(canonical(object), canonical(message("split", 3)));
}

TEST(NIOPlistStreamTest, BadBodiesFailButTheStreamStaysUsable)
{
    std::string notAPlist = std::string("\x05\0\0\0", 4) + "hello";
    std::string empty("\0\0\0\0", 4);
    NSmartPtr<ChunkedInputStream> in
        = nMake<ChunkedInputStream>(std::deque<std::string> { notAPlist + empty + frame(message("next", 4)) });
    NSmartPtr<NObject> object;
    EXPECT_EQ(NIOPlistStream::readMessage(in, object), kNResultFail);
    EXPECT_EQ(NIOPlistStream::readMessage(in, object), kNResultFail);
    ASSERT_EQ(NIOPlistStream::readMessage(in, object), kNResultOK);
    EXPECT_EQ(canonical(object), canonical(message("next", 4)));
}

TEST(NIOPlistStreamTest, OversizedAndCutMessagesAreReported)
{
    // A hostile length is refused before anything is buffered.
    NSmartPtr<ChunkedInputStream> huge
        = nMake<ChunkedInputStream>(std::deque<std::string> { std::string("\xFF\xFF\xFF\xFF", 4) + "rest" });
    NSmartPtr<NObject> object;
    EXPECT_EQ(NIOPlistStream::readMessage(huge, object), kNResultFail);
    EXPECT_EQ(huge->chunksLeft(), 1u);

    std::string framed = frame(message("limit", 5));
    uint64_t bodyLength = framed.size() - 4;
    NSmartPtr<ChunkedInputStream> limited = nMake<ChunkedInputStream>(std::deque<std::string> { framed });
    EXPECT_EQ(NIOPlistStream::readMessage(limited, object, bodyLength - 1), kNResultFail);

    NSmartPtr<ChunkedInputStream> cut
        = nMake<ChunkedInputStream>(std::deque<std::string> { framed.substr(0, framed.size() - 3) });
    EXPECT_EQ(NIOPlistStream::readMessage(cut, object), kNResultEOF);
    NSmartPtr<ChunkedInputStream> cutHeader
        = nMake<ChunkedInputStream>(std::deque<std::string> { framed.substr(0, 2) });
    EXPECT_EQ(NIOPlistStream::readMessage(cutHeader, object), kNResultEOF);
}
