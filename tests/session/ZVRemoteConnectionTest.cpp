/*
 * Checks the connection base class through a recording subclass: the factory, defaults, init
 * arguments, idle limit, events, the embedded info interface, MAC address lookup and the search
 * for a socket under stacked streams. The factory finds its candidates in a process-wide class
 * registry, so helpers register fakes there once and tests change what those fakes create through
 * gSlotKinds. A connection gets its settings, options and reporter from init, which tests of these
 * therefore call first. Counts of live connections, taken before and after, show whether refused
 * or finished objects were released.
 */
#include "session/ZVRemoteConnection.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <gtest/gtest.h>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NData.h"
#include "CvShared/io/MSubstreamInfo.h"
#include "CvShared/sockets/NSocketStream.h"
#include "ZVTestConnection.h"
#include "net/NARPQuery.h"

using namespace zvtest;

namespace {

// Three registry slots; each creates the fake protocol that the current order puts there, so that
// one process can try the factory in every registry order.
std::array<NClassId, 3> gSlotKinds = { MVNCKind::kClassName, MRDPKind::kClassName, MZVPKind::kClassName };

// The name is built from the slot number, "Slot0" for 0, so each instantiation registers under its
// own name. create reads gSlotKinds at the moment it is called, so a new order takes effect
// without registering again. Slot must stay within the array, 0 to 2.
template <int Slot> struct RegistrySlot {
    static constexpr char kClassName[] = { 'S', 'l', 'o', 't', char('0' + Slot), 0 };
    static NObject* create() { return new RecordingConnection(gSlotKinds[Slot]); }
};

// Registers the three slots the first time it is called. The initialiser of a static local runs
// once, so several tests can call this without adding the same names twice.
void registerSlotsOnce()
{
    static bool registered = [] {
        NSmartPtr<NClassFactory> registry = NClassFactory::shared();
        registry->registerClass(
            RegistrySlot<0>::kClassName, ZVRemoteConnection::kClassName, RegistrySlot<0>::create, 1);
        registry->registerClass(
            RegistrySlot<1>::kClassName, ZVRemoteConnection::kClassName, RegistrySlot<1>::create, 1);
        registry->registerClass(
            RegistrySlot<2>::kClassName, ZVRemoteConnection::kClassName, RegistrySlot<2>::create, 1);
        return true;
    }();
    (void)registered;
}

// Builds init arguments with a fresh, empty server list dictionary. The settings may be null,
// which the factory test uses on purpose.
NSmartPtr<ZVRemoteConnectionInitArgs> argsFor(RFBServerSettings* settings, uint32_t options = 0)
{
    NSmartPtr<ZVRemoteConnectionInitArgs> args = ZVRemoteConnectionInitArgs::create();
    args->settings = settings;
    args->options = options;
    args->serverListOptions = NMutableDictionary::dictionary();
    return args;
}

// A connection reporter and an ARP table that tests register by name.
struct FakeReporter : public NObject {
    static constexpr char kInterface[] = "ZVConnInfoGS";
    // This type does not define a class name of its own for className(), so an instance answers
    // "NObject"; the reporter test recognises it by that.
    static constexpr char kClassName[] = "FakeZVConnInfoGS";
};

// An ARP table with a single entry, so that both a hit and a miss can be tested without the
// network.
struct FakeARPQuery final : public NARPQuery {
    N_CLASS_NAME(FakeARPQuery)
public:
    int32_t macAddressOf(const NSocketAddress* address, NSmartPtr<NData>& macAddress) override
    {
        if (address->ipv4HostOrder() != 0x7F000007)
            return -1;
        const uint8_t bytes[] = { 0, 0x1B, 0x63, 0x84, 0x45, 0xE6 };
        macAddress = NData::dataWithBytes(bytes, sizeof bytes);
        return 0;
    }
};

// The registrations last for the whole process, so tests that run later see these fakes too. The
// lambdas state NObject* as return type because the registry takes plain creation functions of
// that type.
void registerCollaboratorsOnce()
{
    static bool registered = [] {
        NSmartPtr<NClassFactory> registry = NClassFactory::shared();
        registry->registerClass(
            FakeReporter::kClassName, FakeReporter::kInterface, []() -> NObject* { return new FakeReporter; }, 1);
        registry->registerClass(
            FakeARPQuery::kClassName, NARPQuery::kClassName, []() -> NObject* { return new FakeARPQuery; }, 1);
        return true;
    }();
    (void)registered;
}

} // namespace

