#include "http/NHTTPRequest.h"

#include <gtest/gtest.h>
#include <string>

#include "CvShared/core/NNull.h"
#include "HTTPTestSupport.h"
#include "http/NHTTPMessage.h"

using namespace httptest;

namespace {

NSmartPtr<NURL> url(const char* text)
{
    NSmartPtr<NURL> parsed = NURL::URLWithString(str(text));
    EXPECT_NE(parsed, nullptr) << text;
    return parsed;
}

// The serialized request split into its header block and body.
struct Wire {
    std::string head;
    std::string body;
};

Wire wire(const NHTTPRequest* request, bool absolute = false)
{
    NSmartPtr<NData> bytesOut = request->serializedData(absolute);
    if (bytesOut == nullptr)
        return { "(none)", "" };
    std::string all = bytesOut->stdString();
    size_t end = all.find("\r\n\r\n");
    return { all.substr(0, end + 4), all.substr(end + 4) };
}

TEST(NHTTPRequestTest, AGetForAnHttpURLWritesTheDefaultPortInHost)
{
    auto request = NHTTPRequest::requestWithURL(url("http://example.test/status"));
    EXPECT_EQ(text(request->method()), "GET");
    EXPECT_EQ(text(request->version()), "HTTP/1.1");
    EXPECT_EQ(bytes(request->serializedData(false)), "GET /status HTTP/1.1\r\nHost: example.test:80\r\n\r\n");
    EXPECT_EQ(text(request->description()), "GET /status HTTP/1.1\r\nHost: example.test:80\r\n\r\n");
}

TEST(NHTTPRequestTest, RequestLinesAndHostOfTheCommonCases)
{
    const struct {
        const char* url;
        const char* method;
        bool absolute;
        const char* head;
    } cases[] = {
        { "http://h:8080/a?x=1", "GET", false, "GET /a?x=1 HTTP/1.1\r\nHost: h:8080\r\n\r\n" },
        { "http://h/a?x=1#frag", "GET", false, "GET /a?x=1 HTTP/1.1\r\nHost: h:80\r\n\r\n" },
        { "http://h", "GET", false, "GET / HTTP/1.1\r\nHost: h:80\r\n\r\n" },
        { "http://h/?", "GET", false, "GET / HTTP/1.1\r\nHost: h:80\r\n\r\n" },
        { "https://h/p", "GET", false, "GET /p HTTP/1.1\r\nHost: h:443\r\n\r\n" },
        { "http://h/a%20b", "GET", false, "GET /a%20b HTTP/1.1\r\nHost: h:80\r\n\r\n" },
        { "http://[::1]:8080/", "GET", false, "GET / HTTP/1.1\r\nHost: [::1]:8080\r\n\r\n" },
        { "http://user:pw@h:8080/a?x#f", "GET", true, "GET http://h:8080/a?x HTTP/1.1\r\nHost: h:8080\r\n\r\n" },
        { "https://h/p#f", "HEAD", true, "HEAD https://h/p HTTP/1.1\r\nHost: h:443\r\n\r\n" },
        { "http://h:443", "CONNECT", false, "CONNECT h:443 HTTP/1.1\r\nHost: h:443\r\n\r\n" },
        { "http://h:22/ignored?q", "connect", true, "connect h:22 HTTP/1.1\r\nHost: h:22\r\n\r\n" },
        { "foo://h/x", "GET", false, "GET /x HTTP/1.1\r\nHost: h\r\n\r\n" },
    };
    for (const auto& c : cases) {
        auto request = NMutableHTTPRequest::requestWithURL(url(c.url), str(c.method));
        EXPECT_EQ(wire(request, c.absolute).head, c.head) << c.url;
    }
    // A CONNECT needs a port.
    EXPECT_EQ(NHTTPRequest::requestWithURL(url("foo://h/"), NSTR("CONNECT"))->serializedData(false), nullptr);
}

TEST(NHTTPRequestTest, OnlyTheMutableRequestSetsHostOverAGivenHeader)
{
    auto header = NHTTPHeader::header();
    header->setField(NSTR("Accept"), NSTR("*/*"));
    header->setField(NSTR("Host"), NSTR("other"));
    auto immutable = nMake<NHTTPRequest>(url("http://h:81/"), NSTR("GET"), NSTR("HTTP/1.1"), header, nullptr, nullptr);
    EXPECT_EQ(text(immutable->header()->valueForField(NSTR("Host"))), "other");
    auto mutableRequest
        = nMake<NMutableHTTPRequest>(url("http://h:81/"), NSTR("GET"), NSTR("HTTP/1.1"), header, nullptr, nullptr);
    EXPECT_EQ(text(mutableRequest->header()->valueForField(NSTR("Host"))), "h:81");
    EXPECT_EQ(text(header->valueForField(NSTR("Host"))), "other");

    auto noHost = NHTTPHeader::header();
    auto bare = nMake<NHTTPRequest>(url("http://h/"), NSTR("GET"), NSTR("HTTP/1.1"), noHost, nullptr, nullptr);
    EXPECT_EQ(bare->header()->valueForField(NSTR("Host")), nullptr);

    // copy keeps Host as it is; mutableCopy computes it again; setURL leaves it.
    auto copied = immutable->copy().as<NHTTPRequest>();
    EXPECT_EQ(text(copied->header()->valueForField(NSTR("Host"))), "other");
    auto mutableCopy = immutable->mutableCopy().as<NMutableHTTPRequest>();
    ASSERT_NE(mutableCopy, nullptr);
    EXPECT_EQ(text(mutableCopy->header()->valueForField(NSTR("Host"))), "h:81");
    mutableCopy->setURL(url("http://elsewhere/"));
    EXPECT_EQ(text(mutableCopy->header()->valueForField(NSTR("Host"))), "h:81");
}

TEST(NHTTPRequestTest, TheBodyIsSentWithItsRealLength)
{
    const struct {
        const char* field;
        const char* declared;
        std::string body;
        const char* length;
    } cases[] = {
        { "Content-Length", "10", "abcd", "4" },
        { "content-LENGTH", "10", "abcd", "4" },
        { "Content-Length", "0", "abcd", "4" },
        { "Content-Length", "junk", "abcd", "4" },
        { "Content-Length", "4", "abcd", "4" },
        { nullptr, nullptr, "", "0" },
    };
    for (const auto& c : cases) {
        auto request = NMutableHTTPRequest::requestWithURL(url("http://h/u"), NSTR("POST"));
        if (c.field != nullptr)
            request->header()->setField(str(c.field), str(c.declared));
        request->setBody(dataOf(c.body));
        Wire sent = wire(request);
        Parsed parsed = parse(true, sent.head + sent.body);
        EXPECT_EQ(parsed.state, 3u) << c.declared;
        EXPECT_EQ(parsed.body, c.body);
        EXPECT_EQ(text(parsed.message->header()->valueForField(NSTR("content-length"))), c.length);
        EXPECT_EQ(parsed.message->header()->fields()->count(), 2u) << "one length field, and Host";
        // The request itself is untouched.
        if (c.field != nullptr) {
            EXPECT_EQ(text(request->header()->valueForField(str(c.field))), c.declared);
        }
    }
}

TEST(NHTTPRequestTest, ADeclaredLengthWithoutBodyIsKept)
{
    // Streamed bodies (such as an RPC-over-HTTP channel) declare their length and write the body themselves.
    auto request = NMutableHTTPRequest::requestWithURL(url("http://h/rpc"), NSTR("RPC_IN_DATA"));
    request->header()->setContentLength(1073741824);
    EXPECT_NE(wire(request).head.find("Content-Length: 1073741824\r\n"), std::string::npos);
    EXPECT_EQ(wire(request).body, "");
}

TEST(NHTTPRequestTest, PartsBecomeTheMultipartBodyEvenOverABody)
{
    auto request = NMutableHTTPRequest::requestWithURL(url("http://h/up"), NSTR("POST"));
    request->header()->setField(NSTR("content-type"), NSTR("text/plain"));
    request->setBody(dataOf("ignored"));
    request->addPart(NMIMENode::textPart(NSTR("a"), NSTR("1")));
    Wire sent = wire(request);
    Parsed parsed = parse(true, sent.head + sent.body);
    ASSERT_EQ(parsed.state, 3u);
    std::string type = text(parsed.message->header()->valueForField(NSTR("Content-Type")));
    ASSERT_EQ(type.rfind("multipart/form-data; boundary=", 0), 0u);
    std::string boundary = type.substr(30);
    EXPECT_EQ(boundary.size(), 8u);
    EXPECT_EQ(parsed.body,
        "--" + boundary
            + "\r\nContent-Disposition: form-data; name=\"a\"\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n1\r\n--"
            + boundary + "--\r\n\r\n");
    EXPECT_EQ(parsed.message->header()->fields()->count(), 3u);

    auto empty = NMutableHTTPRequest::requestWithURL(url("http://h/up"), NSTR("POST"));
    empty->setParts(NMutableArray::array());
    Wire emptyWire = wire(empty);
    EXPECT_EQ(emptyWire.body.size(), 18u);
    EXPECT_EQ(emptyWire.body.substr(0, 4), "\r\n--");
    EXPECT_NE(emptyWire.head.find("Content-Length: 18\r\n"), std::string::npos);
}

TEST(NHTTPRequestTest, SerializationRefusesLineBreaksInMethodOrFields)
{
    auto badMethod = NMutableHTTPRequest::requestWithURL(url("http://h/"), NSTR("GET / HTTP/1.1\r\nX: y\r\nZ"));
    EXPECT_EQ(badMethod->serializedData(false), nullptr);
    EXPECT_EQ(text(badMethod->description()), "NHTTPRequest");
    auto badValue = NMutableHTTPRequest::requestWithURL(url("http://h/"));
    badValue->header()->setField(NSTR("X-Name"), NSTR("a\r\nInjected: 1"));
    EXPECT_EQ(badValue->serializedData(false), nullptr);
    auto badName = NMutableHTTPRequest::requestWithURL(url("http://h/"));
    badName->header()->addField(NSTR("X\nInjected"), NSTR("1"));
    EXPECT_EQ(badName->serializedData(true), nullptr);
}

std::string parameterText(const NObject* value)
{
    if (value == nullptr)
        return "(missing)";
    if (queryInterfaceAs<NNull>(value) != nullptr)
        return "(null)";
    if (const NMIMENode* part = queryInterfaceAs<NMIMENode>(value))
        return "file:" + text(part->filename());
    return text(queryInterfaceAs<NString>(value));
}

TEST(NHTTPRequestTest, ParametersComeFromQueryFormBodyJSONAndParts)
{
    const struct {
        const char* name;
        const char* url;
        const char* method;
        const char* contentType;
        const char* body;
        std::vector<std::pair<std::string, std::string>> expected;
    } cases[] = {
        { "query", "http://h/p?a=1&b&c=%41&d=x+y", "GET", nullptr, nullptr,
            { { "a", "1" }, { "b", "(null)" }, { "c", "A" }, { "d", "x y" } } },
        { "form body and query", "http://h/p?a=1&k=q", "POST", "application/x-www-form-urlencoded", "k=b&z=%C3%A9",
            { { "a", "1" }, { "k", "b" }, { "z", "\xc3\xa9" } } },
        { "empty form body", "http://h/p", "POST", nullptr, "", { { "", "(null)" } } },
        { "url ending in ?", "http://h/p?", "GET", nullptr, nullptr, { { "", "(null)" } } },
        { "trailing ampersand", "http://h/p?a=1&", "GET", nullptr, nullptr, { { "a", "1" }, { "", "(null)" } } },
        { "no query", "http://h/p", "GET", nullptr, nullptr, {} },
        { "malformed escapes are skipped", "http://h/p?a=%zz&b=%4&%ff=1&c=ok", "GET", nullptr, nullptr,
            { { "c", "ok" } } },
        { "json object", "http://h/p?q=1", "POST", "application/json", "{\"x\": \"y\"}",
            { { "q", "1" }, { "x", "y" } } },
        { "json array", "http://h/p?q=1", "POST", "application/json", "[1,2]", { { "q", "1" } } },
        { "json with charset is form text", "http://h/p", "POST", "application/json; charset=utf-8", "a=1",
            { { "a", "1" } } },
        { "only POST reads the body", "http://h/p", "PUT", nullptr, "a=1", {} },
    };
    for (const auto& c : cases) {
        auto request = NMutableHTTPRequest::requestWithURL(url(c.url), str(c.method));
        if (c.contentType != nullptr)
            request->header()->setContentType(str(c.contentType));
        if (c.body != nullptr)
            request->setBody(dataOf(c.body));
        NSmartPtr<NMutableDictionary> parameters = request->parameters();
        EXPECT_EQ(parameters->count(), c.expected.size()) << c.name;
        for (const auto& [key, value] : c.expected)
            EXPECT_EQ(parameterText(parameters->objectForKey(str(key))), value) << c.name << " " << key;
    }
}

TEST(NHTTPRequestTest, PartParametersReplaceQueryEntries)
{
    auto request = NMutableHTTPRequest::requestWithURL(url("http://h/p?a=query&b=2"), NSTR("POST"));
    request->addPart(NMIMENode::textPart(NSTR("a"), NSTR("part")));
    auto file = NMIMENode::node();
    file->setName(NSTR("f"));
    file->setFilename(NSTR("x.bin"));
    file->setData(dataOf("\xff\xfe"));
    file->setName(NSTR("f"));
    file->setFilename(NSTR("x.bin"));
    request->addPart(file);
    auto binary = NMIMENode::node();
    binary->setData(dataOf("\xff"));
    binary->setName(NSTR("skipped"));
    request->addPart(binary);
    request->addPart(NMIMENode::node());
    NSmartPtr<NMutableDictionary> parameters = request->parameters();
    EXPECT_EQ(parameters->count(), 3u);
    EXPECT_EQ(parameterText(parameters->objectForKey(NSTR("a"))), "part");
    EXPECT_EQ(parameterText(parameters->objectForKey(NSTR("b"))), "2");
    EXPECT_EQ(parameterText(parameters->objectForKey(NSTR("f"))), "file:x.bin");
}

TEST(NHTTPRequestTest, SetBodySplitsOnlyAnExactMultipartType)
{
    const std::string body = "--BOUNDARY\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--BOUNDARY--\r\n";
    const struct {
        const char* contentType;
        bool parsed;
    } cases[] = {
        { "multipart/form-data; boundary=BOUNDARY", true },
        { "multipart/form-data;boundary=BOUNDARY", true },
        { "Multipart/Form-Data; boundary=BOUNDARY", false },
        { "multipart/form-data; charset=x; boundary=BOUNDARY", false },
        { "multipart/form-data; boundary=", false },
        { "multipart/form-data", false },
        { "multipart/form-data; boundary=OTHER", false },
    };
    for (const auto& c : cases) {
        auto request = NMutableHTTPRequest::requestWithURL(url("http://h/"), NSTR("POST"));
        request->header()->setField(NSTR("content-type"), str(c.contentType));
        request->addPart(NMIMENode::textPart(NSTR("before"), NSTR("x")));
        request->setBody(dataOf(body));
        ASSERT_NE(request->parts(), nullptr);
        ASSERT_EQ(request->parts()->count(), 1u);
        NMIMENode* part = queryInterfaceAs<NMIMENode>(request->parts()->rawObjectAtIndex(0));
        EXPECT_EQ(text(part->name()), c.parsed ? "a" : "before") << c.contentType;
    }
}

TEST(NHTTPRequestTest, RequestsFromReceivedMessages)
{
    Parsed relative = parse(true, "GET /x?y=1 HTTP/1.1\r\nhost: example.test:8080\r\n\r\n");
    auto request = NHTTPRequest::requestWithMessage(relative.message);
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(text(request->url()->absoluteString()), "http://example.test:8080/x?y=1");
    EXPECT_EQ(text(request->method()), "GET");

    Parsed absolute = parse(true, "POST https://a.test/p HTTP/1.0\r\nContent-Length: 2\r\n\r\nhi");
    request = NHTTPRequest::requestWithMessage(absolute.message);
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(text(request->url()->host()), "a.test");
    EXPECT_EQ(bytes(request->body()), "hi");
    EXPECT_EQ(text(request->version()), "HTTP/1.0");

    EXPECT_EQ(NHTTPRequest::requestWithMessage(parse(true, "GET /x HTTP/1.1\r\n\r\n").message), nullptr);
    EXPECT_EQ(NHTTPRequest::requestWithMessage(parse(false, "HTTP/1.1 200 OK\r\n\r\n").message), nullptr);
    EXPECT_EQ(NHTTPRequest::requestWithMessage(nullptr), nullptr);
}

} // namespace
