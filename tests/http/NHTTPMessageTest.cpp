#include "http/NHTTPMessage.h"

#include <gtest/gtest.h>
#include <string>

#include "CvShared/core/NArray.h"
#include "CvShared/io/NDataInputStream.h"
#include "HTTPTestSupport.h"

using namespace httptest;

namespace {

struct MessageCase {
    const char* name;
    bool request;
    std::string input;
    uint32_t flags;
    int32_t result;
    uint32_t state;
    // Checked only for inputs that parse.
    uint64_t consumed = 0;
    int32_t status = 0;
    std::string first = {}; // method or version
    std::string second = {}; // uri or reason
    std::string body = {};
    Lines fields = {};
};

const std::string kLongField = "X-Long: " + std::string(16384, 'a');

const MessageCase kCases[] = {
    { "ResponseWithBody", false, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc", 0, 0, 3, 41, 200, "HTTP/1.1", "OK",
        "abc", { { "Content-Length", "3" } } },
    { "BytesAfterTheBodyStay", false, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcHTTP/1.1", 0, 0, 3, 41, 200,
        "HTTP/1.1", "OK", "abc", { { "Content-Length", "3" } } },
    { "NoLengthEndsAtTheEmptyLine", false, "HTTP/1.0 204 No Content\r\nServer: x\r\n\r\nEXTRA", 0, 0, 3, 38, 204,
        "HTTP/1.0", "No Content", "", { { "Server", "x" } } },
    { "ZeroLengthCompletes", false, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 0, 0, 3, 38, 200, "HTTP/1.1", "OK",
        "", { { "Content-Length", "0" } } },
    { "ZeroLengthHeaderOnlyStaysInBody", false, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 1, 0, 2, 38, 200,
        "HTTP/1.1", "OK", "", { { "Content-Length", "0" } } },
    { "HeaderOnlyKeepsTheBodyBack", false, "HTTP/1.1 200 OK\r\ncontent-length: 3\r\n\r\nabc", 1, 0, 2, 38, 200,
        "HTTP/1.1", "OK", "", { { "content-length", "3" } } },
    { "NegativeLength", false, "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", 0, -603, 1 },
    { "LengthPast32Bits", false, "HTTP/1.1 200 OK\r\nContent-Length: 4294967296\r\n\r\n", 0, -603, 1 },
    { "LengthNotANumber", false, "HTTP/1.1 200 OK\r\nContent-Length: 12a\r\n\r\n", 0, -1, 1 },
    { "LengthOverflow", false, "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n", 0, -4, 1 },
    { "TwoDifferentLengths", false, "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 0, -1, 1 },
    { "StatusLineWithoutSecondSpace", false, "HTTP/1.1 200\r\n\r\n", 0, -1, 0 },
    { "StatusLineWithEmptyReason", false, "HTTP/1.1 200 \r\n\r\n", 0, 0, 3, 17, 200, "HTTP/1.1", "", "", {} },
    { "StatusNotANumber", false, "HTTP/1.1 abc Weird\r\n\r\n", 0, 0, 3, 22, 0, "HTTP/1.1", "Weird", "", {} },
    { "FieldWithoutColon", false, "HTTP/1.1 200 OK\r\nBroken\r\n\r\n", 0, -1, 1 },
    { "FieldSpacingAndLeadingSpace", false, "HTTP/1.1 200 OK\r\nA:1\r\nB:   2  \r\n C: 3\r\n\r\n", 0, 0, 3, 41, 200,
        "HTTP/1.1", "OK", "", { { " C", "3" }, { "A", "1" }, { "B", "2" } } },
    { "RepeatedFieldsJoinCaseVariantsStayApart", false, "HTTP/1.1 200 OK\r\nVia: a\r\nVia: b\r\nvia: c\r\n\r\n", 0, 0,
        3, 43, 200, "HTTP/1.1", "OK", "", { { "Via", "a, b" }, { "via", "c" } } },
    { "BareLineFeedsAndExtraCarriageReturns", false, "HTTP/1.1 200 OK\r\r\nA: 1\n\r\r\n", 0, 0, 3, 26, 200, "HTTP/1.1",
        "OK", "", { { "A", "1" } } },
    { "ByteAbove127", false, "HTTP/1.1 200 OK\r\nA: \xc3\xa9\r\n\r\n", 0, -1, 1 },
    { "RequestWithBody", true, "POST /a?b=1 HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\nhi", 0, 0, 3, 54, 0, "POST",
        "/a?b=1", "hi", { { "Content-Length", "2" }, { "Host", "h" } } },
    { "RequestVersionKeepsItsSpaces", true, "GET / HTTP/1.1 extra\r\n\r\n", 0, 0, 3, 24, 0, "GET", "/", "", {} },
    { "RequestLineWithOneSpace", true, "GET /\r\n\r\n", 0, -1, 0 },
};

std::string versionOrMethod(const Parsed& parsed, bool request)
{
    return request ? parsed.method : parsed.version;
}

TEST(NHTTPMessageTest, EveryMessageParsesAlikeInEverySplit)
{
    for (const MessageCase& c : kCases) {
        Parsed whole = parse(c.request, c.input, 0, c.flags);
        EXPECT_EQ(whole.result, c.result) << c.name;
        EXPECT_EQ(whole.state, c.state) << c.name;
        if (c.result == 0) {
            EXPECT_EQ(whole.consumed, c.consumed) << c.name;
            EXPECT_EQ(versionOrMethod(whole, c.request), c.first) << c.name;
            EXPECT_EQ(c.request ? whole.uri : whole.reason, c.second) << c.name;
            EXPECT_EQ(whole.status, c.status) << c.name;
            EXPECT_EQ(whole.body, c.body) << c.name;
            EXPECT_EQ(whole.fields, c.fields) << c.name;
            if (c.state == 3) {
                EXPECT_EQ(whole.mode, c.request ? 2u : 3u) << c.name;
            }
        }
        for (size_t piece : kPieceSizes) {
            Parsed split = parse(c.request, c.input, piece, c.flags);
            if (c.result == 0) {
                EXPECT_TRUE(split == whole) << c.name << " in pieces of " << piece;
            }
            EXPECT_EQ(split.result, c.result) << c.name << " in pieces of " << piece;
            EXPECT_EQ(split.state, c.state) << c.name << " in pieces of " << piece;
        }
    }
}

TEST(NHTTPMessageTest, AnUnfinishedLineLongerThanTheLimitFails)
{
    std::string line = "HTTP/1.1 200 OK\r\nX: " + std::string(16384, 'a');
    auto message = NHTTPMessage::newResponseParser();
    uint64_t consumed = 0;
    EXPECT_EQ(message->appendBytes(line.data(), 17 + 16384, &consumed, 0), 0);
    EXPECT_EQ(message->appendBytes(line.data() + 17 + 16384, line.size() - 17 - 16384, &consumed, 0), -602);
    // A longer line fails in pieces of every size; whole within one chunk it is accepted.
    std::string longer = "HTTP/1.1 200 OK\r\nX: " + std::string(20000, 'a') + "\r\n\r\n";
    for (size_t piece : { 1, 2, 7, 1000 })
        EXPECT_EQ(parse(false, longer, piece).result, -602) << piece;
    Parsed whole = parse(false, longer);
    EXPECT_EQ(whole.result, 0);
    EXPECT_EQ(whole.state, 3u);
    EXPECT_EQ(text(whole.message->header()->valueForField(NSTR("X"))), std::string(20000, 'a'));
}

TEST(NHTTPMessageTest, TheHeaderBlockIsCappedWhetherLinesArriveWholeOrInPieces)
{
    std::string input = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; input.size() <= NHTTPMessage::kMaxHeaderBlock; ++i)
        input += "X-Field-" + std::to_string(i) + ": " + std::string(100, 'v') + "\r\n";
    input += "\r\n";
    for (size_t piece : kPieceSizes)
        EXPECT_EQ(parse(false, input, piece).result, -602) << piece;

    // Just below the cap is fine.
    std::string fits = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; fits.size() + 1000 + 2 < NHTTPMessage::kMaxHeaderBlock; ++i)
        fits.append("F")
            .append(std::to_string(100000 + i))
            .append(": ")
            .append(std::string(1000 - 11, 'v'))
            .append("\r\n");
    fits += "L: " + std::string(NHTTPMessage::kMaxHeaderBlock - fits.size() - 2 - 5, 'v') + "\r\n\r\n";
    ASSERT_EQ(fits.size(), NHTTPMessage::kMaxHeaderBlock);
    Parsed parsed = parse(false, fits, 4096);
    EXPECT_EQ(parsed.result, 0);
    EXPECT_EQ(parsed.state, 3u);
}

