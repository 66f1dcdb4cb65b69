// The remote application channel over the static channel manager: the handshake both ways and the client's
// opening after a silent server, EXEC and system parameters, client orders from application events and server
// orders to events, with short and lying orders dropped.
#include "rdp/channels/RDPRail.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "tests/rdp/RdpChannelHarness.h"
#include "tests/rdp/RdpDynamicChannelTestSupport.h"

namespace {

// What the event callback copies out of one channel event, so that a test can look at it after the
// callback has returned. Only the type and the record are filled for each event: sysparam is set
// for types 1 and 3 and text for type 2, and otherwise both stay zero or empty.
struct SeenEvent {
    uint16_t type;
    std::vector<uint8_t> record; // the record's bytes up to its first pointer
    RAIL_SYSPARAM_ORDER sysparam {};
    std::string text; // an owned UTF-16 text of the record, as bytes
};

class RailChannel : public ::testing::Test {
protected:
    // Builds a fresh plugin and harness. The event callback is set before the first settle, so
    // events raised while the channel comes up are seen too. The assertion at the end leaves only
    // this helper, not the test that called it.
    void start(RailSettings settings = {})
    {
        rail = nMake<railPlugin>(std::move(settings));
        // The plugin reads its time from the fixture's counter, so a test moves time by assigning
        // to now and never waits.
        rail->setClock([this] { return now; }, false);
        harness = std::make_unique<RdpChannelHarness>(false, std::vector<NSmartPtr<RDPSVCPlugin>> { rail });
        harness->onEvent = [this](const RDP_EVENT* event) {
            if (event->eventClass != RDP_EVENT_CLASS_RAIL)
                return;
            SeenEvent seen { event->eventType, {}, {}, {} };
            const size_t size = rail_order_size(event->eventType);
            const auto* bytes = static_cast<const uint8_t*>(event->userData);
            // At most eight bytes are kept, and fewer when the record itself is shorter: the
            // four-byte record of event 7 compares as "02000000". The bytes are taken as they lie
            // in memory, so the expected strings hold for a little-endian machine.
            seen.record.assign(bytes, bytes + std::min<size_t>(size, 8));
            // Types 1 and 3 are the ones read as a system parameter record; copying that many
            // bytes from another type's record could read past its end.
            if (event->eventType == 1 || event->eventType == 3)
                std::memcpy(&seen.sysparam, event->userData, sizeof(RAIL_SYSPARAM_ORDER));
            if (event->eventType == 2) {
                const auto* r = static_cast<const RAIL_EXEC_RESULT_ORDER*>(event->userData);
                // The length counts bytes, not characters, and is passed on its own because UTF-16
                // text holds zero bytes at which a plain C string copy would stop.
                seen.text.assign(reinterpret_cast<const char*>(r->exeOrFile.string), r->exeOrFile.length);
            }
            events.push_back(seen);
        };
        ASSERT_TRUE(harness->settle());
    }
    // Plays one server order given as hex. The announced total is the size of the data itself, so
    // a wrong length can only come from the order's own header, which is what the tests of lying
    // orders rely on.
    void recv(const std::string& hexText)
    {
        const Bytes bytes = hex(hexText);
        harness->chunk(0x03, uint32_t(bytes.size()), std::string(bytes.begin(), bytes.end()), "rail");
        ASSERT_TRUE(harness->settle());
    }
    // Takes the sent orders out of the harness as hex and empties its list, so each call shows
    // only what went out since the last one. An expectation of no answer depends on the earlier
    // orders having been taken this way.
    std::vector<std::string> sent()
    {
        std::vector<std::string> out;
        for (const auto& pdu : harness->sent)
            out.push_back(hexText(Bytes(pdu.begin(), pdu.end())));
        harness->sent.clear();
        return out;
    }
    // Sends a record the way the application would, as a channel event. The type alone tells the
    // clone function how to read the untyped pointer, so the type and the record must match; the
    // compiler can't check it.
    template <class Record> void send(uint16_t type, const Record& record)
    {
        void* copy = rail_clone_order(type, &record);
        // The event gets its own clone, since the caller's record is usually a temporary. The
        // release callback captures nothing and finds both the type and the clone in the event.
        RDP_EVENT* event = rdp_channel_event_new(
            RDP_EVENT_CLASS_RAIL, type, [](RDP_EVENT* e) { rail_free_cloned_order(e->eventType, e->userData); }, copy);
        harness->manager->send_event(event);
        ASSERT_TRUE(harness->settle());
    }

