// The transport's PDU reader against a plain read loop: 1 GiB of 16 KiB fast-path and TPKT PDUs from a loopback
// TCP connection, one writer thread each, the same bytes in the same run. Bytes per second are reported.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "CvShared/sockets/NSocket.h"
#include "CvShared/sockets/NSocketEndpoint.h"
#include "CvShared/sockets/NSocketStream.h"
#include "CvShared/text/NString.h"
#include "rdp/core/transport.h"
#include "rdp/portability/wStream.h"

namespace {

constexpr size_t kTotal = size_t(1) << 30;
constexpr size_t kPdu = 16384;

// 64 PDUs, fast-path and TPKT in turn, each 16 KiB in all.
std::vector<uint8_t> pattern()
{
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 64; ++i) {
        size_t start = bytes.size();
        if (i % 2 == 0) {
            bytes.insert(bytes.end(), { 0, uint8_t(0x80 | kPdu >> 8), uint8_t(kPdu & 0xFF) });
        } else {
            bytes.insert(bytes.end(), { 3, 0, uint8_t(kPdu >> 8), uint8_t(kPdu & 0xFF), 2, 0xF0, 0x80 });
        }
        bytes.resize(start + kPdu, uint8_t(i));
    }
    return bytes;
}

struct Pair {
    NSmartPtr<NSocket> client, server;
};

Pair connected()
{
    auto any = NSocketEndpoint::createWithString(NString::stringWithUTF8String("127.0.0.1"), 0);
    auto listener = NServerSocket::createBound(any.get(), true);
    listener->listen(1);
    Pair pair;
    pair.client = NSocket::createTCP(listener->localEndpoint()->address()->family());
    pair.client->connectWithTimeout(listener->localEndpoint(), 5);
    listener->acceptWithTimeout(&pair.server, 5);
    return pair;
}

std::thread writer(NSocket* socket, const std::vector<uint8_t>& bytes)
{
    return std::thread([socket, &bytes] {
        auto out = NSocketOutputStream::create(socket);
        out->setTimeout(60);
        for (size_t sent = 0; sent < kTotal; sent += bytes.size())
            out->write(bytes.data(), bytes.size());
    });
}

void BM_TransportReader(benchmark::State& state)
{
    const std::vector<uint8_t> bytes = pattern();
    for (auto _ : state) {
        Pair pair = connected();
        auto transport = transport_new(nullptr);
        auto in = NSocketInputStream::create(pair.client);
        auto out = NSocketOutputStream::create(pair.client);
        transport_attach(transport.get(), in.get(), out.get(), nullptr);
        std::thread feed = writer(pair.server.get(), bytes);
        auto s = nMake<wStream>(kPdu);
        size_t received = 0;
        while (received < kTotal) {
            int length = transport_read_pdu(transport.get(), s.get());
            if (length <= 0) {
                state.SkipWithError("read failed");
                break;
            }
            received += size_t(length);
        }
        feed.join();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kTotal));
}

void BM_PlainRead(benchmark::State& state)
{
    const std::vector<uint8_t> bytes = pattern();
    std::vector<uint8_t> buffer(65536);
    for (auto _ : state) {
        Pair pair = connected();
        std::thread feed = writer(pair.server.get(), bytes);
        const int fd = pair.client->descriptor();
        size_t received = 0;
        while (received < kTotal) {
            ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n < 0) {
                pollfd ready = { fd, POLLIN, 0 }; // the socket does not block
                ::poll(&ready, 1, 1000);
                continue;
            }
            if (n == 0)
                break;
            received += size_t(n);
        }
        feed.join();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kTotal));
}

} // namespace

BENCHMARK(BM_TransportReader)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond)->Iterations(3);
