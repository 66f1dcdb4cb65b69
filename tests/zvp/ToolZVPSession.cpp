// zvtool session connect: the headless session driver. The computer is made as zvtool computer new
// makes it, the session comes from the connection factory, a headless renderer stands in for the
// viewer, and every event of the session becomes one line on standard output. Standard input
// scripts the run (wait, sleep, continue, state, cancel, quit). With --fake-channels the channel
// clients are fakes that open their channels on the wire under their real names.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NClock.h"
#include "CvShared/core/NDate.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/io/NDigest.h"
#include "CvShared/io/NFileInputStream.h"
#include "CvShared/io/NFileOutputStream.h"
#include "CvShared/io/NWriteByteBuffer.h"
#include "CvShared/threads/NMainThread.h"
#include "CvShared/threads/NMainThreadLoop.h"
#include "ZvTool.h"
#include "cloud/gateway/ZVGSConnection.h"
#include "connector/ZVConnectorGS.h"
#include "net/NSocketConnector.h"
#include "session/ZVRemoteConnection.h"
#include "settings/RFBServerSettings.h"
#include "settings/ZVCommonCredential.h"
#include "tests/connector/ToolSSHEntry.h"
#include "tests/keychain/ToolKeychain.h"
#include "tests/settings/ToolSettingsJSON.h"
#include "tests/vnc/ToolVncPNG.h"
#include "vnc/RFBConnection.h"
#include "zvp/channels/ZVPInputClientImpl.h"
#include "zvp/channels/ZVPInputMessages.h"
#include "zvp/session/ZVRemoteConnectionZVP.h"

