// Crash reports of earlier runs sent to a Python http.server endpoint that reads the form with the
// email package: each report arrives once as the field "report", and its file goes only after a 2xx
// answer. Run through the system loader and through the own-socket client.
#include "http/NCrashReportUpload.h"

#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "CvShared/text/NJSON.h"
#include "HTTPClientTestSupport.h"
#include "HTTPTestSupport.h"
#include "http/NHTTPConnection.h"
#include "net/NProxySettings.h"

using namespace httptest;
using namespace httpclienttest;

namespace {

// The expected bodies cover one part, an empty report and a null one. bytes() prints a null
// pointer as "(none)", so the "" expected for a null report means that formData hands back an
// empty data object there, not null.
TEST(NCrashReportUploadFormTest, OnePartNamedReportThenTheClosingLine)
{
    NSmartPtr<NString> boundary = str(NCrashReportUpload::kBoundary);
    EXPECT_EQ(bytes(NCrashReportUpload::formData(str("abc"), boundary)),
        "--0xKhTmLbOuNdArY\r\n"
        "Content-Disposition: form-data; name=\"report\"\r\n"
        "Content-Type: text/plain; charset=utf-8\r\n"
        "\r\n"
        "abc\r\n"
        "--0xKhTmLbOuNdArY--\r\n");
    EXPECT_EQ(bytes(NCrashReportUpload::formData(str(""), boundary)), "--0xKhTmLbOuNdArY--\r\n");
    EXPECT_EQ(bytes(NCrashReportUpload::formData(nullptr, boundary)), "");
}

// A loopback port that nobody listens on (bound, read, closed).
int closedPort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    // sin_port stays 0 from the empty initialiser, which lets bind choose a free port; getsockname
    // then writes the chosen one into address. The socket never listens, so a connection to that
    // port is refused.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // getsockname reads this as the size of the buffer and writes the real size back, so it can't
    // be a constant.
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

std::string readAll(const std::filesystem::path& path)
{
    // A missing file is no error here: nothing is copied from the stream and the result is "".
    // received() depends on this after a test has removed the log.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// One request as the peer logged it, taken from one JSON line. lengthOk starts false, so a line
// without that key fails the check instead of passing it.
struct Received {
    std::string path, contentType, boundary;
    bool lengthOk = false;
    std::vector<std::vector<std::string>> parts; // name, content type, text
};

// Listens to the upload's completion. The counts start at -1 so that values nobody set can't look
// like "nothing sent, nothing kept": their sum would be -2, not 0.
class Outcome final : public NObject {
public:
    void completed(NCrashReportUpload*, int32_t sent, int32_t kept)
    {
        ++m_calls;
        m_sent = sent;
        m_kept = kept;
    }
    int m_calls = 0;
    int32_t m_sent = -1;
    int32_t m_kept = -1;
};

// The parameter: whether the upload goes through the system loader (else the own sockets).
class NCrashReportUploadTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        // Both parameter values run through this fixture, so a running number gives each test in
        // the process its own folder and log.
        static int count = 0;
        m_folder = interop::scratch() / ("crash-upload-" + std::to_string(++count));
        std::filesystem::create_directories(m_folder / "reports");
        m_log = m_folder / "received.jsonl";
        m_peer = std::make_unique<ClientPeer>("crash_upload_peer.py", std::vector<std::string> { m_log.string() });
        // The port is 0 when ZV_SOURCE_DIR is unset, the spawn fails or no port is written within
        // a minute. The skip leaves before the proxy settings are touched; TearDown still runs and
        // copes with that.
        if (m_peer->port() == 0)
            GTEST_SKIP() << "the Python peer needs ZV_SOURCE_DIR";
        // The environment's settings make create pick the system loader; custom ones the own sockets.
        NProxySettings::setCurrent(
            GetParam() ? NProxySettings::create() : NSmartPtr<NProxySettings>(nMake<NProxySettingsCustom>()));
    }
    void TearDown() override
    {
        // The current proxy settings outlive the fixture object, so they are put back here;
        // otherwise the choice made for this test would reach the tests that run after it.
        NProxySettings::setCurrent(nullptr);
        m_peer.reset();
    }

    std::string writeReport(const std::string& name, const std::string& text)
    {
        std::filesystem::path path = m_folder / "reports" / name;
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before an upload can read it. Binary mode keeps the bytes equal to what the
        // test later compares.
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }

    NSmartPtr<Outcome> upload(const std::string& url)
    {
        auto upload = nMake<NCrashReportUpload>(str((m_folder / "reports").string()), str(url));
        auto outcome = nMake<Outcome>();
        // The listener is added before start, so a completion can't be missed however early it
        // comes. The local smart pointers keep upload and outcome alive while the main loop runs.
        upload->completed.add(outcome.get(), &Outcome::completed);
        upload->start(30);
        EXPECT_TRUE(runMainLoopUntil([&] { return outcome->m_calls > 0; }));
        // The loop stops at the first call, so this catches both a time-out (0 calls) and a
        // completion reported twice by then.
        EXPECT_EQ(outcome->m_calls, 1);
        return outcome;
    }

