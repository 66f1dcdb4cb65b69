// The INPUT channel's latency over a socketpair: the time from ZVPInputClient::sendMouse to its bytes
// read at the far end, as median and 99th percentile, alone and while a priority-1 channel writes
// 64 KiB blocks as fast as the writer takes them, beside a raw write(2)/read(2) of the same bytes (the
// physical limit). Goal: the 99th percentile under load within 5x the one alone.
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "CvShared/sockets/NSocketStream.h"
#include "CvShared/sockets/posix/NSocketPosix.h"
#include "zvp/channels/ZVPInputClientImpl.h"
#include "zvp/wire/ZVPPacket.h"
#include "zvp/wire/ZVPTransportDest.h"
#include "zvp/wire/ZVPTransportSrc.h"

namespace {

constexpr int kSamples = 3000;
constexpr uint64_t kBlock = 65536;

using Clock = std::chrono::steady_clock;

int64_t nanosecondsSince(Clock::time_point start, Clock::time_point end)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count();
}

void report(benchmark::State& state, std::vector<int64_t> samples)
{
    std::sort(samples.begin(), samples.end());
    state.counters["median_us"] = static_cast<double>(samples[samples.size() / 2]) / 1000.0;
    state.counters["p99_us"] = static_cast<double>(samples[samples.size() * 99 / 100]) / 1000.0;
}

// Reads the far end until it closes, cutting packets; notes the arrival of every packet on the channel.
class FarEnd {
public:
    FarEnd(int fd, int64_t channel)
        : m_thread([this, fd, channel] { run(fd, channel); })
    {
    }
    ~FarEnd() { m_thread.join(); }
    uint64_t arrivals() const { return m_arrivals.load(std::memory_order_acquire); }
    Clock::time_point lastArrival() const
    {
        return Clock::time_point(Clock::duration(m_last.load(std::memory_order_acquire)));
    }
    // Spins until the count of arrivals passes the given one; its arrival time.
    Clock::time_point waitPast(uint64_t count) const
    {
        while (arrivals() <= count)
            std::this_thread::yield();
        return lastArrival();
    }

private:
    void run(int fd, int64_t channel)
    {
        std::vector<uint8_t> buffer;
        std::vector<uint8_t> chunk(1 << 20);
        for (;;) {
            const ssize_t count = ::read(fd, chunk.data(), chunk.size());
            if (count <= 0)
                return;
            const auto now = Clock::now();
            if (channel < 0) {
                m_last.store(now.time_since_epoch().count(), std::memory_order_release);
                m_arrivals.fetch_add(static_cast<uint64_t>(count), std::memory_order_acq_rel);
                continue;
            }
            buffer.insert(buffer.end(), chunk.begin(), chunk.begin() + count);
            uint64_t offset = 0;
            ZVPPacket::Cut cut;
            while (ZVPPacket::cut(buffer.data() + offset, buffer.size() - offset, &cut) == 0) {
                if (cut.channel == channel) {
                    m_last.store(now.time_since_epoch().count(), std::memory_order_release);
                    m_arrivals.fetch_add(1, std::memory_order_acq_rel);
                }
                offset += cut.consumed;
            }
            buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(offset));
        }
    }

    std::atomic<uint64_t> m_arrivals { 0 };
    std::atomic<Clock::rep> m_last { 0 };
    std::thread m_thread;
};

// A mouse message as the client frames it, in a packet: the bytes of the raw reference.
std::vector<uint8_t> mousePacketBytes()
{
    ZVPInputMessageMouse mouse;
    mouse.m_time = 700000000.5;
    mouse.m_x = 100;
    mouse.m_y = 200;
    auto encoder = nMake<NBinaryEncoder>();
    (void)mouse.encodeWithEncoder(encoder.get());
    NWriteByteBuffer framed;
    (void)framed.writeVarint(static_cast<int64_t>(encoder->buffer()->length()));
    (void)framed.appendBytes(encoder->buffer()->bytes(), encoder->buffer()->length());
    NWriteByteBuffer packet;
    (void)ZVPPacket::append(&packet, 0, 1, 0, framed.bytes(), framed.length());
    return std::vector<uint8_t>(packet.bytes(), packet.bytes() + packet.length());
}