TEST(NHTTPMessageTest, AChunkEndingInsideALineKeepsItForTheNextChunk)
{
    auto message = NHTTPMessage::newResponseParser();
    uint64_t consumed = 0;
    EXPECT_EQ(message->appendBytes("HTTP/1.1 30", 11, &consumed, 0), 0);
    EXPECT_EQ(consumed, 11u);
    EXPECT_EQ(message->parseState(), NHTTPMessage::kStartLine);
    EXPECT_EQ(message->appendBytes("1 Moved\r\nLocation: /x\r\n\r\n", 26, &consumed, 0), 0);
    EXPECT_EQ(message->statusCode(), 301);
    EXPECT_EQ(text(message->reasonPhrase()), "Moved");
    EXPECT_TRUE(message->isComplete());
}

TEST(NHTTPMessageTest, BuiltMessagesRefuseBytes)
{
    auto built = NHTTPMessage::newRequest(NSTR("GET"), NSTR("/"), NSTR("HTTP/1.1"));
    uint64_t consumed = 99;
    EXPECT_EQ(built->appendBytes("x", 1, &consumed, 0), -1);
    EXPECT_EQ(consumed, 99u);
    Parsed done = parse(false, "HTTP/1.1 200 OK\r\n\r\n");
    EXPECT_EQ(done.message->appendBytes("x", 1, nullptr, 0), -1);
}

