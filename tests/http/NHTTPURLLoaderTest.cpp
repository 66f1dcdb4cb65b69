// The URL loader and the download queue against the Python peer on loopback: one report per load,
// redirects followed and cut, cancel, a target address; downloads in order into files and memory,
// statuses that fail, and cancelled downloads that leave no file.
#include "http/NHTTPURLLoader.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "CvShared/SocketTestSupport.h"
#include "HTTPClientTestSupport.h"
#include "HTTPTestSupport.h"
#include "http/NDownloadQueue.h"
#include "net/NProxySettings.h"

using namespace httptest;
using namespace httpclienttest;

namespace {

// result starts at 1 and calls at 0, so a load that never reported cannot pass for a success,
// which is 0.
struct Report {
    int calls = 0;
    int32_t result = 1;
    int32_t status = 0;
    bool hasData = false;
    std::string body;
};

// Copies everything out of the response and the data during the call, so the report can still be
// read when the loader is gone. A second call overwrites the first one's values and shows as calls
// == 2.
class ReportCollector final : public NObject {
public:
    void completed(NHTTPURLLoader*, int32_t result, NHTTPResponse* response, NData* data)
    {
        ++m_report.calls;
        m_report.result = result;
        // A null response is recorded as status 0, which no real answer carries.
        m_report.status = response != nullptr ? response->statusCode() : 0;
        // Kept apart from the body text because null data and an empty body both give "":
        // /status/204 has data of length zero, a refused connection has none at all.
        m_report.hasData = data != nullptr;
        m_report.body = data != nullptr ? data->stdString() : "";
    }
    Report m_report;
};

class NHTTPURLLoaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GTEST_SKIP in SetUp keeps the test body from running, but TearDown still runs
        // afterwards.
        if (m_peer.port() == 0)
            GTEST_SKIP() << "the Python peer needs ZV_SOURCE_DIR";
        // Custom settings without proxies: create picks the own client and connects directly.
        NProxySettings::setCurrent(nMake<NProxySettingsCustom>());
    }
    // The current settings are shared by the whole process, so they are reset here; otherwise
    // tests that run later would inherit this fixture's.
    void TearDown() override { NProxySettings::setCurrent(nullptr); }

    // Runs one load to its report on the main loop. The handler and the target are set before
    // start, so the load cannot begin without them. If no report comes in time, the untouched
    // defaults are returned and the caller's checks fail as well.
    Report load(const std::string& url, NSocketEndpoint* target = nullptr)
    {
        auto loader = NHTTPURLLoader::loaderWithRequest(NHTTPRequest::requestWithURL(NURL::URLWithString(str(url))));
        auto collector = nMake<ReportCollector>();
        loader->completed.add(collector.get(), &ReportCollector::completed);
        loader->setTargetAddress(target);
        loader->start(30);
        // EXPECT and not ASSERT: the ASSERT macros return without a value and do not compile in a
        // function that returns a Report.
        EXPECT_TRUE(runMainLoopUntil([&] { return collector->m_report.calls > 0; })) << url;
        return collector->m_report;
    }

    ClientPeer m_peer;
};

TEST_F(NHTTPURLLoaderTest, ReportsOnceWithTheWholeBody)
{
    // The redirect case takes three hops and still reports once, with the final 200. The endless
    // /loop ends with -603 and neither status nor data, although the peer did answer each hop. The
    // 404 counts as a completed load: result 0 with its body.
    struct Case {
        std::string path;
        int32_t result, status;
        bool hasData;
        std::string body;
    } cases[] = {
        { "/hello", 0, 200, true, "hello\n" }, { "/status/204", 0, 204, true, "" },
        { "/status/404", 0, 404, true, "status 404\n" }, { "/redirect/302/3", 0, 200, true, "hello\n" },
        { "/loop", -603, 0, false, "" }, // redirect answers are not reported
    };
    for (const Case& c : cases) {
        Report report = load(m_peer.url(c.path));
        EXPECT_EQ(report.calls, 1) << c.path;
        EXPECT_EQ(report.result, c.result) << c.path;
        EXPECT_EQ(report.status, c.status) << c.path;
        EXPECT_EQ(report.hasData, c.hasData) << c.path;
        EXPECT_EQ(report.body, c.body) << c.path;
    }
}

TEST_F(NHTTPURLLoaderTest, AFailureBeforeAnyAnswerHasNoResponseAndNoData)
{
    // Nothing listens on this port, so the load fails in the connect step; status 0 here stands
    // for the null response.
    Report report = load("http://127.0.0.1:" + std::to_string(refusingPort()) + "/");
    EXPECT_EQ(report.result, -104);
    EXPECT_EQ(report.status, 0);
    EXPECT_FALSE(report.hasData);
}