    std::vector<Received> received()
    {
        std::vector<Received> all;
        std::istringstream lines(readAll(m_log));
        for (std::string line; std::getline(lines, line);) {
            NSmartPtr<NObject> parsed = NJSON::objectFromString(str(line));
            // object is a plain pointer into what parsed holds, so parsed has to live until the
            // end of this round.
            auto* object = queryInterfaceAs<NDictionary>(parsed.get());
            if (object == nullptr) {
                ADD_FAILURE() << line;
                continue;
            }
            Received one;
            // text() turns a null string into "(none)", so a missing key shows up as a readable
            // mismatch in the test.
            one.path = text(queryInterfaceAs<NString>(object->objectForKey(str("path")).get()));
            one.contentType = text(queryInterfaceAs<NString>(object->objectForKey(str("content_type")).get()));
            one.boundary = text(queryInterfaceAs<NString>(object->objectForKey(str("boundary")).get()));
            NSmartPtr<NNumber> lengthOk = object->objectForKeyAs<NNumber>(str("length_ok"));
            one.lengthOk = lengthOk != nullptr && lengthOk->boolValue();
            auto* parts = queryInterfaceAs<NArray>(object->objectForKey(str("parts")).get());
            // With no "parts" array the loop doesn't run and one.parts stays empty, which the
            // caller's size check reports.
            for (uint64_t i = 0; parts != nullptr && i < parts->count(); ++i) {
                auto* part = queryInterfaceAs<NArray>(parts->rawObjectAtIndex(i));
                std::vector<std::string> fields;
                for (uint64_t j = 0; part != nullptr && j < part->count(); ++j)
                    fields.push_back(text(queryInterfaceAs<NString>(part->rawObjectAtIndex(j))));
                one.parts.push_back(fields);
            }
            all.push_back(one);
        }
        return all;
    }

    std::filesystem::path m_folder;
    std::filesystem::path m_log;
    std::unique_ptr<ClientPeer> m_peer;
};

TEST_P(NCrashReportUploadTest, EachReportArrivesOnceAndGoesOnlyAfterA2xxAnswer)
{
    // The blank line inside this report and the two-byte characters in the next one must arrive
    // unchanged: neither may end the part early or upset the content length.
    const std::string first = "Process:         zevolan[4242]\nException type: SIGSEGV\n\n0   0x0000000000401000 main + 16\n";
    const std::string second = "Process:         zevolan[4343]\nVersion:         1.0 (\xc3\xa9t\xc3\xa9)\n";
    std::string firstPath = writeReport("crash-20261217-010101-4242.txt", first);
    std::string secondPath = writeReport("crash-20261217-020202-4343.txt", second);
    // Lies in the same folder under a name that isn't a crash report's. It must not be sent,
    // counted or deleted.
    writeReport("notes.txt", "not a report");

    // A server error keeps both for the next start.
    NSmartPtr<Outcome> outcome = upload(m_peer->url("/fail"));
    EXPECT_EQ(outcome->m_sent, 0);
    EXPECT_EQ(outcome->m_kept, 2);
    EXPECT_TRUE(std::filesystem::exists(firstPath) && std::filesystem::exists(secondPath));
    // Both requests reached the peer, so a refused first report doesn't keep the second from being
    // tried.
    EXPECT_EQ(received().size(), 2u);

    // Accepted: each report once, as the one field "report" of a multipart form, then its file is gone.
    std::filesystem::remove(m_log);
    // The log was removed just before, so received() shows only what this second upload sent.
    outcome = upload(m_peer->url("/created"));
    EXPECT_EQ(outcome->m_sent, 2);
    EXPECT_EQ(outcome->m_kept, 0);
    EXPECT_FALSE(std::filesystem::exists(firstPath) || std::filesystem::exists(secondPath));
    EXPECT_TRUE(std::filesystem::exists(m_folder / "reports" / "notes.txt"));
    std::vector<Received> all = received();
    ASSERT_EQ(all.size(), 2u);
    // Compared by position: the reports have to arrive in the order of their names,
    // 20261217-010101 before 20261217-020202.
    const std::string expected[] = { first, second };
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].path, "/created");
        EXPECT_EQ(all[i].contentType, "multipart/form-data; boundary=0xKhTmLbOuNdArY");
        EXPECT_EQ(all[i].boundary, "0xKhTmLbOuNdArY");
        EXPECT_TRUE(all[i].lengthOk);
        ASSERT_EQ(all[i].parts.size(), 1u);
        // A part is logged as name, content type and text. The type is expected without the
        // charset that formData writes after it.
        EXPECT_EQ(all[i].parts[0], (std::vector<std::string> { "report", "text/plain", expected[i] }));
    }

    // Nothing is left to send.
    std::filesystem::remove(m_log);
    // Only notes.txt is left in the folder. Completion must still be reported, or upload() would
    // wait in vain.
    outcome = upload(m_peer->url("/ok"));
    EXPECT_EQ(outcome->m_sent + outcome->m_kept, 0);
    EXPECT_TRUE(received().empty());
}

TEST_P(NCrashReportUploadTest, NoAnswerOrNoEndpointKeepsTheReport)
{
    std::string path = writeReport("crash-20261217-030303-4444.txt", "Process: zevolan[4444]\n");
    // A port that nobody listens on: the load fails, the report stays.
    NSmartPtr<Outcome> outcome = upload("http://127.0.0.1:" + std::to_string(closedPort()) + "/ok");
    EXPECT_EQ(outcome->m_sent, 0);
    EXPECT_EQ(outcome->m_kept, 1);
    // No endpoint: nothing is sent, nothing counted.
    outcome = upload("");
    // Without an endpoint the waiting report isn't counted as kept, unlike after the failed load
    // above, where m_kept is 1.
    EXPECT_EQ(outcome->m_sent + outcome->m_kept, 0);
    EXPECT_TRUE(std::filesystem::exists(path));
    // Neither upload was aimed at the peer, so its log was never written and reads as empty.
    EXPECT_TRUE(received().empty());
}

INSTANTIATE_TEST_SUITE_P(Loaders, NCrashReportUploadTest, ::testing::Values(true, false),
    [](const auto& info) { return std::string(info.param ? "System" : "OwnSockets"); });

} // namespace
