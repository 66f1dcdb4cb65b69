// Key events from an application thread to bytes on a loopback socket read by a sink: through the RDP session's
// queue and session thread (a core whose input send writes the event's four bytes to the socket) against a plain
// socket write of the same bytes from that thread. Median and 99th percentile in microseconds; the session's idle
// wake-ups per second are reported beside them.
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "rdp/client/RDPConnection.h"
#include "rdp/core/settings.h"
#include "settings/RFBServerSettings.h"

namespace {

using Clock = std::chrono::steady_clock;

// A connected loopback TCP pair: writer and reader descriptors.
struct Loopback {
    int writer = -1, reader = -1;
    Loopback()
    {
        const int listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener, 1);
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        writer = socket(AF_INET, SOCK_STREAM, 0);
        connect(writer, reinterpret_cast<sockaddr*>(&address), sizeof address);
        reader = accept(listener, nullptr, nullptr);
        close(listener);
        const int one = 1;
        setsockopt(writer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~Loopback()
    {
        close(writer);
        close(reader);
    }
};

void readExactly(int descriptor, size_t count)
{
    uint8_t buffer[64];
    while (count > 0) {
        const ssize_t got = read(descriptor, buffer, std::min(count, sizeof buffer));
        if (got <= 0)
            return;
        count -= size_t(got);
    }
}

class SocketCore final : public RDPSessionCore {
public:
    SocketCore(MRDPOps* owner, int descriptor, std::atomic<uint64_t>* passes)
        : RDPSessionCore(owner)
        , m_descriptor(descriptor)
        , m_passes(passes)
    {
    }
    int32_t connect(ZVRemoteConnector*, bool, double) override
    {
        if (m_instance->owner->preConnect(m_instance.get(), nullptr, 1.0) < 0)
            return -1;
        return m_instance->owner->postConnect(m_instance.get());
    }
    int checkFds() override
    {
        ++*m_passes;
        return 0;
    }
    int64_t descriptor() const override { return -1; }
    bool sendInput(const RDPInputEvent& event) override
    {
        const uint8_t bytes[4] = { uint8_t(event.code), uint8_t(event.code >> 8), event.down, 0 };
        return write(m_descriptor, bytes, sizeof bytes) == 4;
    }
    void disconnect(bool) override { }
    void stopBlocking() override { }
    std::vector<uint8_t> serverCookie() const override { return {}; }

private:
    int m_descriptor;
    std::atomic<uint64_t>* m_passes;
};

void report(benchmark::State& state, std::vector<double>& latencies)
{
    std::sort(latencies.begin(), latencies.end());
    if (latencies.empty())
        return;
    state.counters["median_us"] = latencies[latencies.size() / 2];
    state.counters["p99_us"] = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
}

void BM_KeyToSocket_Session(benchmark::State& state)
{
    Loopback pair;
    std::atomic<uint64_t> passes { 0 };
    NSmartPtr<RFBServerSettings> computer
        = RFBServerSettings::createForConnectionType(NSTR("connectionTypeRDP"), NSTR("pc"), NSTR("127.0.0.1"), nullptr);
    NSmartPtr<ZVRemoteConnectionInitArgs> init = ZVRemoteConnectionInitArgs::create();
    init->settings = computer;
    NSmartPtr<RDPConnection> rdp = ZVRemoteConnection::create(init.get()).as<RDPConnection>();
    if (!rdp) {
        state.SkipWithError("no RDPConnection");
        return;
    }
    const int writer = pair.writer;
    rdp->setCoreFactory([writer, &passes](MRDPOps* owner) {
        return NSmartPtr<RDPSessionCore>(new SocketCore(owner, writer, &passes));
    });
    rdp->start();
    const auto ready = Clock::now() + std::chrono::seconds(10);
    while (rdp->sendKeyEvent(0x61, true) == -120 && Clock::now() < ready)
        std::this_thread::yield();
    readExactly(pair.reader, 4);
    // Idle: passes of the session loop in one second without input.
    const uint64_t before = passes.load();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    state.counters["idle_wakeups_per_s"] = double(passes.load() - before);
    std::vector<double> latencies;
    bool down = false;
    for (auto _ : state) {
        const auto start = Clock::now();
        rdp->sendKeyEvent(0x61, down);
        readExactly(pair.reader, 4);
        latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        down = !down;
    }
    report(state, latencies);
    rdp->cancel();
    rdp->join();
}
BENCHMARK(BM_KeyToSocket_Session)->UseRealTime()->Iterations(2000);

void BM_KeyToSocket_PlainWrite(benchmark::State& state)
{
    Loopback pair;
    std::vector<double> latencies;
    const uint8_t bytes[4] = { 0x1E, 0, 1, 0 };
    for (auto _ : state) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(write(pair.writer, bytes, sizeof bytes));
        readExactly(pair.reader, 4);
        latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    report(state, latencies);
}
BENCHMARK(BM_KeyToSocket_PlainWrite)->UseRealTime()->Iterations(2000);

} // namespace
