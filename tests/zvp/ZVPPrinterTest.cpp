// The PRINTER channel through the channel harness: the driver paths, the printer list, job numbers,
// jobs in several data messages, replies for unknown jobs, short end messages, both error forms and
// the job size cap.
#include <gtest/gtest.h>
#include <string>

#include "tests/zvp/ZVPChannelHarness.h"
#include "zvp/channels/ZVPPrinterClient.h"

namespace {

Bytes message(uint8_t type, uint32_t id, const Bytes& body = {})
{
    Bytes bytes { type, uint8_t(id), uint8_t(id >> 8), uint8_t(id >> 16), uint8_t(id >> 24) };
    return bytes + body;
}

Bytes varint(int64_t value)
{
    NWriteByteBuffer writer;
    (void)writer.writeVarint(value);
    return Bytes(writer.bytes(), writer.bytes() + writer.length());
}

Bytes u32(uint32_t value)
{
    return { uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24) };
}

Bytes text(const std::string& value)
{
    return varint(static_cast<int64_t>(value.size())) + Bytes(value.begin(), value.end());
}

Bytes caps(const std::vector<int64_t>& codes)
{
    Bytes body = varint(static_cast<int64_t>(codes.size()));
    for (int64_t code : codes)
        body = body + varint(code);
    return message(1, 7, body);
}

Bytes jobStart(uint32_t id, const std::string& name)
{
    return message(10, id, varint(2) + text(name));
}

Bytes jobData(uint32_t id, uint32_t job, int64_t position, const std::string& data)
{
    return message(20, id, u32(job) + varint(position) + text(data));
}

NSmartPtr<NArray> listOf(std::initializer_list<NObject*> items)
{
    auto list = nMake<NMutableArray>();
    for (NObject* item : items)
        list->addObject(item);
    return list;
}

struct Failure {
    int32_t code;
    std::string text;
};

class Observer final : public NObject {
    N_CLASS_NAME(Observer)
public:
    N_QUERY_INTERFACE(NObject)
    void onReady(MZVPPrinterClient*) { ++readyCount; }
    void onJob(MZVPPrinterClient*, NData* document, NString* name)
    {
        jobs.push_back({ std::string(document->bytes(), document->bytes() + document->length()),
            name ? name->stdString() : std::string("-") });
    }
    void onError(ZVPClientModule*, int32_t code, NString* text)
    {
        failures.push_back({ code, text ? text->stdString() : std::string("-") });
    }
    int readyCount = 0;
    std::vector<std::pair<std::string, std::string>> jobs;
    std::vector<Failure> failures;
};

class PrinterClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        client = nMake<ZVPPrinterClient>();
        observer = nMake<Observer>();
        client->ready.add(observer.get(), &Observer::onReady);
        client->printJob.add(observer.get(), &Observer::onJob);
        client->addChannelErrorListener(observer.get(), &Observer::onError);
        client->start(harness.source.get(), harness.destination.get());
        channel = harness.lastOpenedChannel();
        ASSERT_TRUE(harness.confirm(channel, 0));
    }
    void TearDown() override { client->stop(); }
    std::vector<Bytes> sent() { return harness.channel(channel)->messages(); }
    int32_t receive(const Bytes& body) { return harness.deliverMessage(channel, body); }
    // The replies after the client's start message.
    std::vector<Bytes> replies()
    {
        auto all = sent();
        return std::vector<Bytes>(all.begin() + 1, all.end());
    }

    ZVPChannelHarness harness;
    NSmartPtr<ZVPPrinterClient> client;
    NSmartPtr<Observer> observer;
    int64_t channel = -1;
};

TEST_F(PrinterClientTest, StartsWithTheStartMessageOnPrinter)
{
    EXPECT_EQ(harness.transport->opens().back().second, "PRINTER");
    EXPECT_EQ(sent(), (std::vector<Bytes> { message(0, 0) }));
}