// Registry order must not decide which protocol is chosen. Three kinds give 3! = 6 orders, and
// each order is tried with three computers, 18 connections in all.
TEST(ZVRemoteConnectionTest, FactoryPicksTheProtocolOfTheSettingsInEveryRegistryOrder)
{
    registerSlotsOnce();
    const struct {
        const char* type;
        NSmartPtr<RFBServerSettings> settings;
        NClassId kind;
    } computers[] = {
        { "VNC", KindSettings<MVNCKind>::create("connectionTypeVNC"), MVNCKind::kClassName },
        { "RDP", KindSettings<MRDPKind>::create("connectionTypeRDP"), MRDPKind::kClassName },
        { "ZVP", KindSettings<MZVPKind>::create("connectionTypeZVP"), MZVPKind::kClassName },
    };
    std::array<NClassId, 3> order = { MVNCKind::kClassName, MRDPKind::kClassName, MZVPKind::kClassName };
    // next_permutation visits all orders only when it starts from the sorted one; from another
    // start the loop would end early.
    std::sort(order.begin(), order.end());
    do {
        // Has to happen before create, because the slots look up their kind while the factory is
        // creating candidates.
        gSlotKinds = order;
        for (const auto& computer : computers) {
            SCOPED_TRACE(computer.type);
            // Taken before the inner block. The smart pointer ends with that block, so the count
            // must be back at this value afterwards.
            int before = liveConnections();
            {
                NSmartPtr<ZVRemoteConnection> connection = ZVRemoteConnection::create(argsFor(computer.settings));
                ASSERT_TRUE(connection);
                auto* recording = queryInterfaceAs<RecordingConnection>(connection.get());
                // The cast relies on the slots creating nothing but RecordingConnection.
                EXPECT_EQ(static_cast<RecordingConnection*>(connection.get())->acceptedKind(), computer.kind);
                (void)recording;
                // Only the chosen one is alive: the candidates that refused were released.
                EXPECT_EQ(liveConnections(), before + 1);
                // One reference, held by the test: the factory keeps none of its own.
                EXPECT_EQ(connection->retainCount(), 1u);
                // init ran: the connection holds a copy of the settings.
                NSmartPtr<RFBServerSettings> copy = connection->settings();
                ASSERT_TRUE(copy);
                // Different addresses but an equal connection type: settings are copied, so the
                // caller's object and the connection's are separate.
                EXPECT_NE(copy.get(), computer.settings.get());
                EXPECT_TRUE(copy->connectionType()->isEqual(computer.settings->connectionType()));
            }
            EXPECT_EQ(liveConnections(), before);
        }
    } while (std::next_permutation(order.begin(), order.end()));
}

TEST(ZVRemoteConnectionTest, FactoryAnswersNullWhenNoneAccepts)
{
    registerSlotsOnce();
    int before = liveConnections();
    NSmartPtr<RFBServerSettings> ssh
        = RFBServerSettings::createForConnectionType(NSTR("connectionTypeSSH"), NSTR("box"), NSTR("10.0.0.1"), nullptr);
    // A connection type that no candidate accepts, missing settings and missing arguments all end
    // in null, and the refused candidates must not stay alive.
    EXPECT_FALSE(ZVRemoteConnection::create(argsFor(ssh)));
    NSmartPtr<ZVRemoteConnectionInitArgs> noSettings = argsFor(nullptr);
    EXPECT_FALSE(ZVRemoteConnection::create(noSettings));
    EXPECT_FALSE(ZVRemoteConnection::create(nullptr));
    EXPECT_EQ(liveConnections(), before);
    EXPECT_FALSE(ZVRemoteConnection::createImplementation(1000));
}