namespace {

using Arguments = zvtool::Arguments;

NSmartPtr<NString> text(const std::string& value)
{
    return NString::stringWithUTF8String(value.c_str());
}

std::vector<std::string> split(const std::string& value, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = value.find(separator, start);
        parts.push_back(value.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

void onMain(std::function<void()> function)
{
    NMainThreadLoop::mainRunLoop()->performSelector(NSelector::withFunction(std::move(function)).get(), false);
}

void onMainAfter(double seconds, std::function<void()> function)
{
    NMainThreadLoop::mainRunLoop()->performSelectorAfterDelay(
        NSelector::withFunction(std::move(function)).get(), seconds);
}

// "1,2,3" of an array of numbers.
std::string numberList(const NArray* numbers)
{
    std::string line;
    for (uint64_t i = 0; numbers && i < numbers->count(); ++i) {
        const NNumber* number = queryInterfaceAs<NNumber>(numbers->objectAtIndex(i).get());
        line.append(i ? "," : "").append(std::to_string(number ? number->int64Value() : -1));
    }
    return line;
}

// The compact JSON of a settings value on one line.
std::string jsonLine(const NObject* value)
{
    std::string json = zvtool::settingsJSONText(value);
    while (!json.empty() && json.back() == '\n')
        json.pop_back();
    return json;
}

// ---- fake channel clients ----

// The display sizes the fake VIDEO reports.
std::vector<std::pair<int64_t, int64_t>>& fakeDisplays()
{
    static std::vector<std::pair<int64_t, int64_t>> displays;
    return displays;
}

// Opens its channel under the real name; the confirmation's status decides between ready and failed.
template <class Base> class FakeChannel : public Base {
public:
    void openNamed(ZVPTransportSrc* source, ZVPTransportDest* destination, const char* name)
    {
        std::lock_guard lock(m_mutex);
        m_stopped = false;
        int64_t channel = -1;
        (void)this->openChannel(
            source, destination, NData::dataWithBytes(name, std::char_traits<char>::length(name)).get(), &channel);
        m_open = channel;
    }
    void closeNamed()
    {
        int64_t channel;
        {
            std::lock_guard lock(m_mutex);
            m_stopped = true;
            channel = m_open;
            m_open = -1;
        }
        if (channel >= 0)
            (void)this->closeChannel(channel);
    }
    void onOpenConfirm(ZVPTransportDest* destination, int64_t channel, int64_t status) override
    {
        NSmartPtr<MMultichannelDest> channels = destination ? destination->multichannelDest() : nullptr;
        if (channels && status >= 0)
            this->setChannelStream(channels->openChannel(channel).get());
        NSmartPtr<Base> self(this);
        onMain([self, status] {
            auto* fake = static_cast<FakeChannel*>(self.get());
            if (!fake->stopped())
                fake->confirmed(status);
        });
    }
    void onChannelOwnerEvent() override { }
    int32_t onMessage(const uint8_t*, uint64_t) override { return 0; }
    bool stopped()
    {
        std::lock_guard lock(m_mutex);
        return m_stopped;
    }

protected:
    // On the main thread.
    virtual void confirmed(int64_t status) = 0;

    std::mutex m_mutex;
    int64_t m_open = -1;
    bool m_stopped = false;
};

class FakeVideoClient final : public FakeChannel<ZVPVideoClient> {
    N_CLASS_NAME(FakeVideoClient)
public:
    N_QUERY_INTERFACE(ZVPVideoClient)

    void configure(bool, bool, bool additional, ZVPRecording*) override { m_additional = additional; }
    int32_t startLive(ZVPTransportSrc* source, ZVPTransportDest* destination, ZVPSettings*) override
    {
        openNamed(source, destination, "VIDEO");
        return 0;
    }
    int32_t startRecorded(ZVPTransportSrc*, int64_t) override { return -1; }
    void stop() override { closeNamed(); }
    void reset() override { }
    int32_t requestVideo(
        RFBFramebuffer*, uint32_t, int64_t, const NIntRect&, int64_t, int64_t, int32_t, MZVPRenderer*) override
    {
        frameLater();
        return 0;
    }
    int32_t renderRecordedVideo(RFBFramebuffer*, MZVPRenderer*) override { return -1; }
    void wake() override { frameLater(); }
    void setDisplayRect(const NIntRect&) override { }
    NSmartPtr<NObject> takeLayer() override { return nullptr; }

private:
    void confirmed(int64_t status) override
    {
        if (status < 0) {
            failed.fire(this, static_cast<int32_t>(status), NSTR("open channel fail"));
            return;
        }
        if (m_additional)
            return;
        auto info = nMake<ZVPVideoDisplayInfo>();
        auto displays = nMake<NMutableArray>();
        int64_t x = 0, height = 0;
        uint32_t id = 1;
        for (const auto& [w, h] : fakeDisplays()) {
            displays->addObject(
                nMake<ZVDisplayInfo>(id++, NIntRect { x, 0, w, h }, NIntRect { x, 0, w, h }, nullptr, 0).get());
            x += w;
            height = std::max(height, h);
        }
        info->mainDisplayId = 1;
        info->physicalRect = { 0, 0, x, height };
        info->logicalRect = { 0, 0, x, height };
        info->displays = displays;
        displayInfoReceived.fire(this, info.get());
    }
    void frameLater()
    {
        NSmartPtr<FakeVideoClient> self(this);
        onMainAfter(0.1, [self] {
            if (!self->stopped())
                self->newFrame.fire(self.get());
        });
    }

    bool m_additional = false;
};

class FakeInputClient final : public FakeChannel<ZVPInputClient> {
    N_CLASS_NAME(FakeInputClient)
public:
    N_QUERY_INTERFACE(ZVPInputClient)
    int32_t start(ZVPTransportSrc* source, ZVPTransportDest* destination) override
    {
        openNamed(source, destination, "INPUT");
        return 0;
    }
    void stop() override { closeNamed(); }
    int32_t sendPointer(uint32_t, uint32_t, int64_t, double, double, double, double) override { return 0; }
    int32_t sendKey(uint32_t, bool, int64_t) override { return 0; }
    int32_t setMainDisplayId(uint32_t) override { return 0; }
    bool isControlAllowed() override { return true; }

private:
    void confirmed(int64_t status) override
    {
        if (status >= 0)
            ready.fire(this);
        else
            failed.fire(this, static_cast<int32_t>(status), NSTR("open channel fail"));
    }
};

class FakeClipboardClient final : public FakeChannel<ZVPClipboardClient> {
    N_CLASS_NAME(FakeClipboardClient)
public:
    N_QUERY_INTERFACE(ZVPClipboardClient)
    int32_t start(ZVPTransportSrc* source, ZVPTransportDest* destination) override
    {
        openNamed(source, destination, "CLIPBOARD");
        return 0;
    }
    void stop() override { closeNamed(); }
    void setAutomaticSync(bool) override { }
    void attachToRenderer(MZVPRenderer*) override { }
    void setRendererHolder(ZVGLRendererHolder*) override { }
    int32_t sendClipboardPromises(ZVClipboard*) override { return 0; }
    int32_t sendClipboardData(ZVClipboard*) override { return 0; }
    int32_t sendClipboardDataRequest(ZVClipboard*) override { return 0; }

private:
    void confirmed(int64_t status) override
    {
        if (status >= 0)
            started.fire(this);
        else
            failed.fire(this, static_cast<int32_t>(status), NSTR("open channel fail"));
    }
};

class FakeSoundClient final : public FakeChannel<ZVPSoundClient> {
    N_CLASS_NAME(FakeSoundClient)
public:
    N_QUERY_INTERFACE(ZVPSoundClient)
    void configure(bool) override { }
    void setRate(int64_t, int64_t) override { }
    void setVolume(double) override { }
    int32_t startLive(ZVPTransportSrc* source, ZVPTransportDest* destination, ZVPRecording*) override
    {
        openNamed(source, destination, "SOUND");
        return 0;
    }
    int32_t startRecorded(ZVPTransportSrc*, int64_t) override { return -1; }
    void stop() override { closeNamed(); }

private:
    void confirmed(int64_t status) override
    {
        if (status < 0)
            failed.fire(this, static_cast<int32_t>(status), NSTR("open channel fail"));
    }
};

class FakeFileClient final : public FakeChannel<MZVPFileClient> {
    N_CLASS_NAME(FakeFileClient)
public:
    N_QUERY_INTERFACE(MZVPFileClient)
    int32_t start(ZVPTransportSrc* source, ZVPTransportDest* destination) override
    {
        openNamed(source, destination, "FILE");
        return 0;
    }
    void stop() override { closeNamed(); }
    bool isBusy() override { return false; }

private:
    void confirmed(int64_t status) override
    {
        if (status >= 0)
            started.fire(this);
        else
            failed.fire(this, static_cast<int32_t>(status), NSTR("open channel fail"));
    }
};

// Priority 0 puts the fakes ahead of the real channel clients that the binary registers.
void registerFakes()
{
    NSmartPtr<NClassFactory> factory = NClassFactory::shared();
    factory->registerClass(
        FakeVideoClient::kClassName, ZVPVideoClient::kClassName, []() -> NObject* { return new FakeVideoClient; }, 0);
    factory->registerClass(
        FakeInputClient::kClassName, ZVPInputClient::kClassName, []() -> NObject* { return new FakeInputClient; }, 0);
    factory->registerClass(
        FakeClipboardClient::kClassName, ZVPClipboardClient::kClassName,
        []() -> NObject* { return new FakeClipboardClient; }, 0);
    factory->registerClass(
        FakeSoundClient::kClassName, ZVPSoundClient::kClassName, []() -> NObject* { return new FakeSoundClient; }, 0);
    factory->registerClass(
        FakeFileClient::kClassName, MZVPFileClient::kClassName, []() -> NObject* { return new FakeFileClient; }, 0);
}

// ---- the pointer benchmark ----

// The session's real INPUT client, kept (with --input-bench) so that the benchmark can also write the same
// messages straight into its channel.
class KeptInputClient final : public ZVPInputClientImpl {
    N_CLASS_NAME(KeptInputClient)
public:
    N_QUERY_INTERFACE(ZVPInputClientImpl)
};

NSmartPtr<ZVPInputClientImpl>& keptInputClient()
{
    static NSmartPtr<ZVPInputClientImpl> client;
    return client;
}

void registerKeptInputClient()
{
    NClassFactory::shared()->registerClass(KeptInputClient::kClassName, ZVPInputClient::kClassName,
        []() -> NObject* {
            auto* client = new KeptInputClient;
            keptInputClient() = client;
            return client;
        },
        0);
}

enum class BurstKind { kSession, kMessages, kBytes };

// COUNT pointer moves, timed until the INPUT channel's writer has taken every byte: through the session's pointer
// call (kSession); as the same messages made, encoded and framed here and written straight into the channel's
// stream (kMessages); or as those bytes encoded beforehand, so that only the writes are timed (kBytes).
std::string pointerBurst(ZVRemoteConnectionZVP* zvp, BurstKind kind, int64_t count)
{
    const std::string name = kind == BurstKind::kSession ? "pointer-burst "
        : kind == BurstKind::kMessages                   ? "pointer-burst-direct "
                                                         : "pointer-burst-bytes ";
    NSmartPtr<ZVPInputClientImpl> client = keptInputClient();
    NSmartPtr<NOutputStream> stream = client ? client->channelStream() : nullptr;
    auto* buffered = stream ? queryInterfaceAs<MOutputStreamBufferInfo>(stream.get()) : nullptr;
    if (!buffered)
        return name + (client ? "failed: the INPUT channel has no buffered stream" : "failed: no INPUT client");
    // A hand's path through the top left of the desktop: nothing to clamp.
    auto at = [](int64_t i) { return std::pair<int64_t, int64_t> { 100 + i % 600, 100 + (i / 600) % 400 }; };
    NSmartPtr<NBinaryEncoder> encoder = nMake<NBinaryEncoder>();
    encoder->buffer()->keepCapacity();
    // The message of move i, framed as the channel carries it, appended to the output.
    auto frame = [&](int64_t i, NWriteByteBuffer& output) {
        ZVPInputMessageMouse message;
        message.m_time = NDate::currentTime();
        message.m_x = static_cast<double>(at(i).first);
        message.m_y = static_cast<double>(at(i).second);
        message.m_dx = 1;
        (void)encoder->buffer()->setLength(0);
        if (message.encodeWithEncoder(encoder.get()) < 0)
            return false;
        (void)output.writeVarint(static_cast<int64_t>(encoder->buffer()->length()));
        (void)output.appendBytes(encoder->buffer()->bytes(), encoder->buffer()->length());
        return true;
    };
    NWriteByteBuffer encoded;
    std::vector<uint64_t> ends;
    if (kind == BurstKind::kBytes) {
        ends.reserve(static_cast<size_t>(count));
        for (int64_t i = 0; i < count; ++i) {
            if (!frame(i, encoded))
                return name + "failed to encode";
            ends.push_back(encoded.length());
        }
    }
    const uint64_t start = NUptimeMicroseconds();
    uint64_t from = 0;
    for (int64_t i = 0; i < count; ++i) {
        int32_t result = 0;
        if (kind == BurstKind::kSession) {
            result = zvp->sendPointerEvent(0, at(i).first, at(i).second, 0);
        } else if (kind == BurstKind::kMessages) {
            NWriteByteBuffer one;
            result = frame(i, one) ? stream->write(one.bytes(), one.length()) : -1;
        } else {
            result = stream->write(encoded.bytes() + from, ends[static_cast<size_t>(i)] - from);
            from = ends[static_cast<size_t>(i)];
        }
        if (result < 0)
            return name + "failed " + std::to_string(result);
    }
    // One wait ends at each packet the writer takes.
    const uint64_t deadline = NUptimeMicroseconds() + 60'000'000;
    int32_t drained = kNResultSocketInProgress;
    while (drained == kNResultSocketInProgress && NUptimeMicroseconds() < deadline)
        drained = buffered->waitBufferedBelow(0, static_cast<int64_t>(deadline - NUptimeMicroseconds()));
    if (drained != kNResultOK)
        return name + "failed to drain (" + std::to_string(drained) + ")";
    return name + std::to_string(count) + " " + std::to_string(NUptimeMicroseconds() - start);
}

// ---- a gateway connector without a gateway ----

// Where the fake gateway connector connects, as host and port.
std::pair<std::string, int64_t>& fakeCloudTarget()
{
    static std::pair<std::string, int64_t> target;
    return target;
}

// Connects straight to the target over TCP, as the cloud's direct mode would.
class FakeCloudConnector final : public ZVConnectorGS {
    N_CLASS_NAME(FakeCloudConnector)
public:
    N_QUERY_INTERFACE(ZVConnectorGS)

    class Hyper final : public ZVHyperConnection {
        N_CLASS_NAME(Hyper)
    public:
        N_QUERY_INTERFACE(ZVHyperConnection)
        Hyper()
            : ZVHyperConnection(NSTR("fake"), nullptr, NSTR("own"), NSTR("fake"), nullptr, nullptr)
        {
        }
        int32_t mode() const override { return 1; }
        NSmartPtr<NDictionary> connectionInfo() const override
        {
            auto info = NMutableDictionary::dictionary();
            info->setObject(NSTR("direct"), NSTR("mode"));
            return info;
        }
    };

    void connect(const NString*, const NString*, const NString*, bool, bool, bool) override
    {
        NSmartPtr<NSocketConnector> socket = NSocketConnector::create();
        {
            std::lock_guard lock(m_mutex);
            m_socket = socket;
        }
        const auto& [host, port] = fakeCloudTarget();
        const int32_t result = socket->connect(NHostEndpoint::create(text(host).get(), port).get(), nullptr, 10.0);
        if (result < 0) {
            failed.fire(this, result);
            return;
        }
        {
            std::lock_guard lock(m_mutex);
            m_hyper = nMake<Hyper>();
        }
        connected.fire(this, socket->inputStream().get(), socket->outputStream().get());
    }
    void removeAllListeners() override
    {
        connected.removeAll();
        failed.removeAll();
    }
    void cancel() override
    {
        std::lock_guard lock(m_mutex);
        if (m_socket)
            m_socket->cancel();
    }
    NSmartPtr<ZVHyperConnection> hyperConnection() override
    {
        std::lock_guard lock(m_mutex);
        return m_hyper;
    }
    void sendClientConnect() override { }

private:
    std::mutex m_mutex;
    NSmartPtr<NSocketConnector> m_socket;
    NSmartPtr<ZVHyperConnection> m_hyper;
};

// A renderer that only keeps the desktop rectangle.
class HeadlessRenderer final : public NObject, public MZVPRenderer {
    N_CLASS_NAME(HeadlessRenderer)
public:
    N_QUERY_INTERFACE(NObject, MZVPRenderer)
    NIntRect desktopRect() const override
    {
        std::lock_guard lock(m_mutex);
        return m_desktop;
    }
    void setDesktopRect(int64_t x, int64_t y, int64_t width, int64_t height) override
    {
        std::lock_guard lock(m_mutex);
        m_desktop = { x, y, width, height };
    }
    void setDisplayArrangement(bool) override { }
    void refresh() override { }
    void removeLayer(NObject*) override { }

private:
    mutable std::mutex m_mutex;
    NIntRect m_desktop;
};

// ---- the driver ----

class Driver final : public NObject {
    N_CLASS_NAME(Driver)
public:
    N_QUERY_INTERFACE(NObject)

    NSmartPtr<ZVRemoteConnection> session;
    NSmartPtr<ZVPClientAuthCredentials> answer;
    // The VNC answer to a security type request.
    bool hasVncAnswer = false;
    int32_t vncType = -1;
    std::string vncUser, vncPassword;
    bool vncStore = false;
    std::string select;
    int64_t desktopWidth = 0, desktopHeight = 0;
    bool manual = false;
    std::string clipboardText;

    void print(const std::string& line)
    {
        {
            std::lock_guard lock(m_mutex);
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
            m_lines.push_back(line);
        }
        m_printed.notify_all();
    }
    // Waits for a line starting with the event after the previous wait; false on time-out.
    bool waitFor(const std::string& event, double seconds)
    {
        std::unique_lock lock(m_mutex);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            for (size_t i = m_cursor; i < m_lines.size(); ++i) {
                if (m_lines[i].rfind(event, 0) == 0) {
                    m_cursor = i + 1;
                    return true;
                }
            }
            if ((m_finished && !m_linePending) || m_printed.wait_until(lock, deadline) == std::cv_status::timeout) {
                for (size_t i = m_cursor; i < m_lines.size(); ++i) {
                    if (m_lines[i].rfind(event, 0) == 0) {
                        m_cursor = i + 1;
                        return true;
                    }
                }
                if ((m_finished && !m_linePending) || std::chrono::steady_clock::now() >= deadline)
                    return false;
            }
        }
    }
    // The session ended (error line) or the script is done: the main loop stops.
    void finish(int32_t code)
    {
        (void)record(code);
    }
    // The first outcome wins: false when one was recorded before.
    bool record(int32_t code, bool linePending = false)
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_finished)
                return false;
            m_finished = true;
            m_code = code;
            m_linePending = linePending;
        }
        m_printed.notify_all();
        return true;
    }
    int32_t code()
    {
        std::lock_guard lock(m_mutex);
        return m_code;
    }
    // Finished, with the outcome's line printed.
    bool finished()
    {
        std::lock_guard lock(m_mutex);
        return m_finished && !m_linePending;
    }

    void onAuthFinished(ZVRemoteConnection* connection, int32_t code)
    {
        // The server's reason, as text, before the outcome.
        if (code != 0 && queryInterfaceAs<RFBConnection>(connection) != nullptr)
            print("last-error " + jsonLine(connection->lastError().get()));
        print("auth-finished " + std::to_string(code));
        if (code == 0 && !manual)
            continueLater();
    }
    void onFramebufferValidated(ZVRemoteConnection*)
    {
        // The continuation is queued before the line goes out: a command sent on the line (a resize) then finds
        // the session playing.
        if (!manual)
            continueLater();
        print("framebuffer-validated");
    }
    void onDesktopResized(ZVRemoteConnection*, int64_t width, int64_t height)
    {
        print("desktop-resized " + std::to_string(width) + " " + std::to_string(height));
    }
    void onReconnecting(ZVRemoteConnection*, NString* message, NString*)
    {
        print(std::string("reconnecting ") + (message ? message->UTF8String() : "-"));
    }
    void onReconnectFinished(ZVRemoteConnection*) { print("reconnect-finished"); }
    void onSettingsChanged(ZVRemoteConnection*) { print("settings-changed"); }
    void onFileClientReady(ZVRemoteConnection*) { print("file-client-ready"); }
    void onError(ZVRemoteConnection*, int32_t code)
    {
        // The outcome is kept before the line appears, so that a script waiting for it ends with it; the loop
        // stops only after the line, or the tool could leave before printing it.
        const bool first = record(code, true);
        print("error " + std::to_string(code));
        if (first) {
            {
                std::lock_guard lock(m_mutex);
                m_linePending = false;
            }
            m_printed.notify_all();
        }
    }
    void onCredentialsRequested(MZVRemoteConnectionZVP*, NArray* types)
    {
        print("credentials-requested " + numberList(types));
        NSmartPtr<Driver> self(this);
        onMain([self] {
            NSmartPtr<ZVRemoteConnectionZVP> zvp = self->session.as<ZVRemoteConnectionZVP>();
            if (!zvp)
                return;
            if (self->answer)
                zvp->setCredentials(self->answer.get());
            else
                zvp->cancel();
        });
    }
    void onSessionsRequested(MZVRemoteConnectionZVP*, NArray* sessions)
    {
        std::string line = "sessions-requested ";
        std::string first;
        for (uint64_t i = 0; sessions && i < sessions->count(); ++i) {
            NSmartPtr<NObject> item = sessions->objectAtIndex(i);
            std::string id;
            if (const NDictionary* dictionary = queryInterfaceAs<NDictionary>(item.get())) {
                NSmartPtr<NString> value = dictionary->stringForKey(NSTR("sessionID"));
                id = value ? value->UTF8String() : "";
            } else if (const NString* string = queryInterfaceAs<NString>(item.get())) {
                id = string->UTF8String();
            }
            if (i == 0)
                first = id;
            line += (i ? "," : "") + id;
        }
        print(line);
        const std::string chosen = select.empty() ? first : select;
        NSmartPtr<Driver> self(this);
        onMain([self, chosen] {
            if (NSmartPtr<ZVRemoteConnectionZVP> zvp = self->session.as<ZVRemoteConnectionZVP>())
                zvp->selectSession(text(chosen).get());
        });
    }
    void onDesktopSizeRequested(MZVDesktopSize*)
    {
        print("desktop-size-requested");
        NSmartPtr<Driver> self(this);
        onMain([self] {
            if (NSmartPtr<ZVRemoteConnectionZVP> zvp = self->session.as<ZVRemoteConnectionZVP>())
                zvp->setDesktopSize(self->desktopWidth, self->desktopHeight, 1.0, 1.0);
        });
    }

    // VNC events.
    void onSecurityTypes(MZVRemoteConnectionRFB*, NArray* types)
    {
        print("security-types " + numberList(types));
        NSmartPtr<Driver> self(this);
        onMain([self] {
            NSmartPtr<RFBConnection> vnc = self->session.as<RFBConnection>();
            if (!vnc)
                return;
            if (self->hasVncAnswer)
                vnc->setCredentials(
                    self->vncType, text(self->vncUser).get(), text(self->vncPassword).get(), self->vncStore);
            else
                vnc->cancel();
        });
    }
    void onBell(ZVRemoteConnection*) { print("bell"); }
    void onScreenLock(ZVRemoteConnectionZVP*, bool locked)
    {
        print(std::string("screen-lock ") + (locked ? "1" : "0"));
    }
    void onCursorShape(ZVRemoteConnection*, NBitmap* image, int64_t hotX, int64_t hotY, double scale)
    {
        const NIntSize size = image ? image->size() : NIntSize {};
        char line[160];
        std::snprintf(line, sizeof line, "cursor-shape %lld %lld %lld %lld %g", static_cast<long long>(size.width),
            static_cast<long long>(size.height), static_cast<long long>(hotX), static_cast<long long>(hotY), scale);
        print(line);
    }
    void onCursorMoved(ZVRemoteConnection*, int64_t x, int64_t y)
    {
        print("cursor-moved " + std::to_string(x) + " " + std::to_string(y));
    }
    void onCursorState(ZVRemoteConnection*, uint32_t value) { print("cursor-state " + std::to_string(value)); }
    void onCutText(RFBConnection*, NString* value) { print("cut-text " + jsonLine(value)); }
    void onRecordingState(MZVRecordingControl*, bool recording, int32_t) { print(recording ? "recording 1" : "recording 0"); }
    void onPlaybackFinished(MZVPlaybackControl*) { print("playback-finished"); }
    // A finished remote print job: its size, the job's name ("-" for none, spaces as "_") and the document's
    // SHA-256.
    void onPrinterData(MZVPrinting*, NData* document, NString* name)
    {
        std::string shown = name && name->length() ? name->UTF8String() : "-";
        for (char& c : shown)
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
                c = '_';
        const uint64_t length = document ? document->length() : 0;
        NSmartPtr<NData> digest = NSHA::sha256OfBytes(document ? document->bytes() : nullptr, length);
        std::string hex;
        char pair[3];
        for (uint64_t i = 0; digest && i < digest->length(); ++i) {
            std::snprintf(pair, sizeof pair, "%02x", static_cast<const uint8_t*>(digest->bytes())[i]);
            hex += pair;
        }
        print("print-data " + std::to_string(length) + " " + shown + " " + hex);
    }
    // The remote's offer is taken as the application takes it: its first type is asked for.
    void onClipboardOffered(MZVClipboardOperations*, ZVClipboard* promises)
    {
        print("clipboard-promises " + jsonLine(promises ? promises->types().get() : nullptr));
        NSmartPtr<NArray> types = promises ? promises->types() : nullptr;
        NSmartPtr<NString> type = types && types->count() ? types->objectAtIndex(0).as<NString>() : nullptr;
        NSmartPtr<Driver> self(this);
        onMain([self, type] {
            if (NSmartPtr<ZVRemoteConnectionZVP> zvp = self->session.as<ZVRemoteConnectionZVP>())
                self->print("clipboard-request " + std::to_string(zvp->requestClipboardData(type.get())));
        });
    }
    void onClipboardData(MZVClipboardOperations*, ZVClipboard* data)
    {
        print("clipboard-data 0");
        NSmartPtr<NString> value = data ? data->string() : nullptr;
        print("clipboard-text " + jsonLine(value.get()));
    }
    // Answered with the text of the last clipboard line.
    void onClipboardRequested(MZVClipboardOperations*, NString* type)
    {
        print("clipboard-data-requested " + jsonLine(type));
        NSmartPtr<Driver> self(this);
        onMain([self] {
            NSmartPtr<ZVRemoteConnectionZVP> zvp = self->session.as<ZVRemoteConnectionZVP>();
            if (!zvp)
                return;
            NSmartPtr<ZVClipboard> answer = zvp->createClipboard();
            (void)answer->setString(text(self->clipboardText).get());
            self->print("clipboard-answer " + std::to_string(zvp->sendClipboardData(answer.get())));
        });
    }
    void onClipboardSent(MZVClipboardOperations*, int32_t code) { print("clipboard-sent " + std::to_string(code)); }
    void onDesktopAnswer(RFBConnection*, int32_t status) { print("desktop " + std::to_string(status)); }