    uint64_t now = 0;
    NSmartPtr<railPlugin> rail;
    std::unique_ptr<RdpChannelHarness> harness;
    std::vector<SeenEvent> events;
};

TEST(RailOrderNames, IndexOfTheTypeAndUnknownPastTheList)
{
    // Two numbers share the name "Handshake", and 0x0007 gives an empty name, which is not the
    // same as "Unknown".
    const std::pair<uint16_t, const char*> cases[] = { { 0x0001, "Execute" }, { 0x0005, "Handshake" },
        { 0x0013, "Handshake" }, { 0x000F, "Get Application ID Response" }, { 0x0080, "Execute Result" },
        { 0x0007, "" }, { 0x001F, "Unknown" }, { 0x002F, "Unknown" }, { 0x00F0, "Unknown" }, { 0xFFFF, "Unknown" } };
    for (const auto& [type, name] : cases)
        EXPECT_STREQ(rail_order_name(type), name) << type;
}

TEST_F(RailChannel, ServerHandshakeIsAnsweredAndTheDefaultsReported)
{
    start();
    // Both handshakes go to the same session, so their order matters: the first gets the answer
    // and the second must find the channel already open. In the header the type comes first and
    // then the whole length, both little-endian: "13000c00" is type 0x13 with 12 bytes.
    for (const char* handshake : { "05000800"
                                   "ffffffff",
             "13000c00"
             "b01d0000"
             "01000000" }) {
        events.clear();
        recv(handshake);
        // Searching backwards from position 0 can match only at the start, so this asks whether
        // the text begins with "13".
        if (std::string(handshake).rfind("13", 0) == 0) {
            // A second handshake is not answered again.
            EXPECT_TRUE(sent().empty());
            EXPECT_TRUE(rail->handshakeEx());
            continue;
        }
        EXPECT_EQ(sent(), (std::vector<std::string> { "05000800b01d0000", "0b00080011000000" }));
        // The server sent no parameters here; the handshake alone brings the one event with the
        // defaults.
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].type, 1);
        EXPECT_EQ(events[0].sysparam.params, 0x9Fu);
        EXPECT_EQ(events[0].sysparam.workArea.right, 1024);
        EXPECT_EQ(events[0].sysparam.workArea.bottom, 768);
        EXPECT_EQ(events[0].sysparam.highContrast.flags, 0x7Eu);
    }
}

TEST_F(RailChannel, ClientOpensWhenTheServerStaysSilent)
{
    start();
    // The clock stood at 0 when the channel started, so 1999 is the last value without an opening
    // and 2000 the first with one.
    now = 1999;
    rail->checkHandshakeTimeout();
    ASSERT_TRUE(harness->settle());
    EXPECT_TRUE(sent().empty());
    now = 2000;
    rail->checkHandshakeTimeout();
    ASSERT_TRUE(harness->settle());
    EXPECT_EQ(sent(), (std::vector<std::string> { "05000800b01d0000", "0b00080011000000" }));
    EXPECT_EQ(events.size(), 1u);
    // The server's late handshake is taken as its answer.
    recv("05000800b01d0000");
    // The client has already opened, so the late handshake must bring neither a second pair of
    // orders nor a second report of the defaults.
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(events.size(), 1u);
}

TEST_F(RailChannel, ExecCarriesTheProgramWithItsFlags)
{
    // After the four-byte header come the flags, three byte lengths and the texts. "ab" takes 6
    // bytes with its terminator, so the order is 4 + 8 + 6 = 18, or 0x12. An empty text has length
    // 0 and no terminator, which makes the last order 12 bytes. The flags are 0x000c for the bare
    // "ab" and 0x0008 in the other three cases.
    const struct {
        RailSettings settings;
        const char* exec;
    } cases[] = {
        { { "ab", "", "" },
            "01001200"
            "0c00"
            "0600"
            "0000"
            "0000"
            "610062000000" },
        { { "||calc", "", "" },
            "01001a00"
            "0800"
            "0e00"
            "0000"
            "0000"
            "7c007c00630061006c0063000000" },
        { { "a", "C:\\", "-x" },
            "01001e00"
            "0800"
            "0400"
            "0800"
            "0600"
            "61000000"
            "43003a005c000000"
            "2d0078000000" },
        { { "", "", "" },
            "01000c00"
            "0800"
            "0000"
            "0000"
            "0000" },
    };
    for (const auto& c : cases) {
        events.clear();
        // The old session goes before start replaces the plugin, so nothing of one case reaches
        // the next.
        harness.reset();
        start(c.settings);
        RAIL_SYSPARAM_ORDER none {};
        // The application's parameters are what triggers the program order. With no bit set in
        // params, no parameter order goes with it, and the program order stands alone.
        send(RDP_EVENT_TYPE_RAIL_CLIENT_SET_SYSPARAMS, none);
        EXPECT_EQ(sent(), (std::vector<std::string> { c.exec })) << c.settings.program;
    }
}

