// Virtual connections over one loopback TCP carrier: 1 GiB through one and through four virtual
// connections, side by side with the same bytes over the carrier alone; and how long a second
// connection stalls while the first one's reader is paused (a full connection stops the carrier's
// reader, and with it every other connection).
#include <atomic>
#include <benchmark/benchmark.h>
#include <string>
#include <thread>
#include <vector>

#include "CvShared/sockets/NSocket.h"
#include "CvShared/sockets/NSocketStream.h"
#include "CvShared/text/NString.h"
#include "net/NSocketDispatcherVirtual.h"
#include "net/NSocketVirtual.h"

namespace {

constexpr uint64_t kTotal = uint64_t(1) << 30;
constexpr uint64_t kBlock = 65536;

NSmartPtr<NSocketEndpoint> loopback(int64_t port)
{
    return NSocketEndpoint::createWithString(NString::stringWithUTF8String("127.0.0.1"), port);
}

struct Carrier {
    NSmartPtr<NSocket> client;
    NSmartPtr<NSocket> server;
};

Carrier carrier()
{
    auto listener = NServerSocket::createBound(loopback(0), true);
    (void)listener->listen(1);
    Carrier pair;
    pair.client = NSocket::createTCP(NSocketAddress::kFamilyIPv4);
    (void)pair.client->connectWithTimeout(listener->localEndpoint(), 5);
    (void)listener->acceptWithTimeout(&pair.server, 5);
    return pair;
}

// Writes total bytes in blocks through the socket's output stream.
void sendBytes(NSocket* socket, uint64_t total)
{
    auto output = NSocketOutputStream::create(socket);
    std::string block(kBlock, 'z');
    for (uint64_t sent = 0; sent < total; sent += kBlock)
        if (output->write(block.data(), std::min(kBlock, total - sent)) != 0)
            return;
}

// Reads until total bytes came; the count read.
uint64_t receiveBytes(NSocket* socket, uint64_t total)
{
    auto input = NSocketInputStream::create(socket);
    std::vector<char> block(kBlock);
    uint64_t received = 0;
    while (received < total) {
        if (input->waitForData(10) < 0)
            break;
        uint64_t count = 0;
        int32_t result = input->read(block.data(), block.size(), &count);
        if (result < 0 && result != kNResultSocketEmpty)
            break;
        received += count;
    }
    return received;
}

void BM_CarrierAlone(benchmark::State& state)
{
    for (auto _ : state) {
        Carrier pair = carrier();
        std::thread sender(sendBytes, pair.client.get(), kTotal);
        benchmark::DoNotOptimize(receiveBytes(pair.server, kTotal));
        sender.join();
    }
    state.SetBytesProcessed(int64_t(state.iterations() * kTotal));
}

struct Multiplexed {
    Carrier pair;
    NSmartPtr<NSocketDispatcherVirtual> client;
    NSmartPtr<NSocketDispatcherVirtual> server;
    NSmartPtr<NSocketVirtual> listening;

    Multiplexed()
        : pair(carrier())
        , client(dispatcherOver(pair.client))
        , server(dispatcherOver(pair.server))
        , listening(server->createSocket())
    {
        (void)listening->bind(loopback(5));
        (void)listening->listen(64);
    }
    ~Multiplexed()
    {
        client->cancel();
        server->cancel();
    }
    static NSmartPtr<NSocketDispatcherVirtual> dispatcherOver(NSocket* socket)
    {
        auto dispatcher
            = NSocketDispatcherVirtual::create(NSocketInputStream::create(socket), NSocketOutputStream::create(socket));
        dispatcher->start();
        return dispatcher;
    }
};

void BM_VirtualConnections(benchmark::State& state)
{
    const auto connections = uint64_t(state.range(0));
    const uint64_t share = kTotal / connections;
    for (auto _ : state) {
        Multiplexed mux;
        std::vector<std::thread> threads;
        std::atomic<uint64_t> received { 0 };
        threads.emplace_back([&] {
            std::vector<std::thread> readers;
            for (uint64_t i = 0; i < connections; ++i) {
                NSmartPtr<NSocket> accepted;
                if (mux.listening->acceptWithTimeout(&accepted, 10) != 0)
                    break;
                readers.emplace_back([&received, accepted, share] { received += receiveBytes(accepted, share); });
            }
            for (auto& reader : readers)
                reader.join();
        });
        std::vector<NSmartPtr<NSocketVirtual>> sockets;
        for (uint64_t i = 0; i < connections; ++i) {
            sockets.push_back(mux.client->createSocket());
            if (sockets.back()->connectWithTimeout(loopback(5), 10) != 0)
                state.SkipWithError("connect failed");
            threads.emplace_back(sendBytes, sockets.back().get(), share);
        }
        for (auto& thread : threads)
            thread.join();
        if (received != share * connections)
            state.SkipWithError("bytes lost");
    }
    state.SetBytesProcessed(int64_t(state.iterations() * kTotal));
}

// The first connection's reader sleeps while its sender fills it; the second connection sends one
// small message meanwhile. The counter is the seconds until that message arrives.
void BM_StallOfASecondConnection(benchmark::State& state)
{
    const double pause = double(state.range(0)) / 1000;
    double stalled = 0;
    for (auto _ : state) {
        Multiplexed mux;
        auto first = mux.client->createSocket();
        auto second = mux.client->createSocket();
        // Both requests go out first: a connect completes only once the other side accepts.
        (void)first->connect(loopback(5));
        (void)second->connect(loopback(5));
        NSmartPtr<NSocket> firstServed, secondServed;
        if (mux.listening->acceptWithTimeout(&firstServed, 10) != 0
            || mux.listening->acceptWithTimeout(&secondServed, 10) != 0 || first->pollConnectWithTimeout(10) != 0
            || second->pollConnectWithTimeout(10) != 0) {
            state.SkipWithError("connect failed");
            break;
        }
        // Enough to fill the first connection's buffer and the carrier behind it.
        std::thread filler(sendBytes, first.get(), 16 * 1024 * 1024);
        std::thread pausedReader([&] {
            std::this_thread::sleep_for(std::chrono::duration<double>(pause));
            receiveBytes(firstServed, 16 * 1024 * 1024);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // let the filler stop the carrier
        const double start = NMonotonicSeconds();
        sendBytes(second, 10);
        receiveBytes(secondServed, 10);
        stalled += NMonotonicSeconds() - start;
        filler.join();
        pausedReader.join();
    }
    state.counters["stall_s"] = benchmark::Counter(stalled / double(state.iterations()));
}

} // namespace

BENCHMARK(BM_CarrierAlone)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VirtualConnections)->Arg(1)->Arg(4)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StallOfASecondConnection)->Arg(200)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
