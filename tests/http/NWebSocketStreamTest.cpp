// WebSocket frames: building and masking, reading frames back from pieces of any size, the handshake's
// accept value and response check, and the pong that answers a ping.
#include "http/NWebSocketStream.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "CvShared/threads/NRunLoop.h"
#include "CvShared/threads/NSync.h"
#include "http/HTTPTestSupport.h"
#include "http/NHTTPMessage.h"
#include "http/NWebSocketClient.h"
#include "tests/CvShared/CryptoTestStreams.h"
#include "tests/net/ProxyTestSupport.h"

namespace {

using httptest::str;

// A server frame (unmasked) or, with a key, a client frame.
std::string frame(uint8_t first, const std::string& payload, const std::string& key = "")
{
    std::string bytes(1, static_cast<char>(first));
    // The top bit of the second byte says that the frame is masked; the lower seven hold the
    // length or one of the markers 126 and 127.
    uint8_t maskBit = key.empty() ? 0 : 0x80;
    uint64_t n = payload.size();
    if (n < 126) {
        bytes += static_cast<char>(maskBit | n);
    } else if (n < 65536) {
        // The marker 126 announces two length bytes, high byte first: 300 is 0x012C and gives 126,
        // 0x01, 0x2C. The casts keep the low eight bits.
        bytes += static_cast<char>(maskBit | 126);
        bytes += static_cast<char>(n >> 8);
        bytes += static_cast<char>(n);
    } else {
        bytes += static_cast<char>(maskBit | 127);
        // Eight length bytes from the highest down: 65536 gives 0, 0, 0, 0, 0, 1, 0, 0.
        for (int i = 7; i >= 0; --i)
            bytes += static_cast<char>(n >> (8 * i));
    }
    // The key stands between the length and the payload; for a server frame it is empty and adds
    // nothing.
    bytes += key;
    // The key index starts at 0 in each frame, so payload byte 5 is combined with key byte 1.
    for (uint64_t i = 0; i < n; ++i)
        bytes += key.empty() ? payload[i] : static_cast<char>(payload[i] ^ key[i % 4]);
    return bytes;
}

// The outcome of one read call: its result code and the bytes it delivered.
struct Read {
    int32_t result;
    std::string bytes;
    // EXPECT_EQ on vectors of reads needs this comparison, and the stream operator below lets a
    // failed check print both lists readably.
    bool operator==(const Read& other) const { return result == other.result && bytes == other.bytes; }
};

std::ostream& operator<<(std::ostream& out, const Read& read)
{
    return out << "{" << read.result << ", \"" << read.bytes << "\"}";
}

// Every read until the source ends, -102 left out; the source hands out piece bytes at a time.
std::vector<Read> readAll(const std::string& wire, uint64_t piece, uint64_t readLength = 4096)
{
    auto source = nMake<test::ChunkedInputStream>(wire, piece);
    auto input = nMake<NWebSocketInputStream>(source);
    std::vector<Read> reads;
    std::vector<char> buffer(readLength);
    // The guard keeps a stream that reports "empty" forever from hanging the test. It has to stay
    // above the longest wire used here, 70014 bytes, since pieces of one byte can take a read for
    // each.
    for (int guard = 0; guard < 100000; ++guard) {
        uint64_t count = 0;
        int32_t result = input->read(buffer.data(), buffer.size(), &count);
        if (result == kNResultSocketEmpty)
            continue;
        // The first result that is neither data, text nor control ends the list and is recorded
        // without bytes. A clean run therefore ends in kNResultEOF, and an error would stand in
        // its place.
        if (result != kNResultOK && result != kNResultWebSocketControl && result != kNResultWebSocketText) {
            reads.push_back({ result, "" });
            break;
        }
        reads.push_back({ result, std::string(buffer.data(), count) });
    }
    return reads;
}

TEST(WebSocketFrameTest, HeaderLengthFollowsPayloadLength)
{
    // The lengths lie on both sides of each change of form: 125 is the last that fits the second
    // byte, 126 the first with two extra bytes, 65536 the first with eight. Headers that contain
    // zero bytes are given an explicit size, or the string would stop at the first of them.
    struct Case {
        uint64_t length;
        std::string header;
    } cases[] = {
        { 0, std::string("\x82\x00", 2) },
        { 125, "\x82\x7D" },
        { 126, std::string("\x82\x7E\x00\x7E", 4) },
        { 65535, "\x82\x7E\xFF\xFF" },
        { 65536, std::string("\x82\x7F\x00\x00\x00\x00\x00\x01\x00\x00", 10) },
    };
    for (const Case& c : cases) {
        std::string payload(c.length, 'p');
        NSmartPtr<NMutableData> unmasked
            = NWebSocketFrame::build(NWebSocketFrame::kBinary, payload.data(), c.length, false);
        ASSERT_NE(unmasked, nullptr);
        EXPECT_EQ(unmasked->stdString(), c.header + payload) << c.length;
        NSmartPtr<NMutableData> masked
            = NWebSocketFrame::build(NWebSocketFrame::kBinary, payload.data(), c.length, true);
        ASSERT_NE(masked, nullptr);
        ASSERT_EQ(masked->length(), c.header.size() + 4 + c.length);
        std::string wire = masked->stdString();
        // Masking changes nothing in the length form, only the top bit of the second byte: 0x7D
        // becomes 0xFD.
        EXPECT_EQ(uint8_t(wire[1]), uint8_t(c.header[1]) | 0x80);
        std::string key = wire.substr(c.header.size(), 4);
        // Applying the same XOR a second time restores the payload, so each byte must come back as
        // 'p'.
        for (uint64_t i = 0; i < c.length; ++i)
            ASSERT_EQ(char(wire[c.header.size() + 4 + i] ^ key[i % 4]), 'p') << c.length << " at " << i;
    }
}

TEST(WebSocketFrameTest, WideMaskingMatchesBytewiseAtEveryOffsetAndLength)
{
    // The four bytes all differ, so a wrong key position shows. 0x00 leaves a byte as it is and
    // 0xFF flips all its bits.
    const uint8_t key[4] = { 0x12, 0x9A, 0x00, 0xFF };
    std::string source;
    // The factor 37 makes neighbouring bytes differ. Lengths from 0 to 67 take in the multiples of
    // 4, 8, 16, 32 and 64 and the lengths just beside them, so both whole blocks and leftovers are
    // covered.
    for (int i = 0; i < 67; ++i)
        source += static_cast<char>(i * 37 + 5);
    for (uint64_t position = 0; position < 4; ++position) {
        for (uint64_t length = 0; length <= source.size(); ++length) {
            // A fresh copy for each run, because applyMask works in place and source is needed
            // unchanged for the comparison.
            std::string wide = source.substr(0, length);
            NWebSocketFrame::applyMask(reinterpret_cast<uint8_t*>(wide.data()), length, key, position);
            // position is where the piece starts within the payload: with position 3 its first
            // byte uses key[3], the next one key[0].
            for (uint64_t i = 0; i < length; ++i)
                ASSERT_EQ(uint8_t(wide[i]), uint8_t(source[i] ^ key[(position + i) % 4])) << position << "/" << length;
        }
    }
}

TEST(WebSocketFrameTest, MaskingKeysDiffer)
{
    // A one-byte payload has a two-byte header, so the key is bytes 2 to 5.
    std::string first = NWebSocketFrame::build(NWebSocketFrame::kBinary, "x", 1, true)->stdString().substr(2, 4);
    bool differs = false;
    // Two random keys may be equal by chance, so up to eight more are drawn and one that differs
    // is enough. A constant key would fail.
    for (int i = 0; i < 8 && !differs; ++i)
        differs = NWebSocketFrame::build(NWebSocketFrame::kBinary, "x", 1, true)->stdString().substr(2, 4) != first;
    EXPECT_TRUE(differs);
}

TEST(WebSocketInputStreamTest, ReadsFramesAlikeWhateverTheSplit)
{
    // 70000 is above 65535 and so needs the eight-byte length. Counting modulo 251, a prime, keeps
    // the pattern from repeating in step with power-of-two buffers, so a lost or shifted block
    // shows.
    std::string big(70000, 'b');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i % 251);
    // A control frame surfaces as two reads, first without bytes and then with its payload, so an
    // empty ping gives two empty reads. An empty binary frame gives no read. A fragmented message
    // opens with 0x02, goes on with 0x00 and closes with 0x80; the reads carry no mark of where
    // its frames met.
    struct Case {
        const char* name;
        std::string wire;
        std::vector<Read> reads;
    } cases[] = {
        { "binary", frame(0x82, "hello"), { { 0, "hello" }, { kNResultEOF, "" } } },
        { "masked binary", frame(0x82, "masked bytes", "\x01\x82\x33\xF4"),
            { { 0, "masked bytes" }, { kNResultEOF, "" } } },
        { "16-bit length", frame(0x82, std::string(300, 'm')), { { 0, std::string(300, 'm') }, { kNResultEOF, "" } } },
        { "64-bit length masked", frame(0x82, big, "\xAA\x55\x0F\xF0"), { { 0, big }, { kNResultEOF, "" } } },
        { "text", frame(0x81, "abc"), { { kNResultWebSocketText, "abc" }, { kNResultEOF, "" } } },
        { "fragmented binary", frame(0x02, "one ") + frame(0x00, "two ") + frame(0x80, "three"),
            { { 0, "one two three" }, { kNResultEOF, "" } } },
        { "empty ping then data", frame(0x89, "") + frame(0x82, "after"),
            { { kNResultWebSocketControl, "" }, { kNResultWebSocketControl, "" }, { 0, "after" },
                { kNResultEOF, "" } } },
        { "ping with payload", frame(0x89, "p!") + frame(0x82, "x"),
            { { kNResultWebSocketControl, "" }, { kNResultWebSocketControl, "p!" }, { 0, "x" }, { kNResultEOF, "" } } },
        { "close", frame(0x88, std::string("\x03\xE8", 2)),
            { { kNResultWebSocketControl, "" }, { kNResultWebSocketControl, std::string("\x03\xE8", 2) },
                { kNResultEOF, "" } } },
        // A control frame between fragments leaves the message what it was.
        { "ping inside a fragmented message", frame(0x02, "ab") + frame(0x89, "") + frame(0x80, "cd"),
            { { 0, "ab" }, { kNResultWebSocketControl, "" }, { kNResultWebSocketControl, "" }, { 0, "cd" },
                { kNResultEOF, "" } } },
        { "empty binary frame", frame(0x82, "") + frame(0x82, "z"), { { 0, "z" }, { kNResultEOF, "" } } },
    };
    for (const Case& c : cases) {
        // Pieces of one byte cut the headers, keys and lengths at each possible place; 1 << 20 is
        // more than the longest wire, so there the source does not split anything.
        for (uint64_t piece : { uint64_t(1), uint64_t(2), uint64_t(3), uint64_t(7), uint64_t(1 << 20) }) {
            std::vector<Read> reads = readAll(c.wire, piece);
            // Pieces split payloads: a read joins the one before when both carry bytes of the same kind.
            std::vector<Read> joined;
            // Empty reads are never joined, which keeps the two reads of an empty ping apart. In
            // the case with a ping between fragments, "ab" and "cd" stay separate because control
            // reads lie between them.
            for (const Read& read : reads) {
                if (!joined.empty() && read.result == joined.back().result && !read.bytes.empty()
                    && !joined.back().bytes.empty())
                    joined.back().bytes += read.bytes;
                else
                    joined.push_back(read);
            }
            EXPECT_EQ(joined, c.reads) << c.name << ", pieces of " << piece;
        }
    }
}