TEST_F(RailChannel, SystemParametersGoOutUnderTheirNumbersInOrder)
{
    start();
    RAIL_SYSPARAM_ORDER p {};
    // Eight bits are set but seven orders are expected: the taskbar rectangle of nines appears in
    // none of them. The values differ from field to field, so a mix-up between two parameters
    // would show.
    p.params = 0xFF;
    p.keyboardCues = 1;
    p.mouseButtonSwap = 2;
    p.keyboardPref = 3;
    p.dragFullWindows = 4;
    p.workArea = { 1, 2, 3, 4 };
    p.displayChange = { 5, 6, 7, 8 };
    p.taskbarPos = { 9, 9, 9, 9 };
    p.highContrast.flags = 0x7E;
    uint8_t scheme[] = { 'x', 0, 0, 0 };
    // The scheme's 4 bytes go out behind their own two-byte length, and the count before that
    // covers both: 4 + 2 = 6, the "06000000" in the first order.
    p.highContrast.colorScheme = { 4, scheme };
    // Called directly, this sends the parameters without the program order that follows the
    // application's event.
    rail->updateSysParams(p);
    ASSERT_TRUE(harness->settle());
    // The sequence is part of the expectation and does not follow the parameter numbers: 0x43
    // comes first and 0x2f last.
    EXPECT_EQ(sent(),
        (std::vector<std::string> { "030016004300000"
                                    "07e000000"
                                    "06000000"
                                    "0400"
                                    "78000000",
            "03001000"
            "01f00000"
            "0500060007000800",
            "03000900"
            "25000000"
            "04",
            "03000900"
            "45000000"
            "03",
            "03000900"
            "0b100000"
            "01",
            "03000900"
            "21000000"
            "02",
            "03001000"
            "2f000000"
            "0100020003000400" }));
}

TEST_F(RailChannel, ApplicationEventsBecomeClientOrders)
{
    start();
    send(RDP_EVENT_TYPE_RAIL_CLIENT_ACTIVATE, RAIL_ACTIVATE_ORDER { 0x01020304, true });
    // Negative and larger coordinates show the narrowing to 16 bits: -1 becomes "ffff" and 300,
    // which is 0x012c, becomes "2c01".
    send(RDP_EVENT_TYPE_RAIL_CLIENT_SYSMENU, RAIL_SYSMENU_ORDER { 7, -1, 300 });
    send(RDP_EVENT_TYPE_RAIL_CLIENT_SYSCOMMAND, RAIL_SYSCOMMAND_ORDER { 7, 0xF020 });
    send(RDP_EVENT_TYPE_RAIL_CLIENT_NOTIFY_EVENT, RAIL_NOTIFY_EVENT_ORDER { 7, 2, 0x0201 });
    // Here -10 becomes "f6ff", and 630 and 470 become "7602" and "d601".
    send(RDP_EVENT_TYPE_RAIL_CLIENT_WINDOW_MOVE, RAIL_WINDOW_MOVE_ORDER { 7, -10, 20, 630, 470 });
    send(RDP_EVENT_TYPE_RAIL_CLIENT_APPID_REQ, RAIL_GET_APPID_REQ_ORDER { 9 });
    send(RDP_EVENT_TYPE_RAIL_CLIENT_LANGBARINFO, RAIL_LANGBAR_INFO_ORDER { 0x11 });
    // Event 9 is only logged.
    harness->manager->send_event(rdp_channel_event_new(RDP_EVENT_CLASS_RAIL, 9, nullptr, nullptr));
    ASSERT_TRUE(harness->settle());
    EXPECT_EQ(sent(),
        (std::vector<std::string> { "02000900"
                                    "04030201"
                                    "01",
            "0c000c00"
            "07000000"
            "ffff"
            "2c01",
            "04000a00"
            "07000000"
            "20f0",
            "06001000"
            "07000000"
            "02000000"
            "01020000",
            "08001000"
            "07000000"
            "f6ff"
            "1400"
            "7602"
            "d601",
            "0e000800"
            "09000000",
            "0d000800"
            "11000000" }));
}

