// The own protocol's packet layer and login, each beside its reference in the same run:
// - 1 GiB from four channel streams through the multichannel writer over a socketpair (into the
//   platform socket stream, and into a plain write(2) output), against raw write(2) of 64 KiB blocks
//   over another (goal: at least 0.8 of the raw rate);
// - the transport source parsing 64 KiB data packets fed in 8 KiB reads, against memcpy of the same
//   bytes, and 10-byte control messages per second (linear: handled bytes go by offset);
// - the channel module reassembling 10-byte and 64 KiB messages fed in 1-byte to 8 KiB pieces, against
//   memcpy of the same bytes (goal: within 3x);
// - the Diffie-Hellman answer at L = 128, 256 and 1024 bytes.
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <cstring>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "CvShared/io/NStream.h"
#include "CvShared/sockets/NSocketStream.h"
#include "CvShared/sockets/posix/NSocketPosix.h"
#include "zvp/wire/ZVPClientAuth.h"
#include "zvp/wire/ZVPClientModule.h"
#include "zvp/wire/ZVPMessage.h"
#include "zvp/wire/ZVPPacket.h"
#include "zvp/wire/ZVPTransportDest.h"
#include "zvp/wire/ZVPTransportSrc.h"
#include "zvp/wire/ZVPWire.h"