TEST_F(PrinterClientTest, DriverPathsFollowTheCapabilitiesAndStatuses)
{
    struct Case {
        std::vector<int64_t> codes;
        // Replies (type 4 or 6, status) the server gives in order.
        std::vector<std::pair<uint8_t, int64_t>> statuses;
        std::vector<uint8_t> clientTypes;
        bool ready;
        std::string failure;
    };
    const Case cases[] = {
        { {}, {}, { 2 }, true, "" },
        { { 3, 5 }, { { 4, 0 } }, { 3, 2 }, true, "" },
        { { 5 }, { { 6, 0 } }, { 5, 2 }, true, "" },
        { { 3 }, { { 4, -5 }, { 6, 0 } }, { 3, 5, 2 }, true, "" },
        { { 3 }, { { 4, -3 }, { 6, 2 } }, { 3, 5 }, false, "driver installation failed with printer error 2" },
        { { 3 }, { { 4, 7 } }, { 3 }, false, "driver version check failed with printer error 7" },
    };
    for (const Case& c : cases) {
        ZVPChannelHarness bench;
        auto printer = nMake<ZVPPrinterClient>();
        auto seen = nMake<Observer>();
        printer->addChannelErrorListener(seen.get(), &Observer::onError);
        printer->setPrinters(listOf({ nMake<ZVPPrinterInfo>(3, NSTR("Office")).get() }).get());
        printer->start(bench.source.get(), bench.destination.get());
        const int64_t number = bench.lastOpenedChannel();
        ASSERT_TRUE(bench.confirm(number, 0));
        ASSERT_EQ(bench.deliverMessage(number, caps(c.codes)), 0);
        for (const auto& [type, status] : c.statuses)
            ASSERT_EQ(bench.deliverMessage(number, message(type, 7, varint(status))), 0);
        std::vector<uint8_t> types;
        const auto messages = bench.channel(number)->messages();
        for (size_t i = 1; i < messages.size(); ++i) {
            types.push_back(messages[i][0]);
            // Every request carries the id of the message it follows.
            EXPECT_EQ(messages[i][1], 7);
        }
        EXPECT_EQ(types, c.clientTypes);
        EXPECT_EQ(printer->isDriverReady(), c.ready);
        if (c.failure.empty()) {
            EXPECT_TRUE(seen->failures.empty());
        } else {
            ASSERT_EQ(seen->failures.size(), 1u);
            EXPECT_EQ(seen->failures[0].code, -1);
            EXPECT_EQ(seen->failures[0].text, c.failure);
        }
        printer->stop();
    }
}

TEST_F(PrinterClientTest, ThePrinterListWaitsForTheDriver)
{
    client->setPrinters(listOf({ nMake<ZVPPrinterInfo>(1, NSTR("Laser")).get(), NSTR("not a printer"),
                                   nMake<ZVPPrinterInfo>(0xFFFFFFFF, NSTR("Ink")).get() })
                            .get());
    EXPECT_EQ(sent().size(), 1u);
    ASSERT_EQ(receive(caps({ 3 })), 0);
    ASSERT_EQ(receive(message(4, 9, varint(0))), 0);
    EXPECT_EQ(observer->readyCount, 1);
    const Bytes expected
        = message(2, 9, u32(2) + u32(1) + text("Laser") + varint(0) + u32(0xFFFFFFFF) + text("Ink") + varint(0));
    ASSERT_EQ(replies().size(), 2u);
    EXPECT_EQ(replies()[1], expected);
    // Once ready, every new list leaves at once with id 0.
    client->setPrinters(listOf({}).get());
    EXPECT_EQ(replies().back(), message(2, 0, u32(0)));
}

TEST_F(PrinterClientTest, JobsAreNumberedByTwosAndTheirDataConcatenated)
{
    ASSERT_EQ(receive(caps({})), 0);
    ASSERT_EQ(receive(jobStart(11, "report.pdf")), 0);
    ASSERT_EQ(receive(jobStart(12, "second")), 0);
    ASSERT_EQ(receive(jobStart(13, "third")), 0);
    auto r = replies();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0], message(11, 11, u32(0) + u32(0)));
    EXPECT_EQ(r[1], message(11, 12, u32(0) + u32(2)));
    EXPECT_EQ(r[2], message(11, 13, u32(0) + u32(4)));
    // The position does not reorder the blocks.
    ASSERT_EQ(receive(jobData(20, 0, 900, "first ")), 0);
    ASSERT_EQ(receive(jobData(21, 0, 0, "second ")), 0);
    ASSERT_EQ(receive(jobData(22, 0, 5, "third")), 0);
    ASSERT_EQ(receive(jobData(23, 1, 0, "nobody")), 0);
    ASSERT_EQ(receive(message(30, 24, u32(0))), 0);
    ASSERT_EQ(receive(message(30, 25, u32(0))), 0);
    r = replies();
    ASSERT_EQ(r.size(), 9u);
    EXPECT_EQ(r[3], message(21, 20, u32(0)));
    EXPECT_EQ(r[6], message(21, 23, u32(0xFFFFFFFF)));
    EXPECT_EQ(r[7], message(31, 24, u32(0)));
    EXPECT_EQ(r[8], message(31, 25, u32(0xFFFFFFFF)));
    ASSERT_EQ(observer->jobs.size(), 1u);
    EXPECT_EQ(observer->jobs[0].first, "first second third");
    EXPECT_EQ(observer->jobs[0].second, "report.pdf");
    EXPECT_EQ(client->jobCount(), 2u);
    // stop drops the unfinished jobs.
    client->stop();
    EXPECT_EQ(client->jobCount(), 0u);
}