TEST_F(NHTTPURLLoaderTest, ATargetAddressStandsInForTheHostName)
{
    // Names under .invalid are reserved and never resolve, so getting the peer's body proves that
    // the connection went to the target address.
    Report report = load("http://nowhere.invalid:" + std::to_string(m_peer.port()) + "/hello", loopback(m_peer.port()));
    EXPECT_EQ(report.result, 0);
    EXPECT_EQ(report.body, "hello\n");
}

TEST_F(NHTTPURLLoaderTest, ACancelledLoadNeverReports)
{
    // Declared outside the block so that the collector outlives the loader, which loses this
    // test's reference at the closing brace.
    auto silent = nMake<ReportCollector>();
    {
        auto loader = NHTTPURLLoader::loaderWithRequest(
            NHTTPRequest::requestWithURL(NURL::URLWithString(str(m_peer.url("/big")))));
        loader->completed.add(silent.get(), &ReportCollector::completed);
        loader->start(30);
        // The main loop does not run between start and cancel, so no report can have been
        // delivered through it before the cancel.
        loader->cancel();
    }
    // A later load's report comes after anything the cancelled one could have queued.
    EXPECT_EQ(load(m_peer.url("/hello")).result, 0);
    EXPECT_EQ(silent->m_report.calls, 0);
}

// Records each item's end and can cancel on the first data.
class DownloadRecorder final : public NObject, public MDownloadQueueDelegate {
    N_CLASS_NAME(DownloadRecorder)
public:
    N_QUERY_INTERFACE(NObject, MDownloadQueueDelegate)

    void downloadQueueDidReceiveData(NDownloadQueue* queue, NDownloadQueueItem* item) override
    {
        ++m_dataCalls;
        if (m_cancelAllOnData) {
            // Cleared before the queue is called, so the cancel happens once, even if more data
            // calls follow or come from inside cancelAll.
            m_cancelAllOnData = false;
            // Has to be read before the cancel, which deletes the file. Together with the later
            // check that the file is gone it shows that a partial file was really there and was
            // removed.
            m_partialExisted = std::filesystem::exists(item->path()->stdString());
            queue->cancelAll();
        }
        if (m_cancelItemOnData) {
            m_cancelItemOnData = false;
            m_expected = item->expectedLength();
            m_partialExisted = std::filesystem::exists(item->path()->stdString());
            queue->cancelItem(item);
            // Recorded after cancelItem returns: a finish or failure reported from inside the
            // cancel would then stand before this entry and break the comparison of the event
            // lists.
            m_events.push_back("cancelled " + item->url()->stdString());
        }
    }
    void downloadQueueDidFinish(NDownloadQueue*, NDownloadQueueItem* item) override
    {
        // The byte count goes into the event text, so comparing the lists checks order, outcome
        // and size together, as in "finished <url> 6" for "hello\n".
        m_events.push_back("finished " + item->url()->stdString() + " " + std::to_string(item->bytesReceived()));
    }
    void downloadQueueDidFail(NDownloadQueue*, NDownloadQueueItem* item, int32_t result) override
    {
        m_events.push_back("failed " + item->url()->stdString() + " " + std::to_string(result));
    }

    std::vector<std::string> m_events;
    int m_dataCalls = 0;
    // -2 means never set; -1 would not do, as that is what an item itself gives before its
    // response.
    int64_t m_expected = -2;
    bool m_cancelItemOnData = false;
    bool m_cancelAllOnData = false;
    bool m_partialExisted = false;
};

