// The dynamic channel manager over drdynvc: the capability answer, creates with and without listeners, reassembly
// and its limits, closes, the splitting of writes (read back by a decoder of the test's own) and writes of two
// threads on one channel.
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rdp/channels/RDPDynVC.h"
#include "rdp/core/connection.h"
#include "rdp/core/freerdp.h"
#include "tests/rdp/RdpDvcTestListener.h"
#include "tests/rdp/RdpDynamicChannelTestSupport.h"

namespace {

Bytes pattern(size_t n)
{
    Bytes out(n);
    for (size_t k = 0; k < n; ++k)
        out[k] = uint8_t(k % 251);
    return out;
}

class DynamicChannels : public ::testing::Test {
protected:
    void SetUp() override
    {
        instance = nMake<freerdp>();
        ASSERT_TRUE(instance->newContext());
        dvc = nMake<RecordingDynVC>(instance->context);
        listener = nMake<RdpDvcTestListener>("Test::Echo", false);
        refusing = nMake<RdpDvcTestListener>("Test::Refuse", true);
        listener->onOpen = [this](uint32_t id) { opened.push_back(id); };
        listener->onClose = [this](uint32_t id) { closed.push_back(id); };
        listener->onData = [this](uint32_t id, const uint8_t* data, uint32_t size) {
            received.push_back({ id, Bytes(data, data + size) });
        };
        auto plugins = NMutableArray::array();
        plugins->addObject(listener.get());
        plugins->addObject(refusing.get());
        dvc->registerPlugins(plugins.get());
        dvc->start();
    }
    void TearDown() override
    {
        if (dvc)
            dvc->terminate();
    }
    void recv(const std::string& hexText) { dvc->processPDU(wStreamFromBytes(hex(hexText))); }
    static NSmartPtr<wStream> wStreamFromBytes(const Bytes& bytes)
    {
        auto s = nMake<wStream>(bytes.size());
        s->writeBytes(bytes.data(), bytes.size());
        s->sealLength();
        s->setPosition(0);
        return s;
    }
    std::string sentHex()
    {
        std::string text;
        static const char* digits = "0123456789abcdef";
        for (const Bytes& pdu : dvc->sent) {
            if (!text.empty())
                text += ' ';
            for (uint8_t b : pdu) {
                text += digits[b >> 4];
                text += digits[b & 15];
            }
        }
        dvc->sent.clear();
        return text;
    }
    int32_t lastError() const { return instance->context->rdp->lastError; }
    // "Test::Echo" as a CREATE PDU of the given header and id bytes.
    static std::string create(const std::string& headerAndId, const char* name = "Test::Echo")
    {
        std::string text = headerAndId;
        static const char* digits = "0123456789abcdef";
        for (const char* p = name; *p != 0; ++p) {
            text += digits[uint8_t(*p) >> 4];
            text += digits[uint8_t(*p) & 15];
        }
        return text + "00";
    }

    NSmartPtr<freerdp> instance;
    NSmartPtr<RecordingDynVC> dvc;
    NSmartPtr<RdpDvcTestListener> listener, refusing;
    std::vector<uint32_t> opened, closed;
    std::vector<Message> received;
};

TEST_F(DynamicChannels, CapabilityAnswerNeverPassesVersionTwo)
{
    const struct {
        const char* request;
        const char* answer;
        uint16_t charge3;
    } cases[] = {
        { "50000100", "50000100", 0 },
        { "500002000100020003000400", "50000200", 4 },
        // Version 3 would let the server compress, which this client does not read.
        { "500003000a000b000c000d00", "50000200", 13 },
    };
    for (const auto& c : cases) {
        recv(c.request);
        EXPECT_EQ(sentHex(), c.answer) << c.request;
        EXPECT_EQ(dvc->priorityCharges()[3], c.charge3) << c.request;
    }
    recv("5000"); // short
    EXPECT_EQ(sentHex(), "");
    EXPECT_NE(lastError(), 0);
}

TEST_F(DynamicChannels, CreateAnswersWithTheIdBytesAsReceived)
{
    const struct {
        const char* headerAndId;
        const char* name;
        const char* answer;
    } cases[] = {
        { "1003", "No::Such", "1003ffffffff" },
        { "110300", "No::Such", "110300ffffffff" },
        { "1203000000", "No::Such", "1203000000ffffffff" },
        { "1004", "Test::Refuse", "1004ffffffff" },
        { "1005", "Test::Echo", "100500000000" },
        { "117011", "Test::Echo", "11701100000000" },
        { "1270110100", "Test::Echo", "127011010000000000" },
    };
    for (const auto& c : cases) {
        recv(create(c.headerAndId, c.name));
        EXPECT_EQ(sentHex(), c.answer) << c.headerAndId;
    }
    EXPECT_EQ(opened, (std::vector<uint32_t> { 5, 0x1170, 70000 }));
    EXPECT_EQ(dvc->manager()->channelCount(), 3u);
    EXPECT_EQ(lastError(), 0);
    EXPECT_TRUE(dvc->manager()->FindChannelById(70000));
    EXPECT_FALSE(dvc->manager()->FindChannelById(4));
}

TEST_F(DynamicChannels, MessagesArriveWholeOrNotAtAll)
{
    recv(create("1007"));
    sentHex();
    recv("3007616263"); // DATA alone
    recv("2407"
         "0600"
         "616263"); // DATA_FIRST of 6 bytes, 3 here
    recv("3007646566");
    recv("2007"
         "0a"
         "0102030405"); // declares 10
    recv("3007"
         "0102030405060708090a0b0c"); // 12 more: dropped whole
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].data, hex("616263"));
    EXPECT_EQ(received[1].data, hex("616263646566"));
    EXPECT_NE(lastError(), 0);
    // The channel stays usable; a DATA_FIRST past the limit is refused and leaves it open too.
    recv("2807"
         "01000004"
         "00");
    recv("3007ff");
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[2].data, hex("ff"));
    EXPECT_EQ(dvc->manager()->channelCount(), 1u);
    EXPECT_EQ(sentHex(), "");
}

