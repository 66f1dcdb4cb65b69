// The static channel layer: channel event records and the remote-application record helpers, the manager's
// registration limits, routing, writes and events, the plug-in base's reassembly and worker thread, termination.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <string>
#include <vector>

#include "rdp/channels/RDPChanMan.h"
#include "rdp/channels/RDPSVCPlugin.h"
#include "rdp/core/channel_event.h"
#include "rdp/core/freerdp.h"
#include "rdp/core/settings.h"
#include "tests/rdp/RdpChannelHarness.h"

namespace {

// A plug-in that records what reaches it and, with echo set, sends every PDU back from its own thread.
class RecordingPlugin : public RDPSVCPlugin {
    N_CLASS_NAME(RecordingPlugin)
public:
    N_QUERY_INTERFACE(RDPSVCPlugin)

    RecordingPlugin(std::string name, bool worker, bool echo = false)
        : m_name(std::move(name))
        , m_worker(worker)
        , m_echo(echo)
    {
    }
    // Notes the name of the thread it runs on, so a test can tell the worker from the session
    // thread. The name goes into a local buffer first, and the lock is taken just for the shared
    // fields.
    void onConnected() override
    {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        std::lock_guard lock(mutex);
        connectedOn = name;
        ++connected;
    }
    void onReceive(NSmartPtr<wStream> stream) override
    {
        {
            // The inner scope drops the lock before the echo below, so the recorder's mutex is not
            // held during the call into svc_plugin_send. The position is kept next to the bytes
            // because a PDU has to arrive rewound to 0.
            std::lock_guard lock(mutex);
            received.emplace_back(reinterpret_cast<const char*>(stream->buffer()), stream->length());
            positions.push_back(stream->position());
        }
        if (m_echo) {
            // The reply is a stream of its own with a copy of the bytes. Writing them moves its
            // position to their end, which the hand-made streams further down reach with seek
            // before they are sent.
            auto reply = nMake<wStream>(stream->length());
            reply->writeBytes(stream->buffer(), stream->length());
            lastSend = svc_plugin_send(this, reply);
        }
    }
    // The event belongs to the plug-in once it gets here, so it is freed here. Its type must be
    // read before that.
    void onEvent(RDP_EVENT* event) override
    {
        {
            std::lock_guard lock(mutex);
            eventTypes.push_back(event->eventType);
        }
        rdp_channel_event_free(event);
    }
    void onTerminated() override { terminated = true; }
    bool usesWorkerThread() const override { return m_worker; }
    const char* channelName() const override { return m_name.c_str(); }
    uint32_t channelOptions() const override { return 0xC0000000; }