private:
    void continueLater()
    {
        NSmartPtr<Driver> self(this);
        // The session may be gone by then: after the end the loop still runs while the gateway stops.
        onMain([self] {
            if (self->session)
                self->session->continueWithInit();
        });
    }

    std::mutex m_mutex;
    std::condition_variable m_printed;
    std::vector<std::string> m_lines;
    size_t m_cursor = 0;
    bool m_finished = false;
    bool m_linePending = false;
    int32_t m_code = 0;
};

// The VNC session's own script lines: input, clipboard text, desktop size, picture and statistics.
void runVncCommand(Driver* driver, RFBConnection* vnc, const std::vector<std::string>& words, const std::string& line)
{
    const std::string& command = words[0];
    int64_t a = 0, b = 0, c = 0;
    if (command == "png" && words.size() == 2) {
        NIntSize size;
        if (zvtoolWritePNG(vnc->framebuffer().get(), words[1], size) < 0)
            driver->print("png-failed");
        else
            driver->print("png " + std::to_string(size.width) + " " + std::to_string(size.height));
    } else if (command == "key" && words.size() == 3) {
        uint32_t keysym = 0;
        const bool hex = words[1].rfind("0x", 0) == 0;
        if (hex ? !zvtool::parseHexWord(words[1].substr(2), 0xFFFFFFFF, keysym)
                : !zvtool::parseInteger(words[1], 0, 0x7FFFFFFF, a)) {
            driver->print("key-failed");
            return;
        }
        if (!hex)
            keysym = uint32_t(a);
        const int32_t result = vnc->sendXKeysym(keysym, nullptr, words[2] == "1", false);
        driver->print("key " + std::to_string(result));
    } else if (command == "type" && words.size() >= 2) {
        const int32_t result = vnc->sendString(text(line.substr(line.find("type") + 5)).get(), nullptr, 0);
        driver->print("type " + std::to_string(result));
    } else if (command == "pointer" && words.size() == 4 && zvtool::parseInteger(words[1], 0, 65535, a)
        && zvtool::parseInteger(words[2], 0, 65535, b) && zvtool::parseInteger(words[3], 0, 7, c)) {
        driver->print("pointer " + std::to_string(vnc->sendPointerEvent(uint32_t(c), a, b, 0)));
    } else if (command == "wheel" && words.size() == 5 && zvtool::parseInteger(words[1], 0, 65535, a)
        && zvtool::parseInteger(words[2], 0, 65535, b)) {
        double dx = 0, dy = 0;
        if (zvtool::parseDouble(words[3], -100, 100, dx) && zvtool::parseDouble(words[4], -100, 100, dy))
            driver->print("wheel " + std::to_string(vnc->sendScrollWheelEvent(a, b, 0, float(dx), float(dy))));
    } else if (command == "cut" && words.size() >= 2) {
        NSmartPtr<ZVClipboard> clipboard = vnc->createClipboard();
        const std::string value = line.substr(line.find("cut") + 4);
        clipboard->setData(kZVClipboardTypeUTF8Text, NData::dataWithBytes(value.data(), value.size()).get());
        driver->print("cut " + std::to_string(vnc->sendClipboardData(clipboard.get())));
    } else if (command == "desktop" && words.size() == 3 && zvtool::parseInteger(words[1], 1, 16384, a)
        && zvtool::parseInteger(words[2], 1, 16384, b)) {
        vnc->setDesktopSize(a, b, 1.0, 1.0);
    } else if (command == "idle" && words.size() >= 2 && zvtool::parseInteger(words[1], 1, 60000, a)) {
        // Until no update came for the given milliseconds, or the time (default 20 s) is up.
        double seconds = 20;
        if (words.size() >= 3 && !zvtool::parseDouble(words[2], 0, 3600, seconds))
            seconds = 20;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        uint64_t seen = vnc->updateCount();
        auto quietSince = std::chrono::steady_clock::now();
        bool quiet = false;
        while (std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (const uint64_t now = vnc->updateCount(); now != seen) {
                seen = now;
                quietSince = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - quietSince >= std::chrono::milliseconds(a)) {
                quiet = true;
                break;
            }
        }
        driver->print(quiet ? "idle" : "idle-timeout");
    } else if (command == "pause") {
        vnc->pause();
    } else if (command == "resume") {
        vnc->resume();
    } else if (command == "info") {
        driver->print("info " + jsonLine(vnc->connectionInfo().get()));
    } else if (command == "settings" && words.size() == 2) {
        NSmartPtr<RFBServerSettings> settings = vnc->settings();
        NSmartPtr<NObject> value = settings ? settings->valueForKey(text(words[1]).get()) : nullptr;
        driver->print("settings " + jsonLine(value.get()));
    }
}

