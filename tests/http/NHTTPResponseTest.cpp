#include "http/NHTTPResponse.h"

#include <gtest/gtest.h>
#include <string>

#include "HTTPTestSupport.h"

using namespace httptest;

namespace {

TEST(NHTTPResponseTest, ServerErrorExampleSerializesByteForByte)
{
    auto response = NHTTPResponse::responseWithStatusAndText(NSTR("Internal server error"), 500);
    EXPECT_EQ(bytes(response->serializedData()),
        "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 21\r\n\r\nInternal server error");
    EXPECT_EQ(text(response->description()),
        "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 21\r\n\r\nInternal server error");
}

TEST(NHTTPResponseTest, TheWireCarriesTheTableTextOfTheStatus)
{
    const struct {
        int32_t code;
        const char* ownText;
        const char* statusText;
        const char* startLine;
    } cases[] = {
        { 418, nullptr, "Unknown", "HTTP/1.1 418 Unknown\r\n" },
        { 200, "Fine", "Fine", "HTTP/1.1 200 OK\r\n" },
        { 101, nullptr, "Switching Protocols", "HTTP/1.1 101 Switching Protocols\r\n" },
        { 505, nullptr, "HTTP Version Not Supported", "HTTP/1.1 505 HTTP Version Not Supported\r\n" },
    };
    for (const auto& c : cases) {
        auto response
            = NHTTPResponse::responseWithStatus(c.code, c.ownText ? str(c.ownText) : nullptr, nullptr, nullptr);
        EXPECT_EQ(text(response->statusText()), c.statusText);
        EXPECT_EQ(bytes(response->serializedData()), std::string(c.startLine) + "\r\n");
    }
    auto old = NHTTPResponse::responseWithStatus(204, nullptr, NSTR("HTTP/1.0"), nullptr);
    EXPECT_EQ(bytes(old->serializedData()), "HTTP/1.0 204 No Content\r\n\r\n");
}

TEST(NHTTPResponseTest, BodiesReplaceEachOther)
{
    auto response = NHTTPResponse::response();
    response->appendText(NSTR(""));
    EXPECT_EQ(bytes(response->serializedData()), "HTTP/1.1 200 OK\r\n\r\n");

    response->setBodyData(dataOf("xyz"));
    response->appendText(NSTR("t\u00e9"));
    EXPECT_EQ(response->dataBody(), nullptr);
    EXPECT_EQ(bytes(response->serializedData()), "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nt\xc3\xa9");

    response->setBodyData(dataOf("xyz"));
    EXPECT_EQ(response->textBody(), nullptr);
    EXPECT_EQ(bytes(response->serializedData()), "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nxyz");

    auto typed = NHTTPResponse::responseWithData(dataOf("{}"), NSTR("application/json"), 201);
    Parsed parsed = parse(false, bytes(typed->serializedData()));
    EXPECT_EQ(parsed.status, 201);
    EXPECT_EQ(parsed.body, "{}");
    EXPECT_EQ(parsed.fields, (Lines { { "Content-Length", "2" }, { "Content-Type", "application/json" } }));
}

TEST(NHTTPResponseTest, TheCallersLengthWinsSoThatAnAnswerToHeadCanDeclareOne)
{
    auto response = NHTTPResponse::response();
    response->header()->setContentLength(5);
    response->setBodyData(dataOf("abc"));
    EXPECT_EQ(bytes(response->serializedData()), "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nabc");

    auto head = NHTTPResponse::response();
    head->header()->setContentLength(1234);
    EXPECT_EQ(bytes(head->serializedData()), "HTTP/1.1 200 OK\r\nContent-Length: 1234\r\n\r\n");
}

TEST(NHTTPResponseTest, AResponseFromAMessageKeepsThePeersReasonButWritesTheTableText)
{
    Parsed parsed
        = parse(false, "HTTP/1.0 404 Nope\r\nSet-Cookie: a=1\r\nSet-Cookie: b=2\r\nContent-Length: 1\r\n\r\nx");
    auto response = NHTTPResponse::responseFromMessage(parsed.message);
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(text(response->statusText()), "Nope");
    EXPECT_EQ(response->dataBody(), nullptr);
    response->setBodyData(parsed.message->body());
    std::string again = bytes(response->serializedData());
    EXPECT_EQ(again.rfind("HTTP/1.0 404 Not Found\r\n", 0), 0u);
    EXPECT_NE(again.find("Set-Cookie: a=1\r\n"), std::string::npos);
    EXPECT_NE(again.find("Set-Cookie: b=2\r\n"), std::string::npos);
    // The header was copied: the message's header is unchanged by the response's.
    response->header()->setField(NSTR("X"), NSTR("1"));
    EXPECT_EQ(parsed.message->header()->valueForField(NSTR("X")), nullptr);
    EXPECT_EQ(NHTTPResponse::responseFromMessage(nullptr), nullptr);
}

TEST(NHTTPResponseTest, AFieldWithALineBreakIsNotSerialized)
{
    auto response = NHTTPResponse::response();
    response->header()->setField(NSTR("Location"), NSTR("/x\r\nSet-Cookie: evil=1"));
    EXPECT_EQ(response->serializedData(), nullptr);
    EXPECT_EQ(response->description(), nullptr);
}

} // namespace