void BM_RawWriteRead(benchmark::State& state)
{
    const std::vector<uint8_t> bytes = mousePacketBytes();
    for (auto _ : state) {
        int fds[2];
        (void)::socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
        std::vector<int64_t> samples;
        {
            FarEnd far(fds[1], -1);
            for (int i = 0; i < kSamples; ++i) {
                const uint64_t before = far.arrivals();
                const auto start = Clock::now();
                (void)::write(fds[0], bytes.data(), bytes.size());
                samples.push_back(nanosecondsSince(start, far.waitPast(before + bytes.size() - 1)));
            }
            ::shutdown(fds[0], SHUT_WR);
        }
        ::close(fds[0]);
        ::close(fds[1]);
        report(state, samples);
    }
}
BENCHMARK(BM_RawWriteRead)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// range(0): 1 with a priority-1 channel writing 64 KiB blocks meanwhile.
void BM_SendMouse(benchmark::State& state)
{
    for (auto _ : state) {
        int fds[2];
        (void)::socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
        auto socket = nMake<NSocketPosix>(::dup(fds[0]), 0, false, nullptr);
        (void)socket->setBlocking(false);
        NSmartPtr<NOutputStream> output = NSocketOutputStream::create(socket.get());
        output->setTimeout(60);
        auto destination = nMake<ZVPTransportDest>();
        destination->setOutputStream(output.get(), false);
        destination->enableVarintFraming();
        destination->startMultichannel();
        auto source = nMake<ZVPTransportSrc>(destination.get());
        auto client = nMake<ZVPInputClientImpl>();
        (void)client->start(source.get(), destination.get());
        const int64_t channel = client->channelId();
        client->onOpenConfirm(destination.get(), channel, 0);
        // ServerCaps: flag 1 cleared, no lists.
        const uint8_t caps[] = { 0x08, 0x00, 0x02, 0x10, 0x00 };
        (void)client->onData(channel, caps, sizeof caps);
        std::vector<int64_t> samples;
        {
            FarEnd far(fds[1], channel);
            std::atomic<bool> loading { state.range(0) != 0 };
            std::thread bulk;
            if (loading.load()) {
                bulk = std::thread([&] {
                    NSmartPtr<ZVPMultichannelDest> stream = destination->writer()->outputStreamForChannel(channel + 1);
                    stream->setPriority(1);
                    std::vector<uint8_t> block(kBlock, 'b');
                    while (loading.load(std::memory_order_relaxed)) {
                        while (stream->bufferedBytes() >= 4 * kBlock && loading.load(std::memory_order_relaxed))
                            (void)stream->waitForSpace(4 * kBlock - 1, 10000);
                        (void)stream->write(block.data(), block.size());
                    }
                });
                // The bulk channel runs before the first sample.
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
            // The ClientCaps arrive first.
            (void)far.waitPast(0);
            for (int i = 0; i < kSamples; ++i) {
                const uint64_t before = far.arrivals();
                const auto start = Clock::now();
                (void)client->sendMouse(1, 0, 700000000.5, 100, 200, 0, 0);
                samples.push_back(nanosecondsSince(start, far.waitPast(before)));
            }
            loading.store(false);
            if (bulk.joinable())
                bulk.join();
            client->stop();
            (void)destination->writer()->waitUntilDrained(30);
            destination->cancel();
            source->cancel();
            socket = nullptr;
            output = nullptr;
            ::shutdown(fds[0], SHUT_WR);
        }
        ::close(fds[0]);
        ::close(fds[1]);
        report(state, samples);
    }
}
BENCHMARK(BM_SendMouse)->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