// These values hold after construction alone, without init. Code that reads a connection early may
// rely on them.
TEST(ZVRemoteConnectionTest, FreshConnectionDefaults)
{
    NSmartPtr<RecordingConnection> connection(new RecordingConnection);
    // -1 stands for a position not yet known; the pointer event at the end of the test replaces
    // it.
    EXPECT_EQ(connection->cursorPosition().x, -1);
    EXPECT_EQ(connection->cursorPosition().y, -1);
    EXPECT_EQ(connection->cursorHotSpot().x, 0);
    EXPECT_EQ(connection->cursorHotSpot().y, 0);
    EXPECT_EQ(connection->cursorScale(), 1.0);
    EXPECT_FALSE(connection->cursorImage());
    EXPECT_EQ(connection->framebufferFormat32(), 2u);
    EXPECT_EQ(connection->framebufferFormat16(), 3u);
    EXPECT_EQ(connection->pressedKeyModifiers()->count(), 0u);
    EXPECT_FALSE(connection->renderer());
    EXPECT_FALSE(connection->modifierMapping());
    EXPECT_FALSE(connection->isBusy());
    EXPECT_FALSE(connection->isControlDenied());
    EXPECT_EQ(connection->setServerScale(0.5), -1);
    EXPECT_EQ(connection->auxiliaryCommand(), -1);
    EXPECT_FALSE(connection->connInfoReporter());
    EXPECT_LT(connection->idleLimit(), 1);
    // A limit below 1 switches the idle check off, so even the largest possible time does not
    // exceed it.
    EXPECT_FALSE(connection->idleLimitExceeded(UINT64_MAX));
    EXPECT_FALSE(connection->transportModeName());

    connection->setFramebufferFormats(0, 1);
    EXPECT_EQ(connection->framebufferFormat32(), 0u);
    EXPECT_EQ(connection->framebufferFormat16(), 1u);
    auto renderer = TestRenderer::create({ 0, 0, 1920, 1080 });
    connection->setRenderer(renderer);
    // The renderer is returned as its MZVPRenderer interface, so the expected pointer is cast to
    // that type before the comparison.
    EXPECT_EQ(connection->renderer().get(), static_cast<MZVPRenderer*>(renderer.get()));
    connection->setRenderer(nullptr);
    // The connection has let go of the renderer, and only the reference of the test is left.
    EXPECT_EQ(renderer->retainCount(), 1u);
    EXPECT_EQ(connection->sendSyntheticPointerEvent(1, 10, 20), 0);
    EXPECT_EQ(connection->takeEvents(), std::vector<std::string> { "pointer 1 10 20 1" });
    EXPECT_EQ(connection->cursorPosition().x, 10);
}

TEST(ZVRemoteConnectionTest, OptionBitsAndInitArguments)
{
    // Two kinds of bits are mixed here. Clipboard, drag and drop and file transfer are on when the
    // low bits are set. Auto sync and sleep notification are on by default, as the second row
    // shows, and are switched off by setting 0x80 and 0x200.
    const struct {
        uint32_t options;
        bool clipboard, dragAndDrop, fileTransfer, autoSync, sleepNotification;
    } cases[] = {
        { 0x7, true, true, true, true, true },
        { 0x20000, false, false, false, true, true },
        { 0x80 | 0x200, false, false, false, false, false },
    };
    auto vnc = KindSettings<MVNCKind>::create("connectionTypeVNC");
    for (const auto& c : cases) {
        NSmartPtr<RecordingConnection> connection(new RecordingConnection(MVNCKind::kClassName));
        auto args = argsFor(vnc, c.options);
        args->auxiliary = NString::stringWithUTF8String("aux");
        connection->init(args);
        EXPECT_EQ(connection->options(), c.options);
        EXPECT_EQ(connection->isClipboardEnabled(), c.clipboard);
        EXPECT_EQ(connection->isDragAndDropEnabled(), c.dragAndDrop);
        EXPECT_EQ(connection->isFileTransferEnabled(), c.fileTransfer);
        EXPECT_EQ(connection->isClipboardAutoSyncEnabled(), c.autoSync);
        EXPECT_EQ(connection->isSleepNotificationEnabled(), c.sleepNotification);
        // Unlike the settings, the list options and the auxiliary object are kept as they are: the
        // addresses match, so changes made through the arguments later reach the connection too.
        EXPECT_EQ(connection->serverListOptions().get(), args->serverListOptions.get());
        EXPECT_EQ(connection->auxiliary().get(), args->auxiliary.get());
    }
}

