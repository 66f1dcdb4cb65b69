// zvtool http against Python's standard library: its email package reads our multipart bodies and writes
// bodies we read, and its HTTP server reads our requests and answers our parser.
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "CvShared/CryptoInterop.h"
#include "CvShared/core/NArray.h"
#include "CvShared/io/NBase64.h"
#include "CvShared/text/NJSON.h"
#include "HTTPTestSupport.h"

using namespace httptest;

namespace {

std::string tool(const std::string& arguments)
{
    return std::string("'").append(interop::zvtool()) + "' " + arguments;
}

std::string peer(const std::string& script)
{
    const char* source = std::getenv("ZV_SOURCE_DIR");
    return "/usr/bin/python3 '" + std::string(source != nullptr ? source : ".") + "/tests/peers/" + script + "'";
}

NSmartPtr<NObject> json(const std::string& textOut)
{
    return NJSON::objectFromString(str(textOut));
}

std::string decoded(const NObject* base64Text)
{
    NSmartPtr<NMutableData> bytesOut = NBase64Decode(queryInterfaceAs<NString>(base64Text));
    return bytesOut != nullptr ? bytesOut->stdString() : "(bad base64)";
}

NDictionary* entry(const NObject* list, uint64_t index)
{
    const NArray* array = queryInterfaceAs<NArray>(list);
    return array != nullptr && index < array->count() ? queryInterfaceAs<NDictionary>(array->rawObjectAtIndex(index))
                                                      : nullptr;
}

std::string field(const NDictionary* dictionary, const char* key)
{
    if (dictionary == nullptr)
        return "(no entry)";
    NSmartPtr<NObject> value = dictionary->objectForKey(str(key));
    if (NString* textValue = queryInterfaceAs<NString>(value))
        return textValue->stdString();
    return value == nullptr ? "(missing)" : text(value->description());
}

std::string binaryWithoutLineEnds()
{
    std::string result;
    for (int round = 0; round < 4; ++round) {
        for (int b = 0; b < 256; ++b) {
            if (b != 10 && b != 13)
                result.push_back(char(b));
        }
    }
    return result;
}

TEST(ToolHTTPTest, PythonsEmailPackageReadsOurMultipartBodies)
{
    std::string binary = interop::randomBytes(5000, 3);
    auto file = interop::scratch() / "upload.bin";
    interop::writeFile(file, binary);
    auto built = interop::run(tool("http build request --url http://h/up --method POST --part 'greeting=h\xc3\xa9llo' "
                                   "--part 'quote\"d=v' --file-part 'file=na\"me.bin="
        + file.string() + "'"));
    ASSERT_EQ(built.status, 0);
    auto parsed = interop::run(peer("multipart_peer.py") + " parse", built.output);
    ASSERT_EQ(parsed.status, 0) << built.output.substr(0, 400);
    NSmartPtr<NObject> parts = json(parsed.output);
    ASSERT_EQ(queryInterfaceAs<NArray>(parts)->count(), 3u) << parsed.output;
    EXPECT_EQ(field(entry(parts, 0), "name"), "greeting");
    EXPECT_EQ(decoded(entry(parts, 0)->objectForKey(NSTR("data64"))), "h\xc3\xa9llo");
    EXPECT_EQ(field(entry(parts, 1), "name"), "quote%22d");
    EXPECT_EQ(field(entry(parts, 2), "filename"), "na%22me.bin");
    EXPECT_EQ(field(entry(parts, 2), "content_type"), "application/octet-stream");
    EXPECT_TRUE(decoded(entry(parts, 2)->objectForKey(NSTR("data64"))) == binary);
}

TEST(ToolHTTPTest, WeReadMultipartBodiesThatPythonsEmailPackageWrites)
{
    auto boundaryFile = interop::scratch() / "boundary.txt";
    auto body = interop::run(peer("multipart_peer.py") + " build 2> '" + boundaryFile.string() + "'");
    ASSERT_EQ(body.status, 0);
    std::string boundary = interop::readFile(boundaryFile);
    auto parsed = interop::run(tool("http multipart --boundary '" + boundary + "'"), body.output);
    ASSERT_EQ(parsed.status, 0);
    NSmartPtr<NObject> parts = json(parsed.output);
    ASSERT_EQ(queryInterfaceAs<NArray>(parts)->count(), 2u) << parsed.output;
    EXPECT_EQ(field(entry(parts, 0), "name"), "greeting");
    EXPECT_EQ(field(entry(parts, 0), "filename"), "NNull");
    EXPECT_EQ(decoded(entry(parts, 0)->objectForKey(NSTR("data64"))), "h\xc3\xa9llo\r\nworld");
    EXPECT_EQ(field(entry(parts, 1), "filename"), "data.bin");
    EXPECT_TRUE(decoded(entry(parts, 1)->objectForKey(NSTR("data64"))) == binaryWithoutLineEnds());

    // A body cut before its closing delimiter is refused.
    auto cut = interop::run(
        tool("http multipart --boundary '" + boundary + "'"), body.output.substr(0, body.output.size() - 4));
    EXPECT_EQ(cut.status, 1);
}

TEST(ToolHTTPTest, PythonsServerReadsOurRequestAndWeReadItsAnswer)
{
    auto bodyFile = interop::scratch() / "body.json";
    interop::writeFile(bodyFile, "{\"k\": [1, 2]}");
    auto request = interop::run(tool("http build request --url 'http://127.0.0.1:8080/p/a%20b?x=1&y=%41#fragment' "
                                     "--method PUT --header 'Content-Type: application/json' --header 'X-Two: a' "
                                     "--header 'X-Two: b' --header 'Content-Length: 999' --body-file '"
        + bodyFile.string() + "'"));
    ASSERT_EQ(request.status, 0);
    auto answer = interop::run(peer("http_echo.py") + " echo", request.output);
    ASSERT_EQ(answer.status, 0);
    for (int chunk : { 0, 1, 7 }) {
        auto parsed = interop::run(tool("http parse response --chunk " + std::to_string(chunk)), answer.output);
        ASSERT_EQ(parsed.status, 0) << answer.output;
        NSmartPtr<NDictionary> message = json(parsed.output).as<NDictionary>();
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(field(message, "status"), "200");
        EXPECT_EQ(field(message, "reason"), "OK");
        EXPECT_EQ(field(message, "state"), "3");
        NSmartPtr<NArray> fields = message->arrayForKey(NSTR("fields"));
        int cookies = 0;
        for (uint64_t i = 0; i < fields->count(); ++i) {
            NArray* line = queryInterfaceAs<NArray>(fields->rawObjectAtIndex(i));
            cookies += line->firstString()->isEqual(NSTR("Set-Cookie")) ? 1 : 0;
        }
        EXPECT_EQ(cookies, 2);

        NSmartPtr<NDictionary> seen = json(decoded(message->objectForKey(NSTR("body64")))).as<NDictionary>();
        ASSERT_NE(seen, nullptr);
        EXPECT_EQ(field(seen, "method"), "PUT");
        EXPECT_EQ(field(seen, "path"), "/p/a%20b?x=1&y=%41");
        EXPECT_EQ(field(seen, "version"), "HTTP/1.1");
        EXPECT_EQ(decoded(seen->objectForKey(NSTR("body64"))), "{\"k\": [1, 2]}");
        std::string headers = text(seen->objectForKey(NSTR("headers"))->description());
        EXPECT_NE(headers.find("127.0.0.1:8080"), std::string::npos) << headers;
        EXPECT_NE(headers.find("Content-Length, 13]"), std::string::npos) << "the real length: " << headers;
        EXPECT_NE(headers.find("a, b"), std::string::npos) << headers;
    }
}

TEST(ToolHTTPTest, ExitStatusesTellCompleteIncompleteFailedAndRefused)
{
    const struct {
        const char* what;
        std::string command;
        std::string input;
        int status;
        std::string output;
    } cases[] = {
        { "complete", tool("http parse request"), "GET / HTTP/1.1\r\n\r\n", 0, "\"state\":3" },
        { "header only", tool("http parse response --header-only"), "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nab", 0,
            "\"consumed\":38" },
        { "incomplete", tool("http parse response --chunk 3"), "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nab", 3,
            "\"body64\":\"YWI=\"" },
        { "header too long", tool("http parse request --chunk 100"), "GET / HTTP/1.1\r\nX: " + std::string(70000, 'a'),
            1, "\"result\":-602" },
        { "bad length", tool("http parse response"), "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n", 1,
            "\"result\":-603" },
        { "refused", tool("http build request --url http://h/ --method 'GET\r\nX: y'"), "", 1, "" },
        { "bad chunk", tool("http parse request --chunk x"), "", 2, "" },
        { "no url", tool("http build request"), "", 2, "" },
        { "malformed multipart", tool("http multipart --boundary B"), "junk", 1, "" },
    };
    for (const auto& c : cases) {
        auto outcome = interop::run("bash -c \"" + c.command + "\" 2>/dev/null", c.input);
        EXPECT_EQ(outcome.status, c.status) << c.what;
        EXPECT_NE(outcome.output.find(c.output), std::string::npos) << c.what << ": " << outcome.output;
    }
    auto refused = interop::run(tool("http build request --url http://h/ --header 'X: a\r\nB: c'") + " 2>&1");
    EXPECT_EQ(refused.output, "zvtool: error -5\n");
}

TEST(ToolHTTPTest, ReadStreamGivesOneLinePerMessageThenTheEnd)
{
    std::string pipelined = "GET /a HTTP/1.1\r\nHost: h\r\n\r\n"
                            "POST /b HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\nhi"
                            "GET /c HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n";
    auto outcome = interop::run("cat | " + tool("http read-stream requests"), pipelined);
    EXPECT_EQ(outcome.status, 0);
    std::vector<std::string> lines;
    for (size_t start = 0, end; (end = outcome.output.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(outcome.output.substr(start, end - start));
    ASSERT_EQ(lines.size(), 4u) << outcome.output;
    EXPECT_EQ(field(json(lines[0]).as<NDictionary>(), "uri"), "/a");
    EXPECT_EQ(decoded(json(lines[1]).as<NDictionary>()->objectForKey(NSTR("body64"))), "hi");
    EXPECT_EQ(field(json(lines[2]).as<NDictionary>(), "uri"), "/c");
    EXPECT_EQ(field(json(lines[3]).as<NDictionary>(), "code"), "-103");

    auto raw = interop::run("cat | " + tool("http read-stream responses --raw-after-first"),
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n\x81\x05hello and more");
    EXPECT_EQ(raw.status, 0);
    size_t second = raw.output.find('\n') + 1;
    NSmartPtr<NDictionary> rest = json(raw.output.substr(second)).as<NDictionary>();
    ASSERT_NE(rest, nullptr) << raw.output;
    EXPECT_EQ(field(rest, "event"), "raw");
    EXPECT_EQ(decoded(rest->objectForKey(NSTR("data64"))), "\x81\x05hello and more");

    auto broken = interop::run("cat | " + tool("http read-stream requests"), "GET /a HTTP/1.1\r\nnocolon\r\n\r\n");
    EXPECT_EQ(broken.status, 1);
    EXPECT_NE(broken.output.find("\"code\":-1"), std::string::npos) << broken.output;
}

} // namespace

namespace {

// A peer started in the background on loopback and stopped by its PID when the test ends.
class Peer {
public:
    // The command must write its port to the file named by PORTFILE in it.
    explicit Peer(const std::string& command)
    {
        m_portFile = (interop::scratch() / ("port" + std::to_string(++s_count))).string();
        std::string pidFile = m_portFile + ".pid";
        std::string line = command;
        for (size_t at; (at = line.find("PORTFILE")) != std::string::npos;)
            line.replace(at, 8, m_portFile);
        (void)std::system(("(" + line + ") > /dev/null 2>&1 & echo $! > '" + pidFile + "'").c_str());
        m_pid = std::atoi(interop::readFile(pidFile).c_str());
        for (int i = 0; i < 1000 && m_port == 0; ++i) {
            m_port = std::atoi(interop::readFile(m_portFile).c_str());
            if (m_port == 0)
                ::usleep(10000);
        }
    }
    ~Peer() { stop(); }
    // Returns once the process is gone, so that its port is closed.
    void stop()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        for (int i = 0; i < 1000 && ::kill(m_pid, 0) == 0; ++i)
            ::usleep(10000);
        m_pid = 0;
    }
    int port() const { return m_port; }

private:
    static inline int s_count = 0;
    std::string m_portFile;
    int m_pid = 0;
    int m_port = 0;
};

// Header lines as a sorted list, CR LF or LF ends alike, the changing Date left out.
std::vector<std::string> headerLines(const std::string& textOut)
{
    std::vector<std::string> lines;
    for (size_t start = 0, end; start < textOut.size(); start = end + 1) {
        end = textOut.find('\n', start);
        if (end == std::string::npos)
            end = textOut.size();
        std::string line = textOut.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line.rfind("Date:", 0) != 0)
            lines.push_back(line);
    }
    std::sort(lines.begin() + (lines.empty() ? 0 : 1), lines.end());
    return lines;
}

TEST(ToolHTTPTest, HeadAgreesWithCurl)
{
    auto directory = interop::scratch() / "served";
    std::filesystem::create_directories(directory);
    interop::writeFile(directory / "file.txt", std::string(1234, 'x'));
    Peer fileServer("cd '" + directory.string()
        + "' && /usr/bin/python3 -c \"import http.server, socketserver, sys\n"
          "server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), http.server.SimpleHTTPRequestHandler)\n"
          "open(sys.argv[1], 'w').write(str(server.server_address[1]))\nserver.serve_forever()\" PORTFILE");
    Peer echo(peer("http_echo.py") + " serve PORTFILE");
    ASSERT_NE(fileServer.port(), 0);
    ASSERT_NE(echo.port(), 0);
    for (const std::string& url : { "http://127.0.0.1:" + std::to_string(fileServer.port()) + "/file.txt",
             "http://127.0.0.1:" + std::to_string(fileServer.port()) + "/missing",
             "http://127.0.0.1:" + std::to_string(echo.port()) + "/any?x=1" }) {
        auto ours = interop::run(tool("http head '" + url + "'"));
        auto theirs = interop::run("curl -sI --max-time 10 '" + url + "'");
        EXPECT_EQ(ours.status, 0) << url;
        EXPECT_EQ(theirs.status, 0) << url;
        EXPECT_EQ(headerLines(ours.output), headerLines(theirs.output)) << url;
    }
    // Nothing listens on the file server's port once it is gone.
    int port = fileServer.port();
    fileServer.stop();
    auto refused = interop::run(tool("http head http://127.0.0.1:" + std::to_string(port) + "/") + " 2>&1");
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.output.find("zvtool: error -104"), std::string::npos) << refused.output;
}

} // namespace
