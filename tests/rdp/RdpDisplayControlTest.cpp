// Display control over the real dynamic channel manager: the server's caps message, short and unknown messages,
// and monitor layouts read back from the recorded drdynvc PDUs by a reader of the test's own (sizes brought within
// the protocol's limits, the monitor count and the total area cut to what the server allows).
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "CvShared/core/NClassFactory.h"
#include "rdp/channels/RDPDispPlugin.h"
#include "rdp/core/connection.h"
#include "rdp/core/freerdp.h"
#include "tests/rdp/RdpDynamicChannelTestSupport.h"

namespace {

uint32_t u32At(const Bytes& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

std::string asciiHex(const char* text)
{
    std::string out;
    static const char* digits = "0123456789abcdef";
    for (const char* p = text; *p != 0; ++p) {
        out += digits[uint8_t(*p) >> 4];
        out += digits[uint8_t(*p) & 15];
    }
    return out + "00";
}

DISPLAY_CONTROL_MONITOR_LAYOUT monitor(uint32_t width, uint32_t height, uint32_t flags = 0, uint32_t left = 0)
{
    return { flags, left, 0, width, height, width, height, 0, 100, 100 };
}

struct Layout {
    uint32_t type = 0, length = 0, recordSize = 0, count = 0;
    std::vector<DISPLAY_CONTROL_MONITOR_LAYOUT> monitors;
    size_t bytes = 0;
};

class DisplayControl : public ::testing::Test {
protected:
    void SetUp() override
    {
        instance = nMake<freerdp>();
        ASSERT_TRUE(instance->newContext());
        dvc = nMake<RecordingDynVC>(instance->context);
        plugin = nMake<RDPDispPlugin>();
        plugin->addCapsObserver(NSelector::withFunction([this] { ++capsSeen; }));
        auto plugins = NMutableArray::array();
        plugins->addObject(plugin.get());
        dvc->registerPlugins(plugins.get());
        dvc->start();
    }
    void TearDown() override
    {
        if (dvc)
            dvc->terminate();
    }
    void recv(const std::string& text)
    {
        auto s = streamOf(hex(text));
        dvc->processPDU(s);
    }
    // The server opens the channel as id 3; the client's answer is dropped.
    void open()
    {
        recv("1003" + asciiHex(kDispChannelName));
        ASSERT_EQ(dvc->sent.size(), 1u);
        EXPECT_EQ(hexText(dvc->sent[0]), "100300000000");
        dvc->sent.clear();
    }
    // The one message written since the last call, read field by field.
    Layout written()
    {
        std::vector<Message> messages;
        EXPECT_TRUE(decodeWrites(dvc->sent, messages));
        dvc->sent.clear();
        Layout layout;
        if (messages.size() != 1 || messages[0].data.size() < 16) {
            ADD_FAILURE() << "expected one layout message, got " << messages.size();
            return layout;
        }
        const Bytes& b = messages[0].data;
        EXPECT_EQ(messages[0].channel, 3u);
        layout.bytes = b.size();
        layout.type = u32At(b, 0);
        layout.length = u32At(b, 4);
        layout.recordSize = u32At(b, 8);
        layout.count = u32At(b, 12);
        for (size_t at = 16; at + 40 <= b.size(); at += 40) {
            DISPLAY_CONTROL_MONITOR_LAYOUT m;
            uint32_t* fields[] = { &m.flags, &m.left, &m.top, &m.width, &m.height, &m.physicalWidth,
                &m.physicalHeight, &m.orientation, &m.desktopScaleFactor, &m.deviceScaleFactor };
            for (size_t i = 0; i < 10; ++i)
                *fields[i] = u32At(b, at + 4 * i);
            layout.monitors.push_back(m);
        }
        return layout;
    }

    NSmartPtr<freerdp> instance;
    NSmartPtr<RecordingDynVC> dvc;
    NSmartPtr<RDPDispPlugin> plugin;
    int capsSeen = 0;
};

TEST_F(DisplayControl, NameRegistrationAndInitialLimits)
{
    EXPECT_STREQ(plugin->GetName()->UTF8String(), "disp");
    NSmartPtr<NClassFactory> factory = NClassFactory::shared();
    bool registered = false;
    for (uint64_t i = 0; i < factory->implementationCount(kNClassFactoryByName, "ZVWTSPlugin"); ++i)
        if (NSmartPtr<NObject> made = factory->createInstance(kNClassFactoryByName, "ZVWTSPlugin", i))
            registered = registered || queryInterfaceAs<RDPDispPlugin>(made.get()) != nullptr;
    EXPECT_TRUE(registered);
    EXPECT_EQ(plugin->maxNumMonitors(), 16u);
    EXPECT_EQ(plugin->maxMonitorWidth(), 8192u);
    EXPECT_EQ(plugin->maxMonitorHeight(), 8192u);
}

TEST_F(DisplayControl, CapsMessageSetsTheLimitsAndRunsTheObservers)
{
    open();
    recv("3003" "0500000014000000" "04000000" "00200000" "00200000");
    EXPECT_EQ(plugin->maxNumMonitors(), 4u);
    EXPECT_EQ(plugin->maxMonitorWidth(), 8192u);
    EXPECT_EQ(plugin->maxMonitorHeight(), 8192u);
    EXPECT_EQ(capsSeen, 1);
    recv("3003" "0500000014000000" "02000000" "00100000" "00080000");
    EXPECT_EQ(plugin->maxNumMonitors(), 2u);
    EXPECT_EQ(plugin->maxMonitorWidth(), 4096u);
    EXPECT_EQ(plugin->maxMonitorHeight(), 2048u);
    EXPECT_EQ(capsSeen, 2);
    EXPECT_TRUE(dvc->sent.empty());
}

TEST_F(DisplayControl, ShortAndUnknownMessagesChangeNothing)
{
    auto callback = nMake<RDPDispChannelCallback>(plugin.get(), nullptr, nullptr);
    const struct {
        const char* hex;
        uint32_t result;
    } cases[] = {
        { "05000000140000", 13 }, // seven bytes: no header
        { "", 13 },
        { "0500000014000000040000000020", 0 }, // caps body short of its three values
        { "030000001400000004000000", 0 }, // a type the client does not read
        { "0200000010000000", 0 },
    };
    for (const auto& c : cases) {
        const Bytes bytes = hex(c.hex);
        EXPECT_EQ(callback->OnDataReceived(uint32_t(bytes.size()), bytes.data()), c.result) << c.hex;
    }
    EXPECT_EQ(plugin->maxNumMonitors(), 16u);
    EXPECT_EQ(plugin->maxMonitorWidth(), 8192u);
    EXPECT_EQ(capsSeen, 0);
}

TEST_F(DisplayControl, OneMonitorIsSentWithinTheSideLimits)
{
    open();
    const struct {
        uint32_t width, height, sentWidth, sentHeight;
    } cases[] = {
        { 1919, 100, 1918, 200 },
        { 9000, 9000, 8192, 8192 },
        { 199, 199, 200, 200 },
        { 1024, 768, 1024, 768 },
        { 0, 0, 200, 200 },
        { 8193, 8193, 8192, 8192 },
    };
    for (const auto& c : cases) {
        DISPLAY_CONTROL_MONITOR_LAYOUT m = monitor(c.width, c.height, DISPLAYCONTROL_MONITOR_PRIMARY);
        ASSERT_EQ(plugin->sendMonitorLayout(1, &m), 0);
        EXPECT_EQ(m.width, c.sentWidth) << c.width;
        EXPECT_EQ(m.height, c.sentHeight) << c.height;
        const Layout layout = written();
        EXPECT_EQ(layout.type, 2u);
        EXPECT_EQ(layout.length, 56u);
        EXPECT_EQ(layout.bytes, 56u);
        EXPECT_EQ(layout.recordSize, 40u);
        ASSERT_EQ(layout.count, 1u);
        ASSERT_EQ(layout.monitors.size(), 1u);
        const DISPLAY_CONTROL_MONITOR_LAYOUT& s = layout.monitors[0];
        EXPECT_EQ(s.flags, 1u);
        EXPECT_EQ(s.width, c.sentWidth);
        EXPECT_EQ(s.height, c.sentHeight);
        // The physical size, orientation and scales go as given.
        EXPECT_EQ(s.physicalWidth, c.width);
        EXPECT_EQ(s.physicalHeight, c.height);
        EXPECT_EQ(s.desktopScaleFactor, 100u);
        EXPECT_EQ(s.deviceScaleFactor, 100u);
    }
}

TEST_F(DisplayControl, MoreMonitorsThanAllowedAreCutAndNoneMakesAnEmptyLayout)
{
    open();
    recv("3003" "0500000014000000" "02000000" "00200000" "00200000");
    DISPLAY_CONTROL_MONITOR_LAYOUT three[] = { monitor(1920, 1080, 1), monitor(1281, 1024, 0, 1920),
        monitor(1001, 199, 0, 3200) };
    ASSERT_EQ(plugin->sendMonitorLayout(3, three), 0);
    Layout layout = written();
    EXPECT_EQ(layout.count, 2u);
    EXPECT_EQ(layout.length, 96u);
    EXPECT_EQ(layout.bytes, 96u);
    ASSERT_EQ(layout.monitors.size(), 2u);
    EXPECT_EQ(layout.monitors[1].left, 1920u);
    EXPECT_EQ(layout.monitors[1].width, 1280u);
    EXPECT_EQ(three[2].width, 1001u); // the record left out stays as it was
    EXPECT_EQ(three[2].height, 199u);

    ASSERT_EQ(plugin->sendMonitorLayout(0, nullptr), 0);
    layout = written();
    EXPECT_EQ(layout.length, 16u);
    EXPECT_EQ(layout.bytes, 16u);
    EXPECT_EQ(layout.count, 0u);
}

TEST_F(DisplayControl, TotalAreaIsKeptWithinTheServersLimitAndTheShapeKept)
{
    open();
    // At most 2 x 1000 x 1000 pixels in all: two full-HD monitors shrink alike.
    recv("3003" "0500000014000000" "02000000" "e8030000" "e8030000");
    DISPLAY_CONTROL_MONITOR_LAYOUT two[] = { monitor(1920, 1080, 1), monitor(1920, 1080, 0, 1920) };
    ASSERT_EQ(plugin->sendMonitorLayout(2, two), 0);
    const Layout layout = written();
    ASSERT_EQ(layout.monitors.size(), 2u);
    uint64_t area = 0;
    for (const DISPLAY_CONTROL_MONITOR_LAYOUT& m : layout.monitors) {
        area += uint64_t(m.width) * m.height;
        EXPECT_EQ(m.width % 2, 0u);
        EXPECT_NEAR(double(m.width) / m.height, 1920.0 / 1080.0, 0.01);
    }
    EXPECT_LE(area, 2000000u);
    EXPECT_GT(area, 1950000u);
    EXPECT_EQ(two[0].width, layout.monitors[0].width);

    // A layout within the area is left alone.
    DISPLAY_CONTROL_MONITOR_LAYOUT small = monitor(1200, 800, 1);
    ASSERT_EQ(plugin->sendMonitorLayout(1, &small), 0);
    EXPECT_EQ(written().monitors.at(0).width, 1200u);
}

TEST_F(DisplayControl, NothingIsSentWithoutAnOpenChannel)
{
    DISPLAY_CONTROL_MONITOR_LAYOUT m = monitor(800, 600, 1);
    EXPECT_EQ(plugin->sendMonitorLayout(1, &m), -1);
    open();
    EXPECT_EQ(plugin->sendMonitorLayout(1, &m), 0);
    dvc->sent.clear();
    recv("4003"); // the server closes the channel
    dvc->sent.clear();
    EXPECT_EQ(plugin->sendMonitorLayout(1, &m), -1);
    EXPECT_TRUE(dvc->sent.empty());
    // A failing carrier is a failed send.
    open();
    dvc->failAfter = 0;
    EXPECT_EQ(plugin->sendMonitorLayout(1, &m), -1);
}

TEST_F(DisplayControl, AReopenedChannelTakesTheLayouts)
{
    open();
    recv("4003");
    dvc->sent.clear();
    recv("1007" + asciiHex(kDispChannelName));
    dvc->sent.clear();
    DISPLAY_CONTROL_MONITOR_LAYOUT m = monitor(800, 600, 1);
    ASSERT_EQ(plugin->sendMonitorLayout(1, &m), 0);
    std::vector<Message> messages;
    ASSERT_TRUE(decodeWrites(dvc->sent, messages));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].channel, 7u);
}

} // namespace
