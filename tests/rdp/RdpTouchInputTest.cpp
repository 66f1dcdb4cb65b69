// The touch input channel: the variable-length integer writers against hand-computed bytes, the ready exchange,
// and touch frames read back by a decoder of the test's own (contacts, flags, resends, the time fields).
#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "rdp/channels/RDPEIPlugin.h"
#include "rdp/core/freerdp.h"
#include "tests/rdp/RdpDynamicChannelTestSupport.h"

namespace {

Bytes written(bool (*writer)(wStream*, uint64_t), uint64_t value, bool& ok)
{
    auto s = nMake<wStream>(size_t(16));
    ok = writer(s.get(), value);
    return Bytes(s->buffer(), s->buffer() + s->position());
}

// The MS-RDPEI forms, read from their definitions.
struct Reader {
    const Bytes& b;
    size_t at = 0;
    bool ok = true;
    uint8_t u8() { return at < b.size() ? b[at++] : (ok = false, 0); }
    uint64_t rest(uint64_t value, int extra)
    {
        for (int i = 0; i < extra; ++i)
            value = value << 8 | u8();
        return value;
    }
    uint32_t twoUnsigned()
    {
        const uint8_t first = u8();
        return uint32_t(rest(first & 0x7F, first & 0x80 ? 1 : 0));
    }
    int32_t twoSigned()
    {
        const uint8_t first = u8();
        const auto magnitude = int32_t(rest(first & 0x3F, first & 0x80 ? 1 : 0));
        return first & 0x40 ? -magnitude : magnitude;
    }
    uint32_t fourUnsigned()
    {
        const uint8_t first = u8();
        return uint32_t(rest(first & 0x3F, first >> 6));
    }
    int32_t fourSigned()
    {
        const uint8_t first = u8();
        const auto magnitude = int32_t(rest(first & 0x1F, first >> 6));
        return first & 0x20 ? -magnitude : magnitude;
    }
    uint64_t eightUnsigned()
    {
        const uint8_t first = u8();
        return rest(first & 0x1F, first >> 5);
    }
};

TEST(TouchInputIntegers, FormsAndTheirLimits)
{
    using W = bool (*)(wStream*, uint64_t);
    const W two = [](wStream* s, uint64_t v) { return rdpei_write_2byte_unsigned(s, uint32_t(v)); };
    const W twoS = [](wStream* s, uint64_t v) { return rdpei_write_2byte_signed(s, int32_t(int64_t(v))); };
    const W four = [](wStream* s, uint64_t v) { return rdpei_write_4byte_unsigned(s, uint32_t(v)); };
    const W fourS = [](wStream* s, uint64_t v) { return rdpei_write_4byte_signed(s, int32_t(int64_t(v))); };
    const W eight = rdpei_write_8byte_unsigned;
    const struct {
        W writer;
        int64_t value;
        const char* bytes; // null: refused
    } cases[] = {
        { two, 0, "00" },
        { two, 126, "7e" },
        { two, 127, "807f" },
        { two, 32767, "ffff" },
        { two, 32768, nullptr },
        { twoS, 62, "3e" },
        { twoS, -62, "7e" },
        { twoS, 63, "803f" },
        { twoS, -300, "c12c" },
        { twoS, 16383, "bfff" },
        { twoS, 16384, nullptr },
        { four, 63, "3f" },
        { four, 64, "4040" },
        { four, 16383, "7fff" },
        { four, 16384, "804000" },
        { four, 4194303, "bfffff" },
        { four, 4194304, "c0400000" },
        { four, (1 << 30) - 1, "ffffffff" },
        { four, 1 << 30, nullptr },
        { fourS, 31, "1f" },
        { fourS, -31, "3f" },
        { fourS, 32, "4020" },
        { fourS, -8191, "7fff" },
        { fourS, 8192, "802000" },
        { fourS, (1 << 21) - 1, "9fffff" },
        { fourS, 1 << 21, "c0200000" },
        { eight, 31, "1f" },
        { eight, 32, "2020" },
        { eight, 8191, "3fff" },
        { eight, 8192, "402000" },
        { eight, (1 << 21) - 1, "5fffff" },
        { eight, 1 << 21, "8000200000" },
        { eight, 40000, "409c40" },
        { eight, (int64_t(1) << 29) + 1, "a00020000001" },
        { eight, int64_t(1) << 53, nullptr },
    };
    for (const auto& c : cases) {
        bool ok = false;
        const Bytes bytes = written(c.writer, uint64_t(c.value), ok);
        if (c.bytes == nullptr) {
            EXPECT_FALSE(ok) << c.value;
            EXPECT_TRUE(bytes.empty()) << c.value;
        } else {
            EXPECT_TRUE(ok) << c.value;
            EXPECT_EQ(hexText(bytes), c.bytes) << c.value;
        }
    }
}

struct Frame {
    uint32_t encodedTime;
    uint64_t frameOffset;
    struct Contact {
        uint32_t id, fields, flags;
        int32_t x, y, rect[4];
    };
    std::vector<Contact> contacts;
};

bool decodeTouch(const Bytes& pdu, Frame& frame)
{
    Reader r { pdu };
    const uint16_t eventId = uint16_t(r.u8() | r.u8() << 8);
    uint32_t length = 0;
    for (int i = 0; i < 4; ++i)
        length |= uint32_t(r.u8()) << (8 * i);
    if (eventId != 3 || length != pdu.size())
        return false;
    frame.encodedTime = r.fourUnsigned();
    if (r.twoUnsigned() != 1)
        return false;
    const uint32_t count = r.twoUnsigned();
    frame.frameOffset = r.eightUnsigned();
    for (uint32_t i = 0; i < count; ++i) {
        Frame::Contact c {};
        c.id = r.u8();
        c.fields = r.twoUnsigned();
        c.x = r.fourSigned();
        c.y = r.fourSigned();
        c.flags = r.fourUnsigned();
        if (c.fields & 1)
            for (int32_t& v : c.rect)
                v = r.twoSigned();
        if (c.fields & 2)
            r.fourUnsigned();
        if (c.fields & 4)
            r.fourUnsigned();
        frame.contacts.push_back(c);
    }
    return r.ok && r.at == pdu.size();
}

class TouchInput : public ::testing::Test {
protected:
    void SetUp() override
    {
        instance = nMake<freerdp>();
        ASSERT_TRUE(instance->newContext());
        dvc = nMake<RecordingDynVC>(instance->context);
        plugin = nMake<RDPEIPlugin>();
        plugin->setClock([this] { return now.load(); });
        plugin->addReadyHandler([this] { ++ready; });
        auto plugins = NMutableArray::array();
        plugins->addObject(plugin.get());
        dvc->registerPlugins(plugins.get());
        dvc->start();
        // CREATE of the input channel as id 9, then the server's SC_READY.
        std::string create = "1009";
        for (const char* p = kRdpeiChannelName; *p != 0; ++p)
            create += hexText(Bytes { uint8_t(*p) });
        dvc->processPDU(streamOf(hex(create + "00")));
        ASSERT_EQ(hexText(dvc->sent.at(0)), "100900000000");
        dvc->sent.clear();
        dvc->processPDU(streamOf(hex("3009"
                                     "0100"
                                     "0a000000"
                                     "00000100")));
    }
    void TearDown() override { dvc->terminate(); }