TEST(NHTTPMessageTest, SerializesStartLineFieldsAndBody)
{
    auto request = NHTTPMessage::newRequest(NSTR("PUT"), NSTR("/x"), NSTR("HTTP/1.1"));
    request->header()->setField(NSTR("Host"), NSTR("h:80"));
    request->setBody(dataOf("body"));
    EXPECT_EQ(bytes(request->serializedData()), "PUT /x HTTP/1.1\r\nHost: h:80\r\n\r\nbody");

    auto response = NHTTPMessage::newResponse(404, NSTR("Not Found"), NSTR("HTTP/1.0"));
    EXPECT_EQ(text(response->headerText()), "HTTP/1.0 404 Not Found\r\n\r\n");
    EXPECT_EQ(text(response->description()), "HTTP/1.0 404 Not Found\r\n\r\n");

    // setBody is for built messages and ignores null.
    response->setBody(nullptr);
    EXPECT_EQ(response->body(), nullptr);
}

TEST(NHTTPMessageTest, AParserSerializesOnlyOnceItsHeaderIsComplete)
{
    auto parser = NHTTPMessage::newResponseParser();
    EXPECT_EQ(parser->headerText(), nullptr);
    EXPECT_EQ(parser->serializedData(), nullptr);
    EXPECT_EQ(text(parser->description()), "NHTTPMessage");
    std::string input = "HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nSet-Cookie: b=2, c\r\nContent-Length: 2\r\n\r\nok";
    Parsed parsed = parse(false, input);
    ASSERT_EQ(parsed.state, 3u);
    // Cookies come back one line each; the other lines as they were.
    std::string again = bytes(parsed.message->serializedData());
    EXPECT_NE(again.find("Set-Cookie: a=1\r\n"), std::string::npos);
    EXPECT_NE(again.find("Set-Cookie: b=2, c\r\n"), std::string::npos);
    Parsed reparsed = parse(false, again);
    EXPECT_EQ(reparsed.fields, parsed.fields);
    EXPECT_EQ(reparsed.body, "ok");
    EXPECT_EQ(reparsed.message->header()->valuesForField(NSTR("Set-Cookie"))->count(), 2u);
}

TEST(NHTTPMessageTest, SerializationRefusesLineBreaksAndNulInAnyPartOfTheHeader)
{
    const struct {
        const char* name;
        std::string method, uri, field, value;
    } cases[] = {
        { "method", "GET\r\nX: y", "/", "A", "1" },
        { "uri", "GET", "/\nX: y", "A", "1" },
        { "field name", "GET", "/", "A\r\nX", "1" },
        { "field value", "GET", "/", "A", "1\r\nX: y" },
        { "nul in value", "GET", "/", "A", std::string("1\0x", 3) },
        { "lone cr", "GET", "/", "A", "1\rX: y" },
    };
    for (const auto& c : cases) {
        auto message = NHTTPMessage::newRequest(str(c.method), str(c.uri), NSTR("HTTP/1.1"));
        message->header()->setField(str(c.field), str(c.value));
        EXPECT_EQ(message->headerText(), nullptr) << c.name;
        EXPECT_EQ(message->serializedData(), nullptr) << c.name;
    }
    auto response = NHTTPMessage::newResponse(200, NSTR("OK\r\nX: y"), NSTR("HTTP/1.1"));
    EXPECT_EQ(response->serializedData(), nullptr);
}

TEST(NHTTPMessageTest, StreamReadersTakeNoByteAfterTheHeaderOrMessage)
{
    std::string wire = "HTTP/1.1 101 Switching Protocols\r\nContent-Length: 3\r\n\r\nabcFRAME";
    auto stream = NDataInputStream::inputStreamWithBytes(wire.data(), wire.size());
    auto message = NHTTPMessage::newResponseParser();
    ASSERT_EQ(message->readHeaderFromStream(stream), 0);
    EXPECT_TRUE(message->isHeaderComplete());
    EXPECT_FALSE(message->isComplete());
    ASSERT_EQ(message->readMessageFromStream(stream), 0);
    EXPECT_EQ(bytes(message->body()), "abc");
    EXPECT_EQ(message->readMessageFromStream(stream), 0);
    char rest[16] = {};
    uint64_t count = 0;
    EXPECT_EQ(stream->read(rest, sizeof rest, &count), 0);
    EXPECT_EQ(std::string(rest, count), "FRAME");

    std::string cut = "HTTP/1.1 200 OK\r\nContent-";
    auto shortStream = NDataInputStream::inputStreamWithBytes(cut.data(), cut.size());
    EXPECT_EQ(NHTTPMessage::newResponseParser()->readHeaderFromStream(shortStream), -103);

    std::string bad = "HTTP/1.1 200 OK\r\nnocolon\r\n\r\n";
    auto badStream = NDataInputStream::inputStreamWithBytes(bad.data(), bad.size());
    EXPECT_EQ(NHTTPMessage::newResponseParser()->readHeaderFromStream(badStream), -1);
}

} // namespace