// A keysym in decimal or 0x hex.
bool parseKeysym(const std::string& word, uint32_t& keysym)
{
    int64_t value = 0;
    if (word.rfind("0x", 0) == 0)
        return zvtool::parseHexWord(word.substr(2), 0xFFFFFFFF, keysym);
    if (!zvtool::parseInteger(word, 0, 0x7FFFFFFF, value))
        return false;
    keysym = uint32_t(value);
    return true;
}

// The own-protocol session's script lines: the displays' pictures, input and statistics.
void runZvpCommand(
    Driver* driver, ZVRemoteConnectionZVP* zvp, const std::vector<std::string>& words, const std::string& line)
{
    const std::string& command = words[0];
    int64_t a = 0, b = 0, c = 0;
    uint32_t keysym = 0;
    if (command == "png" && (words.size() == 2 || words.size() == 3)) {
        NSmartPtr<RFBFramebuffer> framebuffer = zvp->mainDisplay()->framebuffer;
        if (words.size() == 3) {
            framebuffer = nullptr;
            if (zvtool::parseInteger(words[2], 0, 64, a))
                framebuffer = zvp->otherDisplayFramebuffer(a);
        }
        NIntSize size;
        if (!framebuffer || zvtoolWritePNG(framebuffer.get(), words[1], size) < 0)
            driver->print("png-failed");
        else
            driver->print("png " + std::to_string(size.width) + " " + std::to_string(size.height));
    } else if (command == "key" && words.size() == 3 && parseKeysym(words[1], keysym)) {
        driver->print("key " + std::to_string(zvp->sendKeyEvent(keysym, words[2] == "1")));
    } else if (command == "xkey" && words.size() == 4 && parseKeysym(words[1], keysym)) {
        NSmartPtr<NString> characters = words[2] == "-" ? nullptr : text(words[2]);
        driver->print("xkey " + std::to_string(zvp->sendXKeysym(keysym, characters.get(), words[3] == "1", false)));
    } else if (command == "type" && words.size() >= 2) {
        const int32_t result = zvp->sendString(text(line.substr(line.find("type") + 5)).get(), NSTR("en_US"), 0);
        driver->print("type " + std::to_string(result));
    } else if (command == "pointer" && words.size() == 4 && zvtool::parseInteger(words[1], -65535, 65535, a)
        && zvtool::parseInteger(words[2], -65535, 65535, b) && zvtool::parseInteger(words[3], 0, 0xFFFF, c)) {
        driver->print("pointer " + std::to_string(zvp->sendPointerEvent(uint32_t(c), a, b, 0)));
    } else if ((command == "pointer-burst" || command == "pointer-burst-direct" || command == "pointer-burst-bytes")
        && words.size() == 2 && zvtool::parseInteger(words[1], 1, 10'000'000, a)) {
        const BurstKind kind = command == "pointer-burst" ? BurstKind::kSession
            : command == "pointer-burst-direct"          ? BurstKind::kMessages
                                                         : BurstKind::kBytes;
        driver->print(pointerBurst(zvp, kind, a));
    } else if (command == "wheel" && words.size() == 5 && zvtool::parseInteger(words[1], -65535, 65535, a)
        && zvtool::parseInteger(words[2], -65535, 65535, b)) {
        double dx = 0, dy = 0;
        if (zvtool::parseDouble(words[3], -1000, 1000, dx) && zvtool::parseDouble(words[4], -1000, 1000, dy))
            driver->print("wheel " + std::to_string(zvp->sendScrollWheelEvent(a, b, 0, float(dx), float(dy))));
    } else if (command == "shortcut" && words.size() == 2) {
        driver->print("shortcut " + std::to_string(zvp->sendShortcut(text(words[1]).get(), NSTR("en_US"))));
    } else if (command == "tablet" && words.size() == 5 && zvtool::parseInteger(words[1], -65535, 65535, a)
        && zvtool::parseInteger(words[2], -65535, 65535, b) && zvtool::parseInteger(words[4], 0, 0xFFFF, c)) {
        ZVTabletEvent event;
        event.x = a;
        event.y = b;
        event.buttons = uint32_t(c);
        if (zvtool::parseDouble(words[3], 0, 1, event.pressure))
            driver->print("tablet " + std::to_string(zvp->tabletPoint(event)));
    } else if (command == "idle" && words.size() >= 2 && zvtool::parseInteger(words[1], 1, 60000, a)) {
        // Until the main framebuffer's dirty rectangle stays the same for the given milliseconds; with an index,
        // that other display's, once it has drawn anything.
        double seconds = 10;
        if (words.size() >= 3 && !zvtool::parseDouble(words[2], 0, 3600, seconds))
            seconds = 10;
        NSmartPtr<RFBFramebuffer> framebuffer = zvp->mainDisplay()->framebuffer;
        const bool other = words.size() >= 4 && zvtool::parseInteger(words[3], 0, 64, b);
        while (other && !(framebuffer = zvp->otherDisplayFramebuffer(b))) {
            if ((seconds -= 0.02) <= 0) {
                driver->print("zvtool: error -2");
                driver->finish(-2);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        NIntRect seen = framebuffer->dirtyRect();
        auto quietSince = std::chrono::steady_clock::now();
        bool quiet = false;
        while (std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const NIntRect now = framebuffer->dirtyRect();
            if (now.x != seen.x || now.y != seen.y || now.width != seen.width || now.height != seen.height
                || (other && (now.width <= 0 || now.height <= 0))) {
                seen = now;
                quietSince = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - quietSince >= std::chrono::milliseconds(a)) {
                quiet = true;
                break;
            }
        }
        if (quiet) {
            driver->print("idle");
        } else {
            driver->print("zvtool: error -2");
            driver->finish(-2);
        }
    } else if (command == "info") {
        driver->print("info " + jsonLine(zvp->connectionInfo().get()));
    } else if (command == "settings" && words.size() >= 2) {
        // KEY=VALUE...: true, false and integers as numbers, anything else as text.
        NSmartPtr<RFBServerSettings> settings = zvp->liveSettings();
        for (size_t i = 1; settings && i < words.size(); ++i) {
            const size_t equals = words[i].find('=');
            if (equals == std::string::npos)
                continue;
            const std::string name = words[i].substr(0, equals), value = words[i].substr(equals + 1);
            int64_t number = 0;
            NSmartPtr<NObject> object;
            if (value == "true" || value == "false")
                object = NNumber::numberWithBool(value == "true");
            else if (zvtool::parseInteger(value, INT64_MIN, INT64_MAX, number))
                object = NNumber::numberWithInt64(number);
            else
                object = text(value);
            settings->setValueForKey(object.get(), text(name).get());
        }
        if (settings)
            zvp->applyLiveSettings(settings.get());
        driver->print(settings ? "settings 0" : "settings -1");
    } else if (command == "setting" && words.size() == 2) {
        NSmartPtr<RFBServerSettings> settings = zvp->settings();
        NSmartPtr<NObject> value = settings ? settings->valueForKey(text(words[1]).get()) : nullptr;
        driver->print("setting " + words[1] + " " + jsonLine(value.get()));
    } else if (command == "lock" && words.size() == 2) {
        driver->print("lock " + std::to_string(zvp->setLocked(words[1] == "1", nullptr)));
    } else if (command == "resize" && words.size() == 3 && zvtool::parseInteger(words[1], 1, 16384, a)
        && zvtool::parseInteger(words[2], 1, 16384, b)) {
        // On the main thread, as a window's resize comes: after the continuation a validated frame posts there.
        NSmartPtr<Driver> self(driver);
        NSmartPtr<ZVRemoteConnectionZVP> target(zvp);
        onMain([self, target, a, b] { self->print(target->setViewSize(a, b) == 0 ? "resize 0" : "resize -1"); });
    } else if (command == "record" && words.size() == 2) {
        NSmartPtr<NFileOutputStream> output;
        if (NFileOutputStream::openOutputStream(text(words[1]).get(), output) < 0)
            driver->print("record -1");
        else
            driver->print("record " + std::to_string(zvp->startRecording(output.get())));
    } else if (command == "stop-record") {
        zvp->stopRecording();
        driver->print("stop-record");
    } else if (command == "rate" && words.size() == 3 && zvtool::parseInteger(words[1], 0, 1000, a)
        && zvtool::parseInteger(words[2], 1, 1000, b)) {
        driver->print("rate " + std::to_string(zvp->setPlaybackRate(a, b)));
    } else if (command == "pause-playback") {
        zvp->pausePlayback();
        driver->print("pause-playback");
    } else if (command == "resume-playback") {
        zvp->resumePlayback();
        driver->print("resume-playback");
    } else if (command == "position") {
        char value[64];
        std::snprintf(value, sizeof value, "position %.3f", zvp->playbackPosition());
        driver->print(value);
    } else if (command == "clipboard" && words.size() >= 2) {
        // The local content: sent now, and the answer to the remote's later requests.
        driver->clipboardText = line.substr(line.find("clipboard") + 10);
        NSmartPtr<ZVClipboard> clipboard = zvp->createClipboard();
        (void)clipboard->setString(text(driver->clipboardText).get());
        driver->print("clipboard " + std::to_string(zvp->sendClipboardData(clipboard.get())));
    } else if (command == "clipboard-promise" && words.size() >= 2) {
        driver->clipboardText = line.substr(line.find("clipboard-promise") + 18);
        NSmartPtr<ZVClipboard> clipboard = zvp->createClipboard();
        (void)clipboard->setString(text(driver->clipboardText).get());
        NSmartPtr<NArray> types = clipboard->types();
        auto promises = zvp->createClipboard();
        promises->setTypes(types.get());
        driver->print("clipboard-promise " + std::to_string(zvp->sendClipboardPromises(promises.get())));
    } else if (command == "scale" && words.size() == 3 && zvtool::parseInteger(words[1], 0, 0xFFFFFFFF, a)) {
        double scale = 0;
        if (zvtool::parseDouble(words[2], 0.01, 100, scale))
            driver->print("scale " + std::to_string(zvp->setServerScaleForDisplay(uint32_t(a), scale)));
    }
}

// Runs the standard-input script; ends the loop when the script ends.
void runScript(Driver* driver)
{
    std::string line;
    while (!driver->finished() && std::getline(std::cin, line)) {
        std::vector<std::string> words;
        for (const std::string& word : split(line, ' ')) {
            if (!word.empty())
                words.push_back(word);
        }
        if (words.empty())
            continue;
        const std::string& command = words[0];
        if (command == "wait" && words.size() >= 2) {
            double seconds = 10;
            if (words.size() >= 3 && !zvtool::parseDouble(words[2], 0, 3600, seconds))
                seconds = 10;
            if (!driver->waitFor(words[1], seconds)) {
                if (driver->finished())
                    return;
                driver->finish(kNResultTimeout);
                return;
            }
        } else if (command == "sleep" && words.size() >= 2) {
            double seconds = 0;
            if (zvtool::parseDouble(words[1], 0, 3600, seconds))
                std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        } else if (command == "continue") {
            NSmartPtr<ZVRemoteConnection> session = driver->session;
            onMain([session] { session->continueWithInit(); });
        } else if (command == "state") {
            if (NSmartPtr<ZVRemoteConnectionZVP> zvp = driver->session.as<ZVRemoteConnectionZVP>())
                driver->print("state " + std::to_string(zvp->state()));
        } else if (command == "cancel") {
            NSmartPtr<ZVRemoteConnection> session = driver->session;
            onMain([session] { session->cancel(); });
        } else if (command == "quit") {
            break;
        } else if (NSmartPtr<RFBConnection> vnc = driver->session.as<RFBConnection>()) {
            runVncCommand(driver, vnc.get(), words, line);
        } else if (NSmartPtr<ZVRemoteConnectionZVP> zvp = driver->session.as<ZVRemoteConnectionZVP>()) {
            runZvpCommand(driver, zvp.get(), words, line);
        }
    }
    driver->finish(0);
}

// The shared gateway session, started and signed in: cloud computers connect through it and sessions
// report to it. 0, or the exit status after a message.
int startGateway(const std::string& url, const std::string& login, double scale, NSmartPtr<ZVGSConnection>& out)
{
    const size_t colon = login.find(':');
    if (colon == std::string::npos)
        return zvtool::usageError("--gs-url goes with --gs-login L:W");
    NSmartPtr<ZVGSConnection> gs = ZVGSConnection::shared();
    if (!gs
        || gs->init(NURL::URLWithString(text(url)), NSTR("zevolan"), NSTR("Zevolan"), NSTR("1.0"), 0, nullptr,
               NSTR("ZVTOOL-SESSION"), NSTR("ZVTOOL-SESSION"))
            < 0)
        return zvtool::usageError("--gs-url takes an http(s) URL");
    gs->setDelayScale(scale);
    gs->setLoginPassword(text(login.substr(0, colon)), text(login.substr(colon + 1)));
    gs->start();
    NSmartPtr<NRunLoop> loop = NMainThreadLoop::mainRunLoop();
    const double deadline = NMonotonicSeconds() + 60;
    while (!(gs->isConnected() && gs->loginState() == kZVGSLoginLoggedIn)) {
        if (NMonotonicSeconds() > deadline) {
            gs->stop();
            std::fprintf(stderr, "zvtool: gateway state %s\n", gs->connStateName());
            return zvtool::resultError(kNResultTimeout);
        }
        loop->runForInterval(0.005);
    }
    out = gs;
    return 0;
}

// Runs the main loop while delayed releases are due within the factory's exit horizon (at most 5 s).
void runUntilReleased()
{
    const double deadline = NMonotonicSeconds() + 5;
    while (NClassFactory::shared()->hasPendingReleases() && NMonotonicSeconds() < deadline)
        NMainThreadLoop::mainRunLoop()->runForInterval(0.01);
}

int sessionConnect(const Arguments& arguments)
{
    const zvtool::Syntax syntax({ "--type", "--address", "--options", "--idle", "--credential", "--answer", "--select",
                                    "--desktop-size", "--fake-channels", "--keychain", "--ssh-entry", "--fake-cloud",
                                    "--gs-url", "--gs-login", "--gs-delay-scale", "--playback" },
        { "--manual", "--input-bench" }, 0, 0, { "--set" });
    if (!zvtool::checkSyntax(arguments, syntax))
        return 2;
    const std::string type = zvtool::option(arguments, "--type");
    std::string address = zvtool::option(arguments, "--address");
    const std::string playbackPath = zvtool::option(arguments, "--playback");
    // A recording is played instead of connecting: it needs no address.
    if (!playbackPath.empty() && address.empty())
        address = "127.0.0.1";
    if (type.empty() || address.empty())
        return zvtool::usageError("session connect needs --type T --address A");
    uint32_t options = 0;
    if (!zvtool::option(arguments, "--options").empty()) {
        std::string hex = zvtool::option(arguments, "--options");
        if (hex.rfind("0x", 0) == 0 || hex.rfind("0X", 0) == 0)
            hex = hex.substr(2);
        if (!zvtool::parseHexWord(hex, UINT32_MAX, options))
            return zvtool::usageError("--options takes 0xHEX");
    }
    double idle = -1;
    double gatewayScale = 1;
    if (!zvtool::doubleOption(arguments, "--idle", -1, -1, 86400, idle)
        || !zvtool::doubleOption(arguments, "--gs-delay-scale", 1, 0.0001, 1000, gatewayScale))
        return 2;
    NSmartPtr<NKeychain> keychain = zvtool::openKeychainStore(zvtool::option(arguments, "--keychain", "memory"));
    if (!keychain)
        return zvtool::usageError("--keychain memory|file|secret-service");

    auto driver = nMake<Driver>();
    driver->manual = zvtool::hasFlag(arguments, "--manual");
    driver->select = zvtool::option(arguments, "--select");
    if (const std::string answer = zvtool::option(arguments, "--answer"); !answer.empty()) {
        const std::vector<std::string> parts = split(answer, ':');
        int64_t authType = 0;
        if (!zvtool::parseInteger(parts[0], 0, 65535, authType))
            return zvtool::usageError("--answer takes TYPE[:USER[:PASSWORD[:STORE]]]");
        driver->hasVncAnswer = true;
        driver->vncType = int32_t(authType);
        driver->vncUser = parts.size() > 1 ? parts[1] : "";
        driver->vncPassword = parts.size() > 2 ? parts[2] : "";
        driver->vncStore = parts.size() > 3 && parts[3] == "1";
        driver->answer = nMake<ZVPClientAuthCredentials>();
        driver->answer->m_authType = static_cast<int32_t>(authType);
        if (parts.size() > 1 && !parts[1].empty())
            driver->answer->m_userName = text(parts[1]);
        if (parts.size() > 2)
            driver->answer->m_password = text(parts[2]);
        driver->answer->m_store = parts.size() > 3 && parts[3] == "1";
    }
    if (const std::string size = zvtool::option(arguments, "--desktop-size"); !size.empty()) {
        const std::vector<std::string> parts = split(size, 'x');
        if (parts.size() != 2 || !zvtool::parseInteger(parts[0], 1, 65535, driver->desktopWidth)
            || !zvtool::parseInteger(parts[1], 1, 65535, driver->desktopHeight))
            return zvtool::usageError("--desktop-size takes WxH");
    }
    const std::string fake = zvtool::option(arguments, "--fake-channels");
    if (!fake.empty()) {
        const std::vector<std::string> parts = split(fake, ',');
        if (parts.size() % 2 != 0)
            return zvtool::usageError("--fake-channels takes W,H[,W,H]...");
        for (size_t i = 0; i < parts.size(); i += 2) {
            int64_t width = 0, height = 0;
            if (!zvtool::parseInteger(parts[i], 1, 65535, width)
                || !zvtool::parseInteger(parts[i + 1], 1, 65535, height))
                return zvtool::usageError("--fake-channels takes W,H[,W,H]...");
            fakeDisplays().push_back({ width, height });
        }
        registerFakes();
    }
    if (zvtool::hasFlag(arguments, "--input-bench"))
        registerKeptInputClient();

    if (const std::string target = zvtool::option(arguments, "--fake-cloud"); !target.empty()) {
        const size_t colon = target.rfind(':');
        int64_t port = 0;
        if (colon == std::string::npos || !zvtool::parseInteger(target.substr(colon + 1), 1, 65535, port))
            return zvtool::usageError("--fake-cloud takes HOST:PORT");
        fakeCloudTarget() = { target.substr(0, colon), port };
        // Ahead of the real gateway connector, which registers at priority 1.
        NClassFactory::shared()->registerClass(
            FakeCloudConnector::kClassName, ZVConnectorGS::kClassName,
            []() -> NObject* { return new FakeCloudConnector; }, 0);
    }
    const std::string entryPath = zvtool::option(arguments, "--ssh-entry");
    NSmartPtr<SSHServerSettings> entry;
    if (!entryPath.empty() && !(entry = zvtoolLoadSSHEntry(entryPath, keychain)))
        return zvtool::usageError("--ssh-entry takes a file with a JSON object");

    NSmartPtr<RFBServerSettings> computer
        = RFBServerSettings::createForConnectionType(text(type), text("session"), text(address), keychain);
    for (const std::string& assignment : zvtool::optionValues(arguments, syntax, "--set")) {
        const size_t equals = assignment.find('=');
        NSmartPtr<NObject> value;
        if (equals == std::string::npos || equals == 0
            || !zvtool::parseSettingsValue(assignment.substr(equals + 1), value))
            return zvtool::usageError("--set KEY=VALUE, not " + assignment);
        computer->setValueForKey(value, text(assignment.substr(0, equals)));
    }
    NSmartPtr<ZVRemoteConnectionInitArgs> init = ZVRemoteConnectionInitArgs::create();
    init->settings = computer;
    init->sshTunnelSettings = entry;
    init->options = options;
    init->idleTimeout = idle;
    if (const std::string credential = zvtool::option(arguments, "--credential"); !credential.empty()) {
        const size_t colon = credential.find(':');
        if (colon == std::string::npos)
            return zvtool::usageError("--credential takes USER:PASSWORD");
        auto values = nMake<NMutableDictionary>();
        values->setObject(NSTR("zvtool"), NSTR("name"));
        values->setObject(text(credential.substr(0, colon)), NSTR("username"));
        values->setObject(text(credential.substr(colon + 1)), NSTR("password"));
        init->commonCredential = ZVCommonCredential::initWithDictionary(values.get(), keychain);
    }
    driver->session = ZVRemoteConnection::create(init.get());
    if (!driver->session)
        return zvtool::usageError("no connection accepts --type " + type);
    ZVRemoteConnection* session = driver->session.get();
    session->setRenderer(nMake<HeadlessRenderer>().get());
    session->authenticationFinished.add(driver.get(), &Driver::onAuthFinished);
    session->framebufferValidated.add(driver.get(), &Driver::onFramebufferValidated);
    session->desktopResized.add(driver.get(), &Driver::onDesktopResized);
    session->reconnecting.add(driver.get(), &Driver::onReconnecting);
    session->reconnectFinished.add(driver.get(), &Driver::onReconnectFinished);
    session->settingsChanged.add(driver.get(), &Driver::onSettingsChanged);
    session->fileClientReady.add(driver.get(), &Driver::onFileClientReady);
    session->errorOccurred.add(driver.get(), &Driver::onError);
    if (NSmartPtr<ZVRemoteConnectionZVP> zvp = driver->session.as<ZVRemoteConnectionZVP>()) {
        zvp->credentialsRequested.add(driver.get(), &Driver::onCredentialsRequested);
        zvp->sessionSelectionRequested.add(driver.get(), &Driver::onSessionsRequested);
        zvp->desktopSizeRequested.add(driver.get(), &Driver::onDesktopSizeRequested);
        zvp->screenLockChanged.add(driver.get(), &Driver::onScreenLock);
        session->cursorShapeChanged.add(driver.get(), &Driver::onCursorShape);
        session->cursorMoved.add(driver.get(), &Driver::onCursorMoved);
        session->cursorStateChanged.add(driver.get(), &Driver::onCursorState);
        zvp->recordingStateChanged.add(driver.get(), &Driver::onRecordingState);
        zvp->MZVPlaybackControl::playbackFinished.add(driver.get(), &Driver::onPlaybackFinished);
        zvp->printerDataReceived.add(driver.get(), &Driver::onPrinterData);
        zvp->remoteClipboardOffered.add(driver.get(), &Driver::onClipboardOffered);
        zvp->remoteClipboardData.add(driver.get(), &Driver::onClipboardData);
        zvp->localClipboardRequested.add(driver.get(), &Driver::onClipboardRequested);
        zvp->clipboardFailed.add(driver.get(), &Driver::onClipboardSent);
        if (!playbackPath.empty()) {
            NSmartPtr<NFileInputStream> input;
            if (NFileInputStream::openInputStream(text(playbackPath).get(), input) < 0)
                return zvtool::usageError("--playback: cannot read " + playbackPath);
            zvp->setPlaybackStream(input.get());
        }
        if (const char* delay = std::getenv("ZVTOOL_RECONNECT_DELAY"))
            zvp->m_reconnectDelay = std::atof(delay);
    } else if (!playbackPath.empty()) {
        return zvtool::usageError("--playback goes with --type connectionTypeZVP");
    }
    if (NSmartPtr<RFBConnection> vnc = driver->session.as<RFBConnection>()) {
        vnc->securityTypeRequested.add(driver.get(), &Driver::onSecurityTypes);
        vnc->cutTextReceived.add(driver.get(), &Driver::onCutText);
        vnc->desktopSizeAnswered.add(driver.get(), &Driver::onDesktopAnswer);
        session->bellReceived.add(driver.get(), &Driver::onBell);
        if (const char* delay = std::getenv("ZVTOOL_RECONNECT_DELAY"))
            vnc->m_reconnectDelay = std::atof(delay);
    }
    NSmartPtr<ZVGSConnection> gateway;
    if (const std::string url = zvtool::option(arguments, "--gs-url"); !url.empty()) {
        if (int status = startGateway(url, zvtool::option(arguments, "--gs-login"), gatewayScale, gateway))
            return status;
    }
    session->start();

    auto scriptDone = std::make_shared<std::atomic<bool>>(false);
    std::thread script([driver, scriptDone] {
        runScript(driver.get());
        *scriptDone = true;
    });
    // Never stopped: a stopped loop drops the work posted while the session ends (the gateway's messages, the
    // end-of-session report), and the exit would wait out what that work releases.
    while (!driver->finished())
        NMainThreadLoop::mainRunLoop()->runForInterval(0.01);
    const int32_t code = driver->code();
    driver->session->cancel();
    driver->session->removeAllListeners();
    if (gateway) {
        // The reports of the session's end leave before the gateway session stops (at most 5 s).
        driver->session = nullptr;
        runUntilReleased();
        gateway->stop();
    }
    if (!*scriptDone) {
        // The session ended while the script still reads standard input, which cannot be interrupted.
        script.detach();
        std::fflush(stdout);
        if (code != 0)
            std::fprintf(stderr, "zvtool: error %d\n", code);
        std::fflush(stderr);
        std::_Exit(code == 0 ? 0 : 1);
    }
    script.join();
    driver->session = nullptr;
    keptInputClient() = nullptr;
    // The end-of-session report is handed to the main thread: run it here, or the exit waits out its hold.
    runUntilReleased();
    return code == 0 ? 0 : zvtool::resultError(code);
}

} // namespace

ZV_TOOL_COMMAND("session connect",
    "--type T --address A [--set KEY=VALUE]... [--options 0xHEX] [--idle S] [--credential USER:PASSWORD] "
    "[--answer TYPE[:USER[:PASSWORD[:STORE]]]] [--select ID] [--desktop-size WxH] [--fake-channels W,H[,W,H]...] "
    "[--ssh-entry FILE] [--fake-cloud HOST:PORT] [--gs-url URL --gs-login L:W [--gs-delay-scale F]] "
    "[--manual] [--input-bench] (events on stdout; stdin: wait EVENT [S], sleep S, continue, state, cancel, quit; VNC also png FILE, "
    "idle MS [S], "
    "key KEYSYM 0|1, type TEXT, pointer X Y MASK, wheel X Y DX DY, cut TEXT, desktop W H, pause, resume, info, "
    "settings KEY; ZVP also png FILE [INDEX], idle MS [S [INDEX]], key, xkey KEYSYM TEXT|- 0|1, shortcut NAME, scale DISPLAY S, lock 0|1, "
    "resize W H, setting KEY, tablet X Y PRESSURE BUTTONS, record FILE, stop-record, rate N D, pause-playback, resume-playback, position, clipboard TEXT, "
    "clipboard-promise TEXT; with --input-bench pointer-burst[-direct|-bytes] COUNT) [--playback FILE]",
    sessionConnect);

// The fake channel clients of --fake-channels, for the other commands that drive own-protocol sessions.
void zvtoolUseFakeChannels(const std::vector<std::pair<int64_t, int64_t>>& displays)
{
    for (const auto& display : displays)
        fakeDisplays().push_back(display);
    registerFakes();
}