    // The messages on channel 9 since the last call.
    std::vector<Bytes> messages()
    {
        EXPECT_TRUE(plugin->waitFramesSent(10));
        std::lock_guard lock(dvc->mutex);
        std::vector<Message> decoded;
        EXPECT_TRUE(decodeWrites(dvc->sent, decoded));
        dvc->sent.clear();
        std::vector<Bytes> out;
        for (Message& m : decoded)
            if (m.channel == 9)
                out.push_back(m.data);
        return out;
    }
    std::vector<Frame> frames()
    {
        std::vector<Frame> out;
        for (const Bytes& m : messages()) {
            Frame f {};
            EXPECT_TRUE(decodeTouch(m, f)) << hexText(m);
            out.push_back(f);
        }
        return out;
    }

    NSmartPtr<freerdp> instance;
    NSmartPtr<RecordingDynVC> dvc;
    NSmartPtr<RDPEIPlugin> plugin;
    std::atomic<uint64_t> now { 1000 };
    int ready = 0;
};

TEST_F(TouchInput, ServerReadyIsAnswered)
{
    const std::vector<Bytes> sent = messages();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(hexText(sent[0]),
        "0200"
        "10000000"
        "01000000"
        "00000100"
        "0a00");
    EXPECT_EQ(ready, 1);
    // Suspend and resume change nothing: touches keep going out.
    dvc->processPDU(streamOf(hex("3009"
                                 "0400"
                                 "06000000")));
    dvc->processPDU(streamOf(hex("3009"
                                 "0500"
                                 "06000000")));
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(plugin->context()->TouchBegin(5, 10, 20), 0);
    EXPECT_EQ(frames().size(), 1u);
}

TEST_F(TouchInput, FramesCarryEveryActiveContactAndTheTimeBetweenThem)
{
    messages();
    MZVRDPExtendedInput* input = plugin->context();
    ASSERT_EQ(input->TouchBegin(100, 300, 400), 0);
    std::vector<Frame> f = frames();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].encodedTime, 0u);
    EXPECT_EQ(f[0].frameOffset, 0u);
    ASSERT_EQ(f[0].contacts.size(), 1u);
    const Frame::Contact& c = f[0].contacts[0];
    EXPECT_EQ(c.id, 0u);
    EXPECT_EQ(c.flags, 0x19u);
    EXPECT_EQ(c.fields, 1u);
    EXPECT_EQ(c.x, 300);
    EXPECT_EQ(c.y, 400);
    EXPECT_EQ(std::vector<int32_t>(c.rect, c.rect + 4), (std::vector<int32_t> { 298, 398, 302, 402 }));

    now += 40;
    ASSERT_EQ(input->TouchBegin(200, -5, 7), 1);
    f = frames();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].encodedTime, 40u);
    EXPECT_EQ(f[0].frameOffset, 40000u);
    ASSERT_EQ(f[0].contacts.size(), 2u);
    // The first contact, not moved, goes again as an update.
    EXPECT_EQ(f[0].contacts[0].flags, 0x1Au);
    EXPECT_EQ(f[0].contacts[1].flags, 0x19u);
    EXPECT_EQ(f[0].contacts[1].x, -5);

    now += 16;
    EXPECT_EQ(input->TouchUpdate(200, -6, 8), 1);
    EXPECT_EQ(input->TouchUpdate(999, 0, 0), -1);
    f = frames();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].encodedTime, 16u);
    ASSERT_EQ(f[0].contacts.size(), 2u);
    EXPECT_EQ(f[0].contacts[1].flags, 0x1Au);
    EXPECT_EQ(f[0].contacts[1].y, 8);

    // An end at a point differing only in x sends the move first, then the UP.
    EXPECT_EQ(input->TouchEnd(100, 301, 400), 0);
    f = frames();
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0].contacts[0].flags, 0x1Au);
    EXPECT_EQ(f[0].contacts[0].x, 301);
    EXPECT_EQ(f[1].contacts[0].flags, 0x04u);
    // An end where the contact already is sends only the UP; an unknown id ends nothing.
    EXPECT_EQ(input->TouchEnd(200, -6, 8), 1);
    EXPECT_EQ(input->TouchEnd(200, -6, 8), -1);
    f = frames();
    ASSERT_EQ(f.size(), 1u);
    ASSERT_EQ(f[0].contacts.size(), 1u);
    EXPECT_EQ(f[0].contacts[0].flags, 0x04u);
    EXPECT_EQ(f[0].contacts[0].id, 1u);
}