// The reporter goes to the gateway for VNC and RDP only, and never with bit 19.
TEST(ZVRemoteConnectionTest, ConnectionReporterFollowsBit19AndTheOwnProtocolRule)
{
    registerCollaboratorsOnce();
    // Bit 19 is 0x80000. It turns the reporter off for VNC, while ZVP has none with or without it.
    const struct {
        const char* type;
        uint32_t options;
        bool reporter;
    } cases[] = {
        { "connectionTypeVNC", 0x7, true },
        { "connectionTypeRDP", 0, true },
        { "connectionTypeVNC", 0x80000, false },
        { "connectionTypeZVP", 0, false },
        { "connectionTypeZVP", 0x80000, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        NSmartPtr<RecordingConnection> connection(new RecordingConnection);
        // The settings class stays the same in each row, so the result can depend only on the type
        // string and the options.
        connection->init(argsFor(KindSettings<MVNCKind>::create(c.type), c.options));
        NSmartPtr<NObject> reporter = connection->connInfoReporter();
        EXPECT_EQ(reporter != nullptr, c.reporter);
        if (reporter) {
            EXPECT_STREQ(reporter->className(), "NObject");
        }
    }
}

TEST(ZVRemoteConnectionTest, IdleTimeOutBecomesWholeSecondsOfMicroseconds)
{
    // The fraction of a second is cut off before the change to microseconds: 90.7 becomes 90 and
    // then 90000000, and 0.5 becomes 0. NaN gives -1, like the negative value.
    const struct {
        double seconds;
        int64_t limit;
    } cases[] = { { -1.0, -1 }, { 0.0, 0 }, { 90.7, 90000000 }, { 0.5, 0 }, { std::nan(""), -1 } };
    auto vnc = KindSettings<MVNCKind>::create("connectionTypeVNC");
    for (const auto& c : cases) {
        NSmartPtr<RecordingConnection> connection(new RecordingConnection);
        auto args = argsFor(vnc);
        args->idleTimeout = c.seconds;
        connection->init(args);
        EXPECT_EQ(connection->idleLimit(), c.limit) << c.seconds;
    }
    NSmartPtr<RecordingConnection> connection(new RecordingConnection);
    auto args = argsFor(vnc);
    args->idleTimeout = 60;
    connection->init(args);
    // The times passed below are absolute, in microseconds, so they are built from the last
    // activity.
    uint64_t last = connection->lastActivity();
    EXPECT_FALSE(connection->idleLimitExceeded(last + 60000000));
    // The limit itself is still allowed: at exactly 60 s the answer is false, and one microsecond
    // more makes it true.
    EXPECT_TRUE(connection->idleLimitExceeded(last + 60000001));
    connection->pause();
    // While paused, even ten times the limit does not count as idle.
    EXPECT_FALSE(connection->idleLimitExceeded(last + 600000000));
    connection->resume();
    // Resuming must not move the last activity back.
    EXPECT_GE(connection->lastActivity(), last);
}

TEST(ZVRemoteConnectionTest, RemoveAllListenersDetachesEverySubscriber)
{
    // One counter shared by all handlers, with one method for each event signature. It is declared
    // before the connection and so is destroyed after it, which keeps the subscribed address valid
    // for as long as the events exist.
    struct Listener {
        int calls = 0;
        void code(ZVRemoteConnection*, int32_t) { ++calls; }
        void plain(ZVRemoteConnection*) { ++calls; }
        void size(ZVRemoteConnection*, int64_t, int64_t) { ++calls; }
        void progress(ZVRemoteConnection*, int64_t) { ++calls; }
        void shape(ZVRemoteConnection*, NBitmap*, int64_t, int64_t, double) { ++calls; }
        void state(ZVRemoteConnection*, uint32_t) { ++calls; }
        void texts(ZVRemoteConnection*, NString*, NString*) { ++calls; }
    } listener;
    NSmartPtr<RecordingConnection> connection(new RecordingConnection);
    RecordingConnection* c = connection.get();
    c->errorOccurred.add(&listener, &Listener::code);
    c->authenticationFinished.add(&listener, &Listener::code);
    c->framebufferProgress.add(&listener, &Listener::progress);
    c->framebufferValidated.add(&listener, &Listener::plain);
    c->desktopResized.add(&listener, &Listener::size);
    c->cursorMoved.add(&listener, &Listener::size);
    c->cursorShapeChanged.add(&listener, &Listener::shape);
    c->cursorStateChanged.add(&listener, &Listener::state);
    c->settingsChanged.add(&listener, &Listener::plain);
    c->bellReceived.add(&listener, &Listener::plain);
    c->reconnecting.add(&listener, &Listener::texts);
    c->reconnectFinished.add(&listener, &Listener::plain);
    c->fileClientReady.add(&listener, &Listener::plain);
    // Fires each of the 13 events once, so one round adds 13 calls. A new event needs a
    // subscription above, a line here and a higher number in both checks.
    auto fireAll = [c] {
        c->errorOccurred.invokeAll(c, -3);
        c->authenticationFinished.invokeAll(c, 0);
        c->framebufferProgress.invokeAll(c, 50);
        c->framebufferValidated.invokeAll(c);
        c->desktopResized.invokeAll(c, 800, 600);
        c->cursorMoved.invokeAll(c, 1, 2);
        c->cursorShapeChanged.invokeAll(c, nullptr, 0, 0, 1.0);
        c->cursorStateChanged.invokeAll(c, 1);
        c->settingsChanged.invokeAll(c);
        c->bellReceived.invokeAll(c);
        c->reconnecting.invokeAll(c, nullptr, nullptr);
        c->reconnectFinished.invokeAll(c);
        c->fileClientReady.invokeAll(c);
    };
    fireAll();
    EXPECT_EQ(listener.calls, 13);
    c->removeAllListeners();
    EXPECT_EQ(c->fileClientReady.count(), 0u);
    EXPECT_EQ(c->errorOccurred.count(), 0u);
    fireAll();
    // Still 13: an event that removeAllListeners had missed would have raised the count in this
    // second round.
    EXPECT_EQ(listener.calls, 13);
}

// The info interface is a part of the connection with its own address, so a pointer to it cannot
// simply be cast to the object. Queries have to work from both sides.
TEST(ZVRemoteConnectionTest, InfoInterfaceLivesInsideTheObject)
{
    NSmartPtr<RecordingConnection> connection(new RecordingConnection);
    auto* info = queryInterfaceAs<MZVRemoteConnectionInfo>(connection.get());
    ASSERT_NE(info, nullptr);
    EXPECT_NE(static_cast<void*>(info), static_cast<void*>(connection.get()));
    for (NClassId id : { ZVRemoteConnection::kClassName, NObject::kClassName, MObject::kClassName,
             MZVRemoteConnectionInfo::kClassName, MZVPRenderer::kClassName }) {
        // Both sides must give the same pointer for each id, and for MZVPRenderer, which the
        // connection does not offer, both must give null.
        EXPECT_EQ(info->queryInterface(id), connection->queryInterface(id)) << id;
    }
    EXPECT_EQ(info->object(), connection.get());
    EXPECT_EQ(info->queryInterface(ZVRemoteConnection::kClassName), static_cast<ZVRemoteConnection*>(connection.get()));
    EXPECT_EQ(info->queryInterface(MZVPRenderer::kClassName), nullptr);
    EXPECT_FALSE(info->connectionInfo());
    // The interface reads the current dictionary on request, so one that is set after the query is
    // still found.
    connection->info = NMutableDictionary::dictionary();
    EXPECT_EQ(info->connectionInfo().get(), connection->info.get());
}

TEST(ZVRemoteConnectionTest, LearnsTheMacAddressFromTheARPTable)
{
    registerCollaboratorsOnce();
    NSmartPtr<RecordingConnection> connection(new RecordingConnection);
    // init comes first because the learned address is stored in the connection's own settings,
    // which init creates.
    connection->init(argsFor(KindSettings<MRDPKind>::create("connectionTypeRDP")));
    // The miss is tried before the hit; the other way round, the address already learned would
    // hide the result.
    connection->learnMacAddress(NSocketAddress::addressWithString(NSTR("127.0.0.9")));
    EXPECT_FALSE(connection->settings()->macAddress());
    connection->learnMacAddress(NSocketAddress::addressWithString(NSTR("127.0.0.7")));
    NSmartPtr<NData> learned = connection->settings()->macAddress();
    ASSERT_TRUE(learned);
    EXPECT_EQ(learned->length(), 6u);
    EXPECT_EQ(learned->bytes()[1], 0x1B);
}

TEST(ZVRemoteConnectionTest, TransportModeNames)
{
    const struct {
        int32_t mode;
        const char* name;
    } cases[] = { { 1, "TCP" }, { 2, "UDP" }, { 3, "Relay" }, { 0, nullptr }, { 4, nullptr }, { -1, nullptr } };
    // Modes 1 to 3 have names, the neighbours 0 and 4 do not. The null case is split off because a
    // std::string cannot be compared with a null character pointer.
    for (const auto& c : cases) {
        NSmartPtr<NString> name = ZVRemoteConnection::transportModeNameForMode(c.mode);
        if (c.name == nullptr)
            EXPECT_FALSE(name) << c.mode;
        else
            EXPECT_EQ(name->stdString(), c.name);
    }
}

// A stream that wraps another, as encryption and tunnel layers do.
class WrappingStream final : public NInputStream, public MSubstreamInfo {
    N_CLASS_NAME(WrappingStream)
public:
    // MSubstreamInfo has to be listed here: the search asks for that interface to get from a layer
    // to the one below.
    N_QUERY_INTERFACE(NInputStream, MSubstreamInfo)
    explicit WrappingStream(NStream* inner)
        : m_inner(inner)
    {
    }
    // Reading fails on purpose, as the search must find the socket without touching the data.
    int32_t waitForData(double) override { return -1; }
    int32_t read(void*, uint64_t, uint64_t*) override { return -1; }
    NSmartPtr<NStream> substream() override { return m_inner; }

private:
    // Keeps the inner stream alive as long as the wrapper. May be null, which the last test uses.
    NSmartPtr<NStream> m_inner;
};

// Neither a socket stream nor a wrapper: it does not offer MSubstreamInfo, so the search has
// nowhere to go from here.
class OpaqueStream final : public NInputStream {
    N_CLASS_NAME(OpaqueStream)
public:
    N_QUERY_INTERFACE(NInputStream)
    int32_t waitForData(double) override { return -1; }
    int32_t read(void*, uint64_t, uint64_t*) override { return -1; }
};

TEST(ZVRemoteConnectionTest, FindsTheSocketUnderStackedStreams)
{
    // The socket is only created and not connected, since its identity is all that is compared.
    NSmartPtr<NSocket> socket = NSocket::createTCP(NSocketAddress::kFamilyIPv4);
    ASSERT_TRUE(socket);
    NSmartPtr<NSocketInputStream> bottom = NSocketInputStream::create(socket);
    // Two layers, to show that the search repeats its step and does not look just one level down.
    NSmartPtr<NInputStream> stack(new WrappingStream(NSmartPtr<NInputStream>(new WrappingStream(bottom))));
    EXPECT_EQ(ZVRemoteConnection::socketForInputStream(stack).get(), socket.get());
    EXPECT_EQ(ZVRemoteConnection::socketForInputStream(bottom).get(), socket.get());
    // The search ends with null in three ways: at a stream that hides what is below, at a wrapper
    // with nothing inside, and when no stream is given.
    NSmartPtr<NInputStream> opaque(new WrappingStream(NSmartPtr<NInputStream>(new OpaqueStream)));
    EXPECT_FALSE(ZVRemoteConnection::socketForInputStream(opaque));
    NSmartPtr<NInputStream> dangling(new WrappingStream(nullptr));
    EXPECT_FALSE(ZVRemoteConnection::socketForInputStream(dangling));
    EXPECT_FALSE(ZVRemoteConnection::socketForInputStream(nullptr));
}