TEST(WebSocketInputStreamTest, ReadsNoMoreThanAskedAndCountsEveryByte)
{
    std::string wire = frame(0x82, "0123456789", "\x10\x20\x30\x40");
    auto source = nMake<test::ChunkedInputStream>(wire, 1 << 20);
    auto input = nMake<NWebSocketInputStream>(source);
    std::string out;
    // Smaller than the payload on purpose: ten bytes need at least four reads, and the unmasking
    // has to carry its key position from one to the next.
    char buffer[3];
    for (int guard = 0; guard < 100 && out.size() < 10; ++guard) {
        uint64_t count = 0;
        int32_t result = input->read(buffer, sizeof buffer, &count);
        ASSERT_TRUE(result == kNResultOK || result == kNResultSocketEmpty) << result;
        ASSERT_LE(count, sizeof buffer);
        out.append(buffer, count);
    }
    EXPECT_EQ(out, "0123456789");
    // The count is of wire bytes, not of delivered ones: 2 for the header, 4 for the key and 10
    // for the payload make 16.
    EXPECT_EQ(input->bytesRead(), wire.size());
}

TEST(WebSocketInputStreamTest, PingIsAnsweredWithItsPayloadAndStillSurfaces)
{
    std::string wire = frame(0x89, "are you there") + frame(0x82, "data");
    // Pieces of four bytes cut the 13-byte ping payload, so the pong can only be right if the
    // payload is gathered first.
    auto source = nMake<test::ChunkedInputStream>(wire, 4);
    auto input = nMake<NWebSocketInputStream>(source);
    auto sink = nMake<proxytest::RecordingOutputStream>();
    // With true the frames go out masked, as a client's must; the asynchronous test below passes
    // false and expects plain ones.
    auto output = nMake<NWebSocketOutputStream>(sink, true);
    // Links the two directions: from here on, reading a ping from the input writes a pong to this
    // output.
    input->setPongOutput(output);
    std::vector<Read> reads;
    char buffer[64];
    for (int guard = 0; guard < 1000; ++guard) {
        uint64_t count = 0;
        int32_t result = input->read(buffer, sizeof buffer, &count);
        if (result == kNResultEOF)
            break;
        if (result != kNResultSocketEmpty)
            reads.push_back({ result, std::string(buffer, count) });
    }
    ASSERT_FALSE(reads.empty());
    // Answering the ping does not hide it from the reader, who still sees the control result.
    EXPECT_EQ(reads.front(), (Read { kNResultWebSocketControl, "" }));
    EXPECT_EQ(reads.back(), (Read { 0, "data" }));
    // One masked pong with the ping's payload.
    const std::string& pong = sink->m_bytes;
    ASSERT_EQ(pong.size(), 2u + 4 + 13);
    // 0x8A is the final-frame bit 0x80 with opcode 10, the pong.
    EXPECT_EQ(uint8_t(pong[0]), 0x8A);
    EXPECT_EQ(uint8_t(pong[1]), 0x80 | 13);
    std::string payload;
    // The key occupies bytes 2 to 5 and the payload starts at byte 6.
    for (size_t i = 0; i < 13; ++i)
        payload += static_cast<char>(pong[6 + i] ^ pong[2 + i % 4]);
    EXPECT_EQ(payload, "are you there");
}