TEST_F(RailChannel, ServerOrdersBecomeEventsAndShortOnesAreDropped)
{
    start();
    // Short orders stand next to valid ones of the same type: a system parameter of 8 bytes
    // instead of 9, a move of 15 instead of 16. The last three are an order longer than its data,
    // an Execute, which is a client's order, and two bytes that don't even fill the header.
    const struct {
        const char* order;
        int type; // 0: no event
        // Null leaves the record's bytes unchecked, as for the system parameters, whose fields the
        // next test compares.
        const char* firstBytes;
    } cases[] = {
        { "03000900"
          "77000000"
          "01",
            3, nullptr },
        { "03000900"
          "11000000"
          "00",
            3, nullptr },
        { "03000800"
          "77000000",
            0, nullptr },
        { "09001000"
          "07000000"
          "0100"
          "0900"
          "6400"
          "c800",
            5, "0700000001000900" },
        { "09000f00"
          "07000000"
          "0100"
          "0900"
          "6400"
          "c8",
            0, nullptr },
        { "0a001800"
          "07000000"
          "0004"
          "0003"
          "0000"
          "0000"
          "0a00"
          "0a00"
          "0008"
          "0006",
            4, "0700000000040003" },
        { "0d000800"
          "02000000",
            7, "02000000" },
        { "80001400"
          "0000"
          "0200"
          "05000000"
          "0000"
          "0400"
          "61006200",
            2, "0000020005000000" },
        // The file's length passes the order's end (the stream goes on): dropped.
        { "80001400"
          "0000"
          "0200"
          "05000000"
          "0000"
          "0600"
          "61006200"
          "6300",
            0, nullptr },
        // The order claims more than arrived.
        { "0d000c00"
          "02000000",
            0, nullptr },
        { "01000800"
          "00000000",
            0, nullptr },
        { "0500", 0, nullptr },
    };
    // The cases share one session, so a dropped order must also leave the channel able to take the
    // valid one after it.
    for (const auto& c : cases) {
        events.clear();
        recv(c.order);
        if (c.type == 0) {
            EXPECT_TRUE(events.empty()) << c.order;
            continue;
        }
        // This must end the test on failure, because the lines below read the first event.
        ASSERT_EQ(events.size(), 1u) << c.order;
        EXPECT_EQ(events[0].type, c.type) << c.order;
        if (c.firstBytes != nullptr) {
            EXPECT_EQ(hexText(events[0].record), c.firstBytes) << c.order;
        }
    }
    // Nothing was taken from the sent list during the loop, so this covers the whole run: no
    // order, valid or dropped, was answered.
    EXPECT_TRUE(sent().empty());
}

TEST_F(RailChannel, ExecResultAndScreenSaverRecords)
{
    start();
    recv("80001400"
         "0000"
         "0200"
         "05000000"
         "0000"
         "0400"
         "61006200");
    ASSERT_EQ(events.size(), 1u);
    // The explicit length of 4 keeps the zero bytes, without which the expected text would end
    // after "a".
    EXPECT_EQ(events[0].text, std::string("a\0b\0", 4));
    events.clear();
    recv("03000900"
         "77000000"
         "01");
    recv("03000900"
         "11000000"
         "05");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].sysparam.param, 0x77u);
    EXPECT_EQ(events[0].sysparam.screenSaverSecure, 1);
    // The order carried 5, yet the record holds 1: a nonzero byte is reduced to a plain yes.
    EXPECT_EQ(events[1].sysparam.screenSaverActive, 1);
    // The length 0x0208 is 520 bytes: 4 of header, 4 of window number and 512 of text, written as
    // 1024 hex digits.
    recv("0f000802"
         "05000000"
        + std::string(1024, '0'));
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2].type, 6);
}

} // namespace