namespace {

constexpr uint64_t kTotal = uint64_t(1) << 30;
constexpr uint64_t kBlock = 65536;

// write(2) until every byte left.
bool writeAll(int fd, const uint8_t* bytes, uint64_t length)
{
    while (length > 0) {
        const ssize_t written = ::write(fd, bytes, length);
        if (written <= 0)
            return false;
        bytes += written;
        length -= static_cast<uint64_t>(written);
    }
    return true;
}

class FdOutput final : public NOutputStream {
    N_CLASS_NAME(FdOutput)
public:
    N_QUERY_INTERFACE(NOutputStream)
    explicit FdOutput(int fd)
        : m_fd(fd)
    {
    }
    int32_t write(const void* bytes, uint64_t length) override
    {
        return writeAll(m_fd, static_cast<const uint8_t*>(bytes), length) ? 0 : kNResultFail;
    }

private:
    int m_fd;
};

// Reads the other end of a socketpair until it closes; the byte count.
std::thread drain(int fd, std::atomic<uint64_t>* received)
{
    return std::thread([fd, received] {
        std::vector<uint8_t> buffer(1 << 20);
        for (;;) {
            const ssize_t count = ::read(fd, buffer.data(), buffer.size());
            if (count <= 0)
                return;
            received->fetch_add(static_cast<uint64_t>(count), std::memory_order_relaxed);
        }
    });
}

void BM_RawWrite64K(benchmark::State& state)
{
    for (auto _ : state) {
        int fds[2];
        (void)::socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
        std::atomic<uint64_t> received { 0 };
        std::thread reader = drain(fds[1], &received);
        std::vector<uint8_t> block(kBlock, 'r');
        for (uint64_t sent = 0; sent < kTotal; sent += kBlock)
            (void)writeAll(fds[0], block.data(), block.size());
        ::close(fds[0]);
        reader.join();
        ::close(fds[1]);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}
BENCHMARK(BM_RawWrite64K)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// range(0): 1 for the platform socket stream a session writes into (it takes the gathered packets
// as pieces: sendmsg), 0 for a plain write(2) output (single writes).
void BM_WriterFourChannels(benchmark::State& state)
{
    for (auto _ : state) {
        int fds[2];
        (void)::socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
        std::atomic<uint64_t> received { 0 };
        std::thread reader = drain(fds[1], &received);
        NSmartPtr<NOutputStream> output;
        NSmartPtr<NSocketPosix> socket;
        if (state.range(0) != 0) {
            // Our sockets are non-blocking and wait for room in poll, as in a session.
            socket = nMake<NSocketPosix>(::dup(fds[0]), 0, false, nullptr);
            (void)socket->setBlocking(false);
            output = NSocketOutputStream::create(socket.get());
            output->setTimeout(60);
        } else {
            output = nMake<FdOutput>(fds[0]);
        }
        auto writer = nMake<ZVPMultichannelWriter>(output.get());
        writer->start();
        std::vector<std::thread> producers;
        for (int channel = 1; channel <= 4; ++channel) {
            producers.emplace_back([&writer, channel] {
                auto stream = writer->outputStreamForChannel(channel);
                std::vector<uint8_t> block(kBlock, static_cast<uint8_t>(channel));
                for (uint64_t sent = 0; sent < kTotal / 4; sent += kBlock) {
                    // Producers throttle themselves as the file channel does.
                    while (stream->bufferedBytes() >= 4 * kBlock)
                        (void)stream->waitForSpace(4 * kBlock - 1, 10000);
                    (void)stream->write(block.data(), block.size());
                }
            });
        }
        for (auto& producer : producers)
            producer.join();
        (void)writer->waitUntilDrained(600);
        writer->cancel();
        if (socket)
            socket->close();
        ::close(fds[0]);
        reader.join();
        ::close(fds[1]);
        state.counters["wire_overhead"] = double(received.load()) / double(kTotal) - 1.0;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}
BENCHMARK(BM_WriterFourChannels)->Arg(1)->Arg(0)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// An input stream over a block of memory that hands out at most `piece` bytes per read.
class PieceInput final : public NInputStream {
    N_CLASS_NAME(PieceInput)
public:
    N_QUERY_INTERFACE(NInputStream)
    PieceInput(const std::vector<uint8_t>& bytes, uint64_t piece)
        : m_bytes(bytes)
        , m_piece(piece)
    {
    }
    int32_t waitForData(double) override { return m_offset < m_bytes.size() ? 0 : kNResultEOF; }
    int32_t read(void* buffer, uint64_t length, uint64_t* outCount) override
    {
        const uint64_t count = std::min({ length, m_piece, uint64_t(m_bytes.size() - m_offset) });
        *outCount = count;
        if (count == 0)
            return kNResultEOF;
        std::memcpy(buffer, m_bytes.data() + m_offset, count);
        m_offset += count;
        return 0;
    }

private:
    const std::vector<uint8_t>& m_bytes;
    uint64_t m_piece;
    uint64_t m_offset = 0;
};

class CountingHandler final : public NObject, public MZVPTransportCallback {
    N_CLASS_NAME(CountingHandler)
public:
    N_QUERY_INTERFACE(NObject, MZVPTransportCallback)
    uint64_t bytes = 0;
    uint64_t messages = 0;
    int32_t onData(int64_t, const uint8_t*, uint64_t length) override
    {
        bytes += length;
        return 0;
    }
    void onControl(uint32_t, const uint8_t*, uint64_t) { ++messages; }
};

std::vector<uint8_t> dataPackets(uint64_t total)
{
    std::vector<uint8_t> payload(kBlock, 'd');
    NWriteByteBuffer out;
    for (uint64_t done = 0; done < total; done += kBlock)
        (void)ZVPPacket::append(&out, ZVPPacket::kData, 1, 0, payload.data(), payload.size());
    return std::vector<uint8_t>(out.bytes(), out.bytes() + out.length());
}

void BM_SourceDataPackets(benchmark::State& state)
{
    const uint64_t total = uint64_t(state.range(0)) << 20;
    const std::vector<uint8_t> stream = dataPackets(total);
    for (auto _ : state) {
        auto handler = nMake<CountingHandler>();
        auto source = nMake<ZVPTransportSrc>(nullptr);
        source->setInputStream(nMake<PieceInput>(stream, 8192).get());
        source->startMultichannel();
        source->addChannelHandler(1, handler.get(), nullptr);
        while (source->readOnce(0) == 0) { }
        benchmark::DoNotOptimize(handler->bytes);
        source->cancel();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_SourceDataPackets)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);

void BM_MemcpyIn8KPieces(benchmark::State& state)
{
    const uint64_t total = uint64_t(state.range(0)) << 20;
    const std::vector<uint8_t> stream = dataPackets(total);
    std::vector<uint8_t> target(8192);
    for (auto _ : state) {
        for (uint64_t offset = 0; offset < stream.size(); offset += 8192) {
            std::memcpy(target.data(), stream.data() + offset, std::min<uint64_t>(8192, stream.size() - offset));
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_MemcpyIn8KPieces)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);

void BM_SourceControlMessages(benchmark::State& state)
{
    // 10-byte legacy messages (4-byte header, 6-byte body), a channel-0 packet of 6400 at a time.
    const uint64_t count = uint64_t(state.range(0));
    NWriteByteBuffer messages;
    for (uint64_t i = 0; i < 6400; ++i)
        (void)ZVPWire::frameControlBody(60, "123456", 6, ZVPFraming::kLegacy, &messages);
    NWriteByteBuffer out;
    for (uint64_t done = 0; done < count; done += 6400)
        (void)ZVPPacket::append(&out, ZVPPacket::kData, 0, 0, messages.bytes(), messages.length());
    const std::vector<uint8_t> stream(out.bytes(), out.bytes() + out.length());
    for (auto _ : state) {
        auto handler = nMake<CountingHandler>();
        auto source = nMake<ZVPTransportSrc>(nullptr);
        source->setInputStream(nMake<PieceInput>(stream, 8192).get());
        source->startMultichannel();
        source->withEvents(
            [&](ZVPTransportSrc::Events& events) { events.control.add(handler.get(), &CountingHandler::onControl); });
        while (source->readOnce(0) == 0) { }
        benchmark::DoNotOptimize(handler->messages);
        source->cancel();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
}
BENCHMARK(BM_SourceControlMessages)->Arg(64000)->Arg(256000)->Unit(benchmark::kMillisecond);

class SinkModule final : public ZVPClientModule {
    N_CLASS_NAME(SinkModule)
public:
    N_QUERY_INTERFACE(ZVPClientModule)
    uint64_t bytes = 0;
    void onOpenConfirm(ZVPTransportDest*, int64_t, int64_t) override { }
    void onChannelOwnerEvent() override { }
    int32_t onMessage(const uint8_t*, uint64_t length) override
    {
        bytes += length;
        return 0;
    }
};

std::vector<uint8_t> channelMessages(uint64_t messageSize, uint64_t total)
{
    std::vector<uint8_t> message(messageSize, 'm');
    NWriteByteBuffer out;
    for (uint64_t done = 0; done < total; done += messageSize) {
        (void)out.writeVarint(static_cast<int64_t>(messageSize));
        (void)out.appendBytes(message.data(), message.size());
    }
    return std::vector<uint8_t>(out.bytes(), out.bytes() + out.length());
}

// range(0): message size, range(1): piece size.
void BM_ModuleReassembly(benchmark::State& state)
{
    const std::vector<uint8_t> stream = channelMessages(uint64_t(state.range(0)), uint64_t(8) << 20);
    const uint64_t piece = uint64_t(state.range(1));
    for (auto _ : state) {
        auto module = nMake<SinkModule>();
        for (uint64_t offset = 0; offset < stream.size(); offset += piece)
            (void)module->onData(1, stream.data() + offset, std::min<uint64_t>(piece, stream.size() - offset));
        benchmark::DoNotOptimize(module->bytes);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_ModuleReassembly)->ArgsProduct({ { 10, 65536 }, { 1, 64, 8192 } })->Unit(benchmark::kMillisecond);

void BM_MemcpyInPieces(benchmark::State& state)
{
    const std::vector<uint8_t> stream = channelMessages(uint64_t(state.range(0)), uint64_t(8) << 20);
    const uint64_t piece = uint64_t(state.range(1));
    std::vector<uint8_t> target(stream.size());
    for (auto _ : state) {
        for (uint64_t offset = 0; offset < stream.size(); offset += piece) {
            std::memcpy(
                target.data() + offset, stream.data() + offset, std::min<uint64_t>(piece, stream.size() - offset));
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_MemcpyInPieces)->ArgsProduct({ { 10, 65536 }, { 1, 64, 8192 } })->Unit(benchmark::kMillisecond);

void BM_DHAnswer(benchmark::State& state)
{
    const size_t length = size_t(state.range(0));
    std::vector<uint8_t> prime(length);
    for (size_t i = 0; i < length; ++i)
        prime[i] = static_cast<uint8_t>(i * 37 + 11);
    prime[0] |= 0x80;
    prime[length - 1] |= 1;
    std::vector<uint8_t> serverPublic(length, 0);
    serverPublic[length - 1] = 5;
    ZVPMessageDHParams parameters;
    parameters.m_generator = 2;
    parameters.m_prime = NData::dataWithBytes(prime.data(), prime.size());
    parameters.m_serverPublic = NData::dataWithBytes(serverPublic.data(), serverPublic.size());
    auto credentials = nMake<ZVPClientAuthCredentials>();
    credentials->m_authType = 6;
    credentials->setCredentials(NString::stringWithUTF8String("user"), NString::stringWithUTF8String("password"));
    for (auto _ : state) {
        auto authenticator = nMake<ZVPClientAuthDH2>();
        NSmartPtr<NData> answer;
        (void)authenticator->answer(parameters, credentials.get(), &answer);
        benchmark::DoNotOptimize(answer.get());
    }
}
BENCHMARK(BM_DHAnswer)->Arg(128)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);

} // namespace