TEST(WebSocketOutputStreamTest, AsyncPongKeepsTheOwnersCompletion)
{
    NSmartPtr<NRunLoop> loop = NRunLoop::create();
    auto sink = nMake<proxytest::RecordingOutputStream>();
    auto output = nMake<NWebSocketOutputStream>(sink, false);
    int completions = 0;
    struct Probe final : NObject {
        int* count;
        void done(NOutputStream*, int32_t) { ++*count; }
    };
    auto probe = nMake<Probe>();
    probe->count = &completions;
    ASSERT_EQ(output->writeAsync(loop, "abc", 3, NSelectorMake(probe.get(), &Probe::done)), 0);
    // The pong is sent while the completion of the write above is still the owner's to receive;
    // the pong must neither replace that completion nor trigger it a second time.
    ASSERT_EQ(output->answerPing("p", 1), 0);
    // A fixed number of short runs instead of waiting for the first completion, so that a surplus
    // one would have time to arrive and be counted.
    for (int i = 0; i < 20; ++i)
        loop->runForInterval(0.001);
    EXPECT_EQ(completions, 1);
    // Five bytes for the data frame and three for the pong, in the order of the calls. The literal
    // is split because a hex escape takes in all hex digits that follow: "\x03abc" would be read
    // as one escape.
    EXPECT_EQ(sink->m_bytes,
        std::string("\x82\x03"
                    "abc"
                    "\x8A\x01"
                    "p",
            8));
}