TEST_F(PrinterClientTest, ShortAndUnknownMessagesAreRefused)
{
    EXPECT_EQ(receive(Bytes { 30, 0, 0, 0 }), kNResultInsufficientData);
    EXPECT_EQ(receive(message(30, 1, Bytes { 0, 0, 0 })), kNResultInsufficientData);
    EXPECT_EQ(receive(message(77, 1)), kNResultFail);
    EXPECT_EQ(receive(message(20, 1, u32(0) + varint(0) + varint(10) + Bytes { 1, 2 })), kNResultInsufficientData);
    ASSERT_GE(observer->failures.size(), 1u);
    EXPECT_EQ(observer->failures.back().text, "decoding message fail");
}

TEST_F(PrinterClientTest, BothErrorFormsReadOnceStarted)
{
    const Bytes threeFields = message(100, 1, u32(0) + u32(static_cast<uint32_t>(-42)) + text("jammed"));
    const Bytes twoFields = message(100, 1, u32(17) + text("offline"));
    ASSERT_EQ(receive(threeFields), 0);
    EXPECT_TRUE(observer->failures.empty());
    ASSERT_EQ(receive(caps({})), 0);
    ASSERT_EQ(receive(threeFields), 0);
    ASSERT_EQ(receive(twoFields), 0);
    ASSERT_EQ(observer->failures.size(), 2u) << observer->failures[0].code << " " << observer->failures[0].text;
    EXPECT_EQ(observer->failures[0].code, -42);
    EXPECT_EQ(observer->failures[0].text, "jammed");
    EXPECT_EQ(observer->failures[1].code, 17);
    EXPECT_EQ(observer->failures[1].text, "offline");
    EXPECT_NE(receive(message(100, 1, Bytes { 1, 2 })), 0);
}

TEST_F(PrinterClientTest, AJobPastTheCapIsDropped)
{
    ASSERT_EQ(receive(caps({})), 0);
    ASSERT_EQ(receive(jobStart(1, "huge")), 0);
    // The channel's messages stay below its 16 MiB limit: 32 blocks make exactly the cap.
    const std::string block(8 << 20, 'x');
    for (int i = 0; i < 32; ++i)
        ASSERT_EQ(receive(jobData(2, 0, 0, block)), 0);
    EXPECT_TRUE(observer->failures.empty());
    ASSERT_EQ(receive(jobData(3, 0, 0, "y")), 0);
    ASSERT_EQ(receive(jobData(4, 0, 0, "z")), 0);
    ASSERT_EQ(receive(message(30, 5, u32(0))), 0);
    const auto r = replies();
    EXPECT_EQ(r[r.size() - 3], message(21, 3, u32(0xFFFFFFFF)));
    EXPECT_EQ(r[r.size() - 2], message(21, 4, u32(0xFFFFFFFF)));
    EXPECT_EQ(r.back(), message(31, 5, u32(0xFFFFFFFF)));
    ASSERT_EQ(observer->failures.size(), 1u);
    EXPECT_EQ(observer->failures[0].code, -1);
    EXPECT_EQ(observer->failures[0].text, "print job too large");
    EXPECT_TRUE(observer->jobs.empty());
}

TEST_F(PrinterClientTest, OpenFailureAndCloseReachTheObservers)
{
    ZVPChannelHarness bench;
    auto printer = nMake<ZVPPrinterClient>();
    auto seen = nMake<Observer>();
    printer->addChannelErrorListener(seen.get(), &Observer::onError);
    printer->start(bench.source.get(), bench.destination.get());
    ASSERT_TRUE(bench.confirm(bench.lastOpenedChannel(), -9));
    ASSERT_TRUE(bench.closeByServer(bench.lastOpenedChannel()));
    ASSERT_EQ(seen->failures.size(), 2u);
    EXPECT_EQ(seen->failures[0].code, -9);
    EXPECT_EQ(seen->failures[0].text, "printer open channel fail");
    EXPECT_EQ(seen->failures[1].code, kNResultEOF);
    printer->stop();
}

} // namespace