TEST_F(DynamicChannels, UnknownChannelsAndCommandsChangeNothing)
{
    recv("3009616263"); // DATA for an unknown id: dropped, no error
    EXPECT_EQ(lastError(), 0);
    recv("4009"); // CLOSE of an unknown id: no answer
    for (const char* pdu : { "6001", "7001", "8001", "9001", "0001" })
        recv(pdu);
    EXPECT_EQ(sentHex(), "");
    EXPECT_EQ(lastError(), 0);
    recv("2009"
         "05"
         "61"); // DATA_FIRST for an unknown id is an error
    EXPECT_NE(lastError(), 0);
    EXPECT_TRUE(received.empty());
}

TEST_F(DynamicChannels, ServerCloseIsConfirmedAndTeardownClosesTheRest)
{
    recv(create("1001"));
    recv(create("1002"));
    sentHex();
    recv("4001");
    EXPECT_EQ(sentHex(), "4001");
    EXPECT_EQ(closed, (std::vector<uint32_t> { 1 }));
    recv("3001616263");
    EXPECT_TRUE(received.empty());
    dvc->terminate();
    EXPECT_EQ(closed, (std::vector<uint32_t> { 1, 2 }));
    EXPECT_EQ(listener->terminated, 1);
    EXPECT_EQ(refusing->terminated, 1);
    // Writes after the end fail instead of reaching a handler that is gone.
    EXPECT_EQ(listener->write(2, pattern(4)), 1u);
}

TEST_F(DynamicChannels, WritesSplitAtSixteenHundredBytes)
{
    const struct {
        uint32_t channel;
        size_t size;
        std::vector<size_t> pduSizes;
        uint8_t firstHeader;
    } cases[] = {
        { 3, 2000, { 1600, 406 }, 0x24 },
        { 3, 1598, { 1600 }, 0x30 },
        { 3, 1599, { 1600, 5 }, 0x24 },
        { 3, 0, { 2 }, 0x30 },
        { 300, 1597, { 1600 }, 0x31 },
        { 70000, 100, { 105 }, 0x32 },
        { 70000, 70000, { 1600, 1600 }, 0x2A },
    };
    for (const auto& c : cases) {
        const Bytes data = pattern(c.size);
        ASSERT_EQ(dvc->writeData(c.channel, data.data(), uint32_t(data.size())), 0u);
        ASSERT_FALSE(dvc->sent.empty());
        EXPECT_EQ(dvc->sent[0][0], c.firstHeader) << c.size;
        for (size_t i = 0; i < c.pduSizes.size() && i < dvc->sent.size(); ++i)
            EXPECT_EQ(dvc->sent[i].size(), c.pduSizes[i]) << c.channel << "/" << c.size << " PDU " << i;
        std::vector<Message> messages;
        ASSERT_TRUE(decodeWrites(dvc->sent, messages)) << c.size;
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].channel, c.channel);
        EXPECT_EQ(messages[0].data, data);
        dvc->sent.clear();
    }
    // The documented 2000-byte write, byte for byte at its seams.
    const Bytes data = pattern(2000);
    dvc->writeData(3, data.data(), 2000);
    EXPECT_EQ(Bytes(dvc->sent[0].begin(), dvc->sent[0].begin() + 4), hex("2403d007"));
    EXPECT_EQ(Bytes(dvc->sent[1].begin(), dvc->sent[1].begin() + 2), hex("3003"));
    EXPECT_EQ(dvc->sent[1][2], uint8_t(1596 % 251));
}

TEST_F(DynamicChannels, AFailedSendStopsTheWrite)
{
    dvc->failAfter = 1;
    const Bytes data = pattern(5000);
    EXPECT_EQ(dvc->writeData(3, data.data(), uint32_t(data.size())), 1u);
    EXPECT_EQ(dvc->sent.size(), 1u);
}

TEST_F(DynamicChannels, WritesOfTwoThreadsOnOneChannelNeverInterleave)
{
    recv(create("1006"));
    sentHex();
    std::vector<std::thread> writers;
    for (int t = 0; t < 2; ++t)
        writers.emplace_back([this, t] {
            Bytes data = pattern(4000 + size_t(t) * 1000);
            for (int i = 0; i < 50; ++i)
                EXPECT_EQ(listener->write(6, data), 0u);
        });
    for (auto& writer : writers)
        writer.join();
    std::vector<Message> messages;
    ASSERT_TRUE(decodeWrites(dvc->sent, messages));
    ASSERT_EQ(messages.size(), 100u);
    for (const Message& m : messages)
        EXPECT_TRUE(m.data == pattern(4000) || m.data == pattern(5000));
}

} // namespace