TEST_F(TouchInput, TenContactsAtMost)
{
    for (uint32_t i = 0; i < 10; ++i)
        EXPECT_EQ(plugin->context()->TouchBegin(i + 50, int32_t(i), 0), int32_t(i));
    EXPECT_EQ(plugin->context()->TouchBegin(99, 0, 0), -1);
    EXPECT_EQ(plugin->context()->TouchEnd(53, 3, 0), 3);
    EXPECT_EQ(plugin->context()->TouchBegin(99, 0, 0), 3);
}

TEST_F(TouchInput, LongGapsUseTheLongestTimeFormAndAreClamped)
{
    messages();
    plugin->context()->TouchBegin(1, 0, 0);
    frames();
    const struct {
        uint64_t gap;
        uint32_t encodedTime;
    } cases[] = { { 4194303, 4194303 }, { 5000000, 5000000 }, { uint64_t(1) << 31, (1u << 30) - 1 } };
    for (const auto& c : cases) {
        now += c.gap;
        plugin->context()->TouchUpdate(1, 1, 1);
        const std::vector<Frame> f = frames();
        ASSERT_EQ(f.size(), 1u);
        EXPECT_EQ(f[0].encodedTime, c.encodedTime) << c.gap;
        EXPECT_EQ(f[0].frameOffset, c.gap * 1000) << c.gap;
    }
    // A clock set back gives 0, not a wrapped time.
    now -= 100000;
    plugin->context()->TouchUpdate(1, 2, 2);
    EXPECT_EQ(frames().at(0).encodedTime, 0u);
}

TEST_F(TouchInput, TouchesOfOneThreadAndServerPdusOfAnotherNeitherBlockNorMix)
{
    messages();
    std::thread session([this] {
        for (int i = 0; i < 200; ++i)
            dvc->processPDU(streamOf(hex("3009"
                                         "0100"
                                         "0a000000"
                                         "00000100")));
    });
    MZVRDPExtendedInput* input = plugin->context();
    for (int i = 0; i < 200; ++i) {
        const uint32_t finger = uint32_t(i % 3);
        if (input->TouchBegin(finger, i, i) < 0)
            input->TouchUpdate(finger, i, -i);
        if (i % 7 == 0)
            input->TouchEnd(finger, i + 1, i);
    }
    session.join();
    size_t readyPdus = 0, touches = 0;
    for (const Bytes& m : messages()) {
        Frame f {};
        if (m.size() == 16 && m[0] == 2)
            ++readyPdus;
        else if (decodeTouch(m, f))
            ++touches;
        else
            ADD_FAILURE() << hexText(m);
    }
    EXPECT_EQ(readyPdus, 200u);
    EXPECT_GT(touches, 0u);
}

} // namespace