TEST_F(NHTTPURLLoaderTest, DownloadsRunInOrderAndFailOutsideTwoHundredToTwoHundredSix)
{
    auto folder = interop::scratch() / "downloads";
    std::filesystem::create_directories(folder);
    auto queue = nMake<NDownloadQueue>();
    auto recorder = nMake<DownloadRecorder>();
    // The URL that cannot be parsed stands in the middle on purpose: it must fail in its turn,
    // with the same -600 as a bad status, and let the items behind it run.
    std::vector<std::string> urls { m_peer.url("/big"), m_peer.url("/status/404"), "not a url",
        m_peer.url("/status/206"), m_peer.url("/status/207"), m_peer.url("/redirect/301/1"),
        m_peer.url("/status/204") };
    std::vector<NSmartPtr<NDownloadQueueItem>> items;
    for (size_t i = 0; i < urls.size(); ++i) {
        auto path = str((folder / std::to_string(i)).string());
        // Item 3 has no path, so its bytes stay in memory and are read through data() below. The
        // others write to a file named after their index.
        items.push_back(i == 3 ? nMake<NDownloadQueueItem>(str(urls[i]), nullptr)
                               : nMake<NDownloadQueueItem>(str(urls[i]), path, nullptr));
        // The vector keeps its own reference to each item, so the lengths and data can be checked
        // after the queue has let go of them.
        queue->addItem(items.back(), recorder.get());
    }
    EXPECT_EQ(items[0]->expectedLength(), -1) << "no response yet";
    ASSERT_TRUE(runMainLoopUntil([&] { return recorder->m_events.size() == urls.size(); }));
    // The exact list proves the order as well as the results. 206 finishes and 207 fails, which
    // fixes the upper limit; "status 206\n" is 11 bytes, and the redirect counts only the final
    // "hello\n", 6 bytes.
    EXPECT_EQ(recorder->m_events,
        (std::vector<std::string> { "finished " + urls[0] + " 1048576", "failed " + urls[1] + " -600",
            "failed not a url -600", "finished " + urls[3] + " 11", "failed " + urls[4] + " -600",
            "finished " + urls[5] + " 6", "finished " + urls[6] + " 0" }));
    EXPECT_EQ(std::filesystem::file_size(folder / "0"), 1048576u);
    EXPECT_EQ(items[0]->expectedLength(), 1048576);
    EXPECT_EQ(items[3]->data()->stdString(), "status 206\n");
    EXPECT_EQ(interop::readFile(folder / "5"), "hello\n");
    EXPECT_FALSE(std::filesystem::exists(folder / "1")) << "a failed status writes nothing";
    EXPECT_FALSE(std::filesystem::exists(folder / "6")) << "an empty body opens no file";
    // Failed items leave the queue just as finished ones do.
    EXPECT_EQ(queue->count(), 0u);
}

TEST_F(NHTTPURLLoaderTest, CancellingTheRunningDownloadDeletesItsFileAndGoesOn)
{
    auto folder = interop::scratch() / "cancelled";
    std::filesystem::create_directories(folder);
    auto queue = nMake<NDownloadQueue>();
    auto recorder = nMake<DownloadRecorder>();
    recorder->m_cancelItemOnData = true;
    queue->addItem(
        nMake<NDownloadQueueItem>(str(m_peer.url("/big")), str((folder / "big").string()), nullptr), recorder.get());
    queue->addItem(nMake<NDownloadQueueItem>(str(m_peer.url("/hello")), str((folder / "hello").string()), nullptr),
        recorder.get());
    // Two events are the cancel itself and the end of the next item. A cancelled item gets no
    // finish and no failure call, and the queue moves on without being started again.
    ASSERT_TRUE(runMainLoopUntil([&] { return recorder->m_events.size() == 2; }));
    EXPECT_EQ(recorder->m_events,
        (std::vector<std::string> { "cancelled " + m_peer.url("/big"), "finished " + m_peer.url("/hello") + " 6" }));
    EXPECT_TRUE(recorder->m_partialExisted);
    // Taken inside the data call, so the full length was known while the file was still partial.
    EXPECT_EQ(recorder->m_expected, 1048576);
    EXPECT_FALSE(std::filesystem::exists(folder / "big"));

    // cancelAll in the middle of a download: no running connection, no file, no delegate call.
    auto other = nMake<DownloadRecorder>();
    other->m_cancelAllOnData = true;
    queue->addItem(
        nMake<NDownloadQueueItem>(str(m_peer.url("/big")), str((folder / "all").string()), nullptr), other.get());
    // This item still waits when cancelAll runs, so it must vanish without ever creating its file.
    queue->addItem(
        nMake<NDownloadQueueItem>(str(m_peer.url("/hello")), str((folder / "waiting").string()), nullptr), other.get());
    ASSERT_TRUE(runMainLoopUntil([&] { return other->m_dataCalls > 0; }));
    // Whatever the cancelled connection had queued is never delivered.
    auto probe = nMake<DownloadRecorder>();
    // The probe goes through the same queue, so it also shows that cancelAll leaves the queue
    // usable. Waiting for it keeps the main loop running long enough for a stray call to the other
    // recorder to show.
    queue->addItem(nMake<NDownloadQueueItem>(str(m_peer.url("/hello")), nullptr), probe.get());
    ASSERT_TRUE(runMainLoopUntil([&] { return !probe->m_events.empty(); }));
    EXPECT_TRUE(other->m_partialExisted);
    // The cancel flag works once, so a further piece of /big would raise this count to 2 rather
    // than cancel again.
    EXPECT_EQ(other->m_dataCalls, 1);
    EXPECT_EQ(queue->count(), 0u);
    EXPECT_FALSE(std::filesystem::exists(folder / "all"));
    EXPECT_FALSE(std::filesystem::exists(folder / "waiting"));
    EXPECT_TRUE(other->m_events.empty());
}

} // namespace