    // Guards the lists and the connection fields below, which a worker plug-in fills from its own
    // thread. Call waitIdle before taking it: a worker that needs this mutex to record a PDU could
    // not come to rest while a test holds it.
    std::mutex mutex;
    std::vector<std::string> received;
    std::vector<size_t> positions;
    std::vector<uint16_t> eventTypes;
    std::string connectedOn;
    int connected = 0;
    std::atomic<int32_t> lastSend { -1 };
    // Atomic because tests read it without taking the mutex.
    std::atomic<bool> terminated { false };

protected:
    // Protected, so an instance cannot live on the stack or be deleted from outside; tests make it
    // with nMake and hold it through NSmartPtr.
    ~RecordingPlugin() override = default;

private:
    std::string m_name;
    bool m_worker, m_echo;
};

// ---- channel event records and remote-application records ----

int gFreed = 0;
// Free callback that counts its calls. The counter is global, so a test sets it to 0 before the
// free it wants to measure.
void countFree(RDP_EVENT*)
{
    ++gFreed;
}

TEST(RdpChannelEventTest, RecordsByClassAndType)
{
    // The first argument is the class, the second the type. Class 1 turns down types 0 and 5,
    // class 2 turns down type 3, and class 4 gives no record even for type 1, while class 3 below
    // takes type 42.
    EXPECT_EQ(rdp_channel_event_new(1, 5, nullptr, nullptr), nullptr);
    EXPECT_EQ(rdp_channel_event_new(1, 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(rdp_channel_event_new(2, 3, nullptr, nullptr), nullptr);
    EXPECT_EQ(rdp_channel_event_new(4, 1, nullptr, nullptr), nullptr);
    int marker = 0;
    RDP_EVENT* rail = rdp_channel_event_new(3, 42, countFree, &marker);
    ASSERT_NE(rail, nullptr);
    EXPECT_EQ(rail->eventClass, 3);
    EXPECT_EQ(rail->eventType, 42);
    EXPECT_EQ(rail->userData, &marker);
    gFreed = 0;
    rdp_channel_event_free(rail);
    EXPECT_EQ(gFreed, 1);
    // A null record is accepted and nothing happens.
    rdp_channel_event_free(nullptr);

    // Owned buffers go with the record (the sanitizer sees a leak otherwise); absent ones are skipped.
    auto* list = reinterpret_cast<RDP_CB_FORMAT_LIST_EVENT*>(rdp_channel_event_new(1, 2, nullptr, nullptr));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->formats, nullptr);
    EXPECT_EQ(list->numFormats, 0);
    list->rawFormatData = static_cast<uint8_t*>(std::malloc(9));
    rdp_channel_event_free(&list->event);
    auto* response = reinterpret_cast<RDP_CB_DATA_RESPONSE_EVENT*>(rdp_channel_event_new(1, 4, nullptr, nullptr));
    response->data = static_cast<uint8_t*>(std::malloc(3));
    rdp_channel_event_free(&response->event);
    auto* frame = reinterpret_cast<RDP_VIDEO_FRAME_EVENT*>(rdp_channel_event_new(2, 1, nullptr, nullptr));
    frame->frameData = static_cast<uint8_t*>(std::malloc(5));
    frame->visibleRects = static_cast<uint16_t*>(std::malloc(8));
    rdp_channel_event_free(&frame->event);
}

TEST(RdpChannelEventTest, RailOrdersAreCopiedWithTheirBuffers)
{
    // Types 0 and 17 lie just outside the accepted range and give null before the order is looked
    // at: the "x" passed here is far too short to be a real record. Type 16 still has a size.
    EXPECT_EQ(rail_clone_order(0, "x"), nullptr);
    EXPECT_EQ(rail_clone_order(17, "x"), nullptr);
    EXPECT_EQ(rail_order_size(6), 536u);
    EXPECT_EQ(rail_order_size(16), 4u);

    // Type 6 keeps its text inside the record: the copy's pointer must point into the copy.
    std::vector<uint8_t> order(536, 0);
    // In this 536-byte record the text pointer sits at offset 16 and the text starts at 24, which
    // leaves 512 bytes for it. The pointer is stored with memcpy because the record is a plain
    // byte vector.
    std::memcpy(order.data() + 24, "t\0e\0x\0t\0", 8);
    uint8_t* inside = order.data() + 24;
    std::memcpy(order.data() + 16, &inside, sizeof inside);
    auto* copy = static_cast<uint8_t*>(rail_clone_order(6, order.data()));
    ASSERT_NE(copy, nullptr);
    uint8_t* text = nullptr;
    std::memcpy(&text, copy + 16, sizeof text);
    // A bytewise copy alone would leave the pointer at order's text, which would dangle once order
    // is gone. It has to be moved to offset 24 of the copy.
    EXPECT_EQ(text, copy + 24);
    EXPECT_EQ(std::memcmp(text, "t\0e\0x\0t\0", 8), 0);
    rail_free_cloned_order(6, copy);

    // Types 1 and 8 own a buffer (length at 48, pointer at 56): the copy gets its own.
    for (uint32_t type : { 1u, 8u }) {
        std::vector<uint8_t> record(72, 0);
        // The buffer is on the stack, so a copy that merely shared the pointer would make the free
        // below release memory that never came from the heap.
        uint8_t buffer[5] = { 1, 2, 3, 4, 5 };
        const uint32_t length = 5;
        uint8_t* pointer = buffer;
        std::memcpy(record.data() + 48, &length, 4);
        std::memcpy(record.data() + 56, &pointer, sizeof pointer);
        auto* cloned = static_cast<uint8_t*>(rail_clone_order(type, record.data()));
        ASSERT_NE(cloned, nullptr);
        uint8_t* owned = nullptr;
        std::memcpy(&owned, cloned + 56, sizeof owned);
        EXPECT_NE(owned, buffer);
        EXPECT_EQ(std::memcmp(owned, buffer, 5), 0);
        // The type has to be passed again because it decides what there is to release: types 1 and
        // 8 carry a separate buffer, while the text of type 6 lies inside the record.
        rail_free_cloned_order(type, cloned);
    }
}

TEST(RdpChannelEventTest, RailStringsRectanglesAndTexts)
{
    RAIL_UNICODE_STRING string {};
    // Lengths of these strings count bytes, not characters: 4 bytes hold the two UTF-16 units
    // "ab".
    rail_unicode_string_alloc(&string, 4);
    std::memcpy(string.string, "a\0b\0", 4);
    auto stream = nMake<wStream>();
    rail_write_unicode_string(stream.get(), &string);
    RECTANGLE_16 rectangle { 1, 2, 300, 400 };
    rail_write_rectangle_16(stream.get(), &rectangle);
    rail_write_unicode_string_value(stream.get(), &string);
    // The first write puts a 2-byte length before the 4 text bytes, the rectangle takes four
    // 16-bit fields, and the value form writes the 4 text bytes without a length: 2 + 4 + 8 + 4 =
    // 18.
    ASSERT_EQ(stream->position(), 2u + 4 + 8 + 4);
    // The length is sealed at the current position, so this must come before the rewind; the other
    // way round the stream would read as empty.
    stream->sealLength();
    stream->setPosition(0);
    RAIL_UNICODE_STRING read {};
    ASSERT_TRUE(rail_read_unicode_string(stream.get(), &read));
    EXPECT_EQ(read.length, 4u);
    EXPECT_EQ(std::memcmp(read.string, "a\0b\0", 4), 0);
    RECTANGLE_16 back {};
    ASSERT_TRUE(rail_read_rectangle_16(stream.get(), &back));
    EXPECT_EQ(back.right, 300);
    EXPECT_EQ(back.bottom, 400);
    rail_unicode_string_free(&string);
    EXPECT_EQ(string.length, 0u);

    // A length beyond the bytes left: false, the string as it was.
    const uint8_t shortString[] = { 9, 0, 'x', 0 };
    auto cut = wStream::wStreamWithBuffer(const_cast<uint8_t*>(shortString), sizeof shortString, false);
    // The prefix asks for 9 bytes and 2 are left. The failed read also puts the position back to
    // 0, so the prefix is not consumed, and read keeps the 4 bytes from the earlier success, which
    // are freed below.
    EXPECT_FALSE(rail_read_unicode_string(cut.get(), &read));
    EXPECT_EQ(read.length, 4u);
    EXPECT_EQ(cut->position(), 0u);
    rail_unicode_string_free(&read);

    // Here the prefix is 32 bits wide and again counts bytes: 4 bytes are 'h' and U+00E9, and the
    // latter becomes C3 A9 in UTF-8.
    const uint8_t u32Text[] = { 4, 0, 0, 0, 'h', 0, 0xE9, 0 };
    auto in = wStream::wStreamWithBuffer(const_cast<uint8_t*>(u32Text), sizeof u32Text, false);
    NSmartPtr<NString> decoded;
    ASSERT_TRUE(stream_read_utf16_string_u32(in.get(), decoded));
    EXPECT_STREQ(decoded->UTF8String(), "h\xC3\xA9");
    const uint8_t u32Short[] = { 6, 0, 0, 0, 'h', 0 };
    auto shortIn = wStream::wStreamWithBuffer(const_cast<uint8_t*>(u32Short), sizeof u32Short, false);
    // 6 bytes are announced and 2 follow, so the call fails and leaves the string decoded before
    // in place.
    EXPECT_FALSE(stream_read_utf16_string_u32(shortIn.get(), decoded));
    EXPECT_STREQ(decoded->UTF8String(), "h\xC3\xA9");
}

// ---- the manager ----

struct Client {
    Client()
        : instance(nMake<freerdp>())
        , manager(nMake<RDPChanMan>())
    {
        instance->newContext();
        settings = instance->context->settings;
        // Stands in for the network: whole client PDUs are recorded with the channel id they were
        // sent on.
        instance->channelSend = [this](freerdp*, uint16_t id, const uint8_t* data, size_t size) {
            std::lock_guard lock(mutex);
            sent.emplace_back(id, std::string(reinterpret_cast<const char*>(data), size));
            return true;
        };
    }
    // Runs before the members are destroyed, so the manager can still use the instance and the
    // recorder while it shuts down. Tests that closed the manager themselves have it closed a
    // second time here, which must do no harm.
    ~Client() { manager->close(instance.get()); }
    NSmartPtr<RecordingPlugin> load(const std::string& name, bool worker = true, bool echo = false)
    {
        auto plugin = nMake<RecordingPlugin>(name, worker, echo);
        // loadPlugin returns true for a failure. The plug-in is handed back even then, so that a
        // test can check that it was never connected.
        lastLoadFailed = manager->loadPlugin(settings, plugin.get());
        return plugin;
    }
    // MCS ids as the server's join would give them.
    void join()
    {
        // Ids follow the order in the settings: the first channel gets 1004, the second 1005. Call
        // this after the last load, and after pre_connect if that adds a channel, or the later
        // entries are left without an id.
        for (uint32_t i = 0; i < settings->channelCount; ++i)
            settings->channelDefArray[i].channelId = uint16_t(1004 + i);
    }
    NSmartPtr<freerdp> instance;
    // Borrowed from the instance's context, so it is valid only as long as the instance keeps that
    // context.
    rdpSettings* settings;
    NSmartPtr<RDPChanMan> manager;
    bool lastLoadFailed = false;
    std::mutex mutex;
    std::vector<std::pair<uint16_t, std::string>> sent;
};

TEST(RdpChanManTest, RegistrationLimits)
{
    Client client;
    std::vector<NSmartPtr<RecordingPlugin>> plugins;
    for (int i = 0; i < 29; ++i) {
        // These plug-ins take no worker thread. The vector keeps them alive until the checks are
        // done.
        plugins.push_back(client.load("ch" + std::to_string(i), false));
        EXPECT_FALSE(client.lastLoadFailed) << i;
    }
    // The server hears of 16; the manager keeps all 29.
    EXPECT_EQ(client.settings->channelCount, 16u);
    EXPECT_EQ(client.manager->channelCount(), 29);
    EXPECT_STREQ(client.settings->channelDefArray[15].name, "ch15");
    plugins.push_back(client.load("ch29", false));
    // This is the 30th plug-in. The refusal leaves the count at 29.
    EXPECT_TRUE(client.lastLoadFailed);
    EXPECT_EQ(client.manager->channelCount(), 29);
    // Handles are given in order from 1.
    EXPECT_EQ(client.manager->channelEntry(0).handle, 1u);
    EXPECT_EQ(client.manager->channelEntry(28).handle, 29u);
    // State 1 is a registered channel before the connection; after termination the state is 0, as
    // a later test checks.
    EXPECT_EQ(client.manager->channelEntry(28).state, 1u);
    // Registration is refused outside a plug-in's registration step.
    EXPECT_EQ(client.manager->initChannel("other", 0, 1), CHANNEL_RC_NOT_IN_VIRTUALCHANNELENTRY);
}

TEST(RdpChanManTest, NamesDuplicatesAndLateRegistration)
{
    Client client;
    // Nine characters are cut to seven, "longnam", and the cut does not count as a failure. The
    // plug-in still reports its full name, so the lookup at connection time finds no match.
    auto longName = client.load("longname9", false);
    EXPECT_FALSE(client.lastLoadFailed);
    auto first = client.load("dup", false);
    auto second = client.load("dup", false);
    EXPECT_TRUE(client.lastLoadFailed);
    EXPECT_STREQ(client.manager->channelEntry(0).name, "longnam");
    EXPECT_STREQ(client.settings->channelDefArray[0].name, "longnam");
    // No ids were joined before this call, and "dup" is opened all the same: opening goes by name,
    // not by MCS id.
    client.manager->post_connect(client.instance.get());
    // The cut name is never found again, and the second "dup" finds the channel open already.
    EXPECT_EQ(longName->connected, 0);
    EXPECT_EQ(longName->channelHandle(), 0u);
    EXPECT_EQ(first->connected, 1);
    EXPECT_EQ(second->connected, 0);
    EXPECT_EQ(client.manager->open_channel(second.get()), CHANNEL_RC_ALREADY_OPEN);
    EXPECT_EQ(client.manager->open_channel(longName.get()), CHANNEL_RC_UNKNOWN_CHANNEL_NAME);
    // Once the connection is made no channel can be added, so the count stays at the two from
    // before.
    auto late = client.load("late", false);
    EXPECT_TRUE(client.lastLoadFailed);
    EXPECT_EQ(client.manager->channelCount(), 2);
}

TEST(RdpChanManTest, SoundBringsDeviceRedirectionAlong)
{
    Client client;
    auto sound = client.load("rdpsnd", false);
    // This step adds "rdpdr" to the settings because "rdpsnd" is loaded without it, so it must run
    // before the ids are given out.
    client.manager->pre_connect(client.instance.get());
    ASSERT_EQ(client.settings->channelCount, 2u);
    EXPECT_STREQ(client.settings->channelDefArray[1].name, "rdpdr");
    EXPECT_EQ(client.settings->channelDefArray[1].options, 0xC0000000u);
    client.join();
    client.manager->post_connect(client.instance.get());
    // No plug-in stands behind "rdpdr": its data is dropped; an id nobody joined is not found.
    EXPECT_EQ(client.manager->channel_data(client.instance.get(), 1005, (const uint8_t*)"ab", 2, 3, 2), 0);
    EXPECT_EQ(client.manager->channel_data(client.instance.get(), 1009, (const uint8_t*)"ab", 2, 3, 2), 1);
    // The dropped data for 1005 must not end up at the sound plug-in, although that plug-in is the
    // reason the channel exists.
    EXPECT_TRUE(sound->received.empty());
    // With "rdpdr" loaded nothing is added.
    Client other;
    other.load("rdpsnd", false);
    other.load("rdpdr", false);
    other.manager->pre_connect(other.instance.get());
    EXPECT_EQ(other.settings->channelCount, 2u);
}

TEST(RdpChanManTest, WritesEventsAndTheirResults)
{
    Client client;
    std::atomic<int> wakeups { 0 };
    client.manager->setWakeup([&] { ++wakeups; });
    auto plugin = client.load("chan", false);
    const uint32_t handle = 1;
    auto stream = nMake<wStream>(4);
    // Before the connection nothing may be written.
    EXPECT_EQ(client.manager->VirtualChannelWrite(handle, stream->buffer(), 4, stream), CHANNEL_RC_NOT_CONNECTED);
    client.join();
    client.manager->post_connect(client.instance.get());
    EXPECT_EQ(client.manager->VirtualChannelWrite(99, stream->buffer(), 4, stream), CHANNEL_RC_BAD_CHANNEL_HANDLE);
    EXPECT_EQ(client.manager->VirtualChannelWrite(handle, nullptr, 4, stream), CHANNEL_RC_NULL_DATA);
    EXPECT_EQ(client.manager->VirtualChannelWrite(handle, stream->buffer(), 0, stream), CHANNEL_RC_ZERO_LENGTH);
    // None of the refused writes above woke the connection thread; only a queued write or event
    // does.
    EXPECT_EQ(wakeups, 0);
    std::memcpy(stream->buffer(), "abcd", 4);
    EXPECT_EQ(client.manager->VirtualChannelWrite(handle, stream->buffer(), 4, stream), CHANNEL_RC_OK);
    EXPECT_EQ(wakeups, 1);
    EXPECT_TRUE(client.sent.empty()); // only the connection thread's check hands it on
    EXPECT_TRUE(client.manager->check_fds(client.instance.get()));
    ASSERT_EQ(client.sent.size(), 1u);
    EXPECT_EQ(client.sent[0], std::make_pair(uint16_t(1004), std::string("abcd")));
    // The check returned true above because there was a write to send; with the queue empty it
    // returns false.
    EXPECT_FALSE(client.manager->check_fds(client.instance.get()));

    // Events wait for the application; the check reports them without taking them.
    RDP_EVENT* event = rdp_channel_event_new(0, 1, nullptr, nullptr);
    EXPECT_EQ(client.manager->VirtualChannelEventPush(handle, nullptr), CHANNEL_RC_NULL_DATA);
    // A refused push leaves the event with the caller: the same record is pushed again on the next
    // line and comes back from pop_event. send_event further down differs, as it frees what it
    // refuses.
    EXPECT_EQ(client.manager->VirtualChannelEventPush(7, event), CHANNEL_RC_BAD_CHANNEL_HANDLE);
    EXPECT_EQ(client.manager->VirtualChannelEventPush(handle, event), CHANNEL_RC_OK);
    EXPECT_EQ(wakeups, 2);
    EXPECT_TRUE(client.manager->check_fds(client.instance.get()));
    EXPECT_TRUE(client.manager->check_fds(client.instance.get()));
    EXPECT_EQ(client.manager->pop_event(), event);
    EXPECT_EQ(client.manager->pop_event(), nullptr);
    // pop_event passes ownership on, so whoever takes the event frees it.
    rdp_channel_event_free(event);

    // Application events by class: class 4 and a class without a channel are freed and refused.
    EXPECT_EQ(client.manager->send_event(rdp_channel_event_new(3, 1, nullptr, nullptr)), 1);
    // rdp_channel_event_new gives null for class 4, so a class 0 record is made and relabelled to
    // get such an event at all.
    RDP_EVENT* bad = rdp_channel_event_new(0, 1, nullptr, nullptr);
    bad->eventClass = 4;
    EXPECT_EQ(client.manager->send_event(bad), 1);

    // After its termination the plug-in's channel is closed: a send fails with 10 and the stream goes; once the
    // manager is closed too, with 4.
    svc_plugin_process_terminated(plugin.get());
    EXPECT_TRUE(plugin->terminated);
    EXPECT_EQ(client.manager->channelEntry(0).state, 0u);
    auto late = nMake<wStream>(2);
    // Moves the position past the two bytes, as writing them would, so there is something to send.
    late->seek(2);
    EXPECT_EQ(svc_plugin_send(plugin.get(), late), CHANNEL_RC_NOT_OPEN);
    client.manager->close(client.instance.get());
    auto later = nMake<wStream>(2);
    later->seek(2);
    EXPECT_EQ(svc_plugin_send(plugin.get(), later), CHANNEL_RC_NOT_CONNECTED);
    // The handle is still known after the close, hence "not open"; 42 was never given out, hence
    // "bad handle".
    EXPECT_EQ(client.manager->close_channel(handle), CHANNEL_RC_NOT_OPEN);
    EXPECT_EQ(client.manager->close_channel(42), CHANNEL_RC_BAD_CHANNEL_HANDLE);
}

// ---- reassembly ----

struct ChunkCase {
    const char* name;
    std::vector<std::tuple<uint32_t, uint32_t, std::string>> chunks; // flags, total, bytes
    std::vector<std::string> expected;
};

class RdpReassemblyTest : public ::testing::TestWithParam<bool> { };

TEST_P(RdpReassemblyTest, ChunkFlags)
{
    const bool worker = GetParam();
    // Flag 1 marks the first chunk, 2 the last, 3 a PDU in one chunk and 0 a middle one; 0x20 and
    // 0x40 are suspend and resume. In "beyond the total" 3 + 2 = 5 bytes exceed 4, so the PDU is
    // dropped and the "f" after it has nothing to join. A PDU that ends early, 3 bytes of 10, is
    // still delivered. At the cap the announced total decides, not the bytes received. Cases with
    // a dropped PDU end in a good one to show that the channel recovers.
    const std::vector<ChunkCase> cases = {
        { "three chunks", { { 1, 6, "ab" }, { 0, 6, "cd" }, { 2, 6, "ef" } }, { "abcdef" } },
        { "single", { { 3, 3, "xyz" } }, { "xyz" } },
        { "new first discards", { { 1, 8, "old" }, { 3, 3, "new" } }, { "new" } },
        { "suspend and resume ignored", { { 0x21, 3, "abc" }, { 0x43, 3, "abc" }, { 3, 2, "ok" } }, { "ok" } },
        { "continuation without a first", { { 0, 4, "ab" }, { 2, 4, "cd" }, { 3, 1, "z" } }, { "z" } },
        { "beyond the total", { { 1, 4, "abc" }, { 2, 4, "de" }, { 2, 4, "f" }, { 3, 1, "y" } }, { "y" } },
        { "shorter than the total", { { 1, 10, "ab" }, { 2, 10, "c" } }, { "abc" } },
        { "empty PDU", { { 3, 0, "" } }, { "" } },
        { "cut at the cap", { { 1, (16u << 20) + 1, "a" }, { 2, (16u << 20) + 1, "b" }, { 3, 1, "c" } }, { "c" } },
    };
    for (const ChunkCase& c : cases) {
        // A new client for each case, so a half-built PDU cannot leak into the next one.
        Client client;
        auto plugin = client.load("chan", worker);
        client.join();
        client.manager->post_connect(client.instance.get());
        for (const auto& [flags, total, bytes] : c.chunks)
            client.manager->channel_data(client.instance.get(), 1004,
                reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), flags, total);
        // Wait first, then lock: a worker may still be recording. Without a worker the PDUs were
        // delivered inside channel_data and this returns at once.
        ASSERT_TRUE(plugin->waitIdle(10));
        std::lock_guard lock(plugin->mutex);
        EXPECT_EQ(plugin->received, c.expected) << c.name;
        for (size_t position : plugin->positions)
            EXPECT_EQ(position, 0u) << c.name;
    }
}

// Runs the whole table twice, once with delivery on the calling thread and once through a worker;
// both must give the same PDUs.
INSTANTIATE_TEST_SUITE_P(Threads, RdpReassemblyTest, ::testing::Values(false, true),
    [](const auto& info) { return info.param ? "worker" : "sessionThread"; });

TEST(RdpReassemblyTest, ClipboardTakesLargerPdus)
{
    auto plugin = nMake<RecordingPlugin>("cliprdr", true);
    // The real clipboard plug-in is left out so that the recorder can take the name "cliprdr",
    // which is also the channel that chunk uses by default.
    RdpChannelHarness harness(false, { plugin });
    // 16 MiB is past the other channels' cap but within the clipboard's; 64 MiB + 1 is past both.
    EXPECT_EQ(harness.chunk(1, (64u << 20) + 1, "x"), 0);
    // The result 0 says that the channel was found, not that the bytes were kept: both chunks of
    // this oversized PDU are dropped.
    EXPECT_EQ(harness.chunk(2, (64u << 20) + 1, "y"), 0);
    const std::string half(8u << 20, 'q');
    // 8 + 8 + 1 MiB make up the announced 17 MiB, which is above 16 and below 64.
    EXPECT_EQ(harness.chunk(1, 17u << 20, half), 0);
    EXPECT_EQ(harness.chunk(0, 17u << 20, half), 0);
    EXPECT_EQ(harness.chunk(2, 17u << 20, std::string(1u << 20, 'r')), 0);
    ASSERT_TRUE(plugin->waitIdle(10));
    std::lock_guard lock(plugin->mutex);
    ASSERT_EQ(plugin->received.size(), 1u);
    EXPECT_EQ(plugin->received[0].size(), size_t(17u << 20));
    EXPECT_EQ(plugin->received[0].back(), 'r');
}

// ---- workers and termination ----

TEST(RdpSVCPluginTest, WorkerThreadEchoesInOrderAndStopsAtTermination)
{
    Client client;
    std::atomic<int> wakeups { 0 };
    client.manager->setWakeup([&] { ++wakeups; });
    auto plugin = client.load("echo", true, true);
    auto direct = client.load("direct", false);
    client.join();
    client.manager->post_connect(client.instance.get());
    // The session thread keeps reading and flushing while the worker answers.
    std::vector<std::string> expected;
    for (int i = 0; i < 200; ++i) {
        const std::string pdu = "pdu" + std::to_string(i);
        expected.push_back(pdu);
        client.manager->channel_data(
            client.instance.get(), 1004, reinterpret_cast<const uint8_t*>(pdu.data()), pdu.size(), 3, pdu.size());
        // Sends whatever the worker has echoed so far, which may be nothing. The check after
        // waitIdle picks up the rest, so all 200 echoes are in the recorder by then.
        client.manager->check_fds(client.instance.get());
    }
    ASSERT_TRUE(plugin->waitIdle(10));
    client.manager->check_fds(client.instance.get());
    std::vector<std::string> echoed;
    for (const auto& [id, bytes] : client.sent) {
        EXPECT_EQ(id, 1004);
        echoed.push_back(bytes);
    }
    EXPECT_EQ(echoed, expected);
    // How many wake-ups there are is left open; the test asks for at least one.
    EXPECT_GE(wakeups, 1);
    {
        std::lock_guard lock(plugin->mutex);
        EXPECT_EQ(plugin->connectedOn, "RDPSVCPlugin");
    }
    // Events go to the worker too; a plug-in without one gets them on the calling thread.
    client.manager->svc_plugin_open_event(1, CHANNEL_EVENT_USER, rdp_channel_event_new(0, 7, nullptr, nullptr), 0, 0, 0);
    // Handle 2 is the plug-in without a worker. Its event is handled before this call returns, so
    // the list is read below without waiting or locking.
    client.manager->svc_plugin_open_event(2, CHANNEL_EVENT_USER, rdp_channel_event_new(0, 8, nullptr, nullptr), 0, 0, 0);
    EXPECT_EQ(direct->eventTypes, std::vector<uint16_t>({ 8 }));
    ASSERT_TRUE(plugin->waitIdle(10));
    {
        std::lock_guard lock(plugin->mutex);
        EXPECT_EQ(plugin->eventTypes, std::vector<uint16_t>({ 7 }));
    }
    client.manager->close(client.instance.get());
    EXPECT_TRUE(plugin->terminated);
    // After termination nothing reaches the plug-in; what arrives is released.
    client.manager->channel_data(client.instance.get(), 1004, reinterpret_cast<const uint8_t*>("late"), 4, 3, 4);
    client.manager->svc_plugin_open_event(1, CHANNEL_EVENT_USER, rdp_channel_event_new(0, 9, nullptr, nullptr), 0, 0, 0);
    std::lock_guard lock(plugin->mutex);
    EXPECT_EQ(plugin->received.size(), 200u);
    EXPECT_EQ(plugin->eventTypes.size(), 1u);
}

TEST(RdpSVCPluginTest, IntervalRunsAfterEveryWakeUpUntilTermination)
{
    class TickingPlugin : public RecordingPlugin {
    public:
        TickingPlugin()
            : RecordingPlugin("tick", true)
        {
            // Set in the constructor, so it is in place before the plug-in is loaded and its
            // worker starts.
            m_interval = 5;
        }
        void onInterval() override
        {
            std::lock_guard lock(gate);
            ++ticks;
            changed.notify_all();
        }
        // Separate from the recorder's mutex; it guards ticks and goes with the condition
        // variable.
        std::mutex gate;
        std::condition_variable changed;
        int ticks = 0;
    };
    Client client;
    auto plugin = nMake<TickingPlugin>();
    client.manager->loadPlugin(client.settings, plugin.get());
    client.join();
    client.manager->post_connect(client.instance.get());
    {
        // Time-outs alone wake it again and again.
        std::unique_lock lock(plugin->gate);
        // This test sends no data or events, so three ticks can only come from repeated time-outs.
        // The 10 seconds are just an upper limit for a slow machine.
        ASSERT_TRUE(plugin->changed.wait_for(lock, std::chrono::seconds(10), [&] { return plugin->ticks >= 3; }));
    }
    // The gate must be free here: close joins the worker, which may be waiting for the gate in
    // onInterval, and holding it would block both threads for good.
    client.manager->close(client.instance.get());
    int after = 0;
    {
        std::lock_guard lock(plugin->gate);
        after = plugin->ticks;
    }
    // Terminated: the worker is joined, so nothing ticks any more.
    std::this_thread::yield();
    std::lock_guard lock(plugin->gate);
    EXPECT_EQ(plugin->ticks, after);
}

TEST(RdpSVCPluginTest, TerminationReleasesQueuedWork)
{
    // A worker that sits in its first PDU while more queue up behind it.
    class SlowPlugin : public RecordingPlugin {
    public:
        SlowPlugin()
            : RecordingPlugin("slow", true)
        {
        }
        void onReceive(NSmartPtr<wStream> stream) override
        {
            std::unique_lock lock(gate);
            // Tells the test that the worker is inside, then blocks until open is set; waiting
            // releases the gate so the test can take it. Later PDUs pass straight through, as open
            // is never reset.
            entered = true;
            changed.notify_all();
            changed.wait(lock, [&] { return open; });
            RecordingPlugin::onReceive(std::move(stream));
        }
        std::mutex gate;
        std::condition_variable changed;
        bool entered = false, open = false;
    };
    Client client;
    auto plugin = nMake<SlowPlugin>();
    client.manager->loadPlugin(client.settings, plugin.get());
    client.join();
    client.manager->post_connect(client.instance.get());
    for (int i = 0; i < 5; ++i)
        client.manager->channel_data(client.instance.get(), 1004, reinterpret_cast<const uint8_t*>("abc"), 3, 3, 3);
    client.manager->svc_plugin_open_event(1, CHANNEL_EVENT_USER, rdp_channel_event_new(1, 2, nullptr, nullptr), 0, 0, 0);
    {
        std::unique_lock lock(plugin->gate);
        // Makes sure that the worker holds its first PDU before the shutdown begins; otherwise
        // close could come before any work had started.
        ASSERT_TRUE(plugin->changed.wait_for(lock, std::chrono::seconds(10), [&] { return plugin->entered; }));
    }
    // A second thread has to open the gate, because close below waits on this one until the worker
    // has ended. It does not matter which comes first: the worker's wait tests open itself, so an
    // early notification is not lost.
    std::thread opener([&] {
        std::lock_guard lock(plugin->gate);
        plugin->open = true;
        plugin->changed.notify_all();
    });
    client.manager->close(client.instance.get());
    opener.join();
    // The PDU under way finishes; the queued ones and the event are released unseen (the sanitizer checks).
    std::lock_guard lock(plugin->mutex);
    // If the gate opens before the termination is noticed, the worker may get through more of the
    // queue, so the count depends on timing and only the upper bound of five is fixed.
    EXPECT_LE(plugin->received.size(), 5u);
    EXPECT_TRUE(plugin->terminated);
}

} // namespace