TEST(WebSocketHandshakeTest, AcceptValueOfTheWorkedExample)
{
    // The key enters the digest as its Base64 text, without decoding, followed by the protocol's
    // fixed GUID. The 20 bytes of the SHA-1 digest become 28 Base64 characters.
    NSmartPtr<NString> value = NWebSocketClientGeneric::acceptValueForKey(str("dGhlIHNhbXBsZSBub25jZQ=="));
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->stdString(), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(WebSocketHandshakeTest, ResponseCheck)
{
    const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";
    const std::string good = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";
    // The failing cases each change one thing in the good response. The reason phrase does not
    // matter, as "101 OK" passes, and neither does the letter case of field names or of the
    // Upgrade and Connection values. Connection is compared as a whole, so a list of tokens gives
    // -1.
    struct Case {
        const char* name;
        std::string response;
        int32_t result;
    } cases[] = {
        { "good",
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: "
                + good + "\r\n\r\n",
            0 },
        { "letter case",
            "HTTP/1.1 101 OK\r\nupgrade: WebSocket\r\nconnection: upgrade\r\nsec-websocket-accept: " + good
                + "\r\n\r\n",
            0 },
        { "status 200",
            "HTTP/1.1 200 OK\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " + good
                + "\r\n\r\n",
            -1 },
        { "other digest",
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: "
            "AAAAAAAAAAAAAAAAAAAAAAAAAAA=\r\n\r\n",
            -1 },
        { "token list",
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: keep-alive, "
            "Upgrade\r\nSec-WebSocket-Accept: "
                + good + "\r\n\r\n",
            -1 },
        { "no accept", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n", -1 },
    };
    for (const Case& c : cases) {
        httptest::Parsed parsed = httptest::parse(false, c.response);
        NSmartPtr<NHTTPResponse> response = NHTTPResponse::responseFromMessage(parsed.message);
        EXPECT_EQ(NWebSocketClientGeneric::checkResponse(response, str(key)), c.result) << c.name;
    }
}

TEST(WebSocketHandshakeTest, UpgradeRequestCarriesTheStandardAndExtraFields)
{
    NSmartPtr<NURL> url = NURL::URLWithString(str("ws://127.0.0.1:8080/tunnel?id=4"));
    NSmartPtr<NMutableDictionary> extra = NMutableDictionary::dictionary();
    extra->setObject(str("session=1"), str("Cookie"));
    // Names a field that the request sets itself. The expected list has it once, with 14, so an
    // extra field replaces the standard one instead of standing beside it.
    extra->setObject(str("14"), str("Sec-WebSocket-Version"));
    NSmartPtr<NMutableHTTPRequest> request = NWebSocketClientGeneric::upgradeRequest(url, str("k=="), extra);
    ASSERT_NE(request, nullptr);
    httptest::Parsed parsed = httptest::parse(true, request->serializedData(false)->stdString());
    EXPECT_EQ(parsed.method, "GET");
    // The request line carries the path and the query without scheme and host; the host moves to
    // the Host field, together with its port.
    EXPECT_EQ(parsed.uri, "/tunnel?id=4");
    httptest::Lines expected = { { "Connection", "Upgrade" }, { "Cookie", "session=1" }, { "Host", "127.0.0.1:8080" },
        { "Sec-WebSocket-Key", "k==" }, { "Sec-WebSocket-Version", "14" }, { "Upgrade", "websocket" } };
    EXPECT_EQ(parsed.fields, expected);
}

} // namespace
