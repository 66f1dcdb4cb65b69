// The receiving path of NUDP (parse, decrypt, queue, read) for 1366-byte data packets, in order and
// with 5 % reordering, against raw AES-128-CBC through EVP over the same bytes; and the cost of one
// arrival while the queue already holds many packets behind a gap, which must not grow with them.
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <openssl/evp.h>
#include <random>
#include <string>
#include <vector>

#include "CvShared/core/NData.h"
#include "CvShared/io/NAESCryptor.h"
#include "net/NUDPPacket.h"
#include "net/NUDPRecvQueue.h"

namespace {

constexpr uint32_t kSegment = 1366;
constexpr size_t kBatch = 1024;
const uint8_t kKey[16] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 };

// Encrypted datagrams of full segments; sequence and transmission are patched in per arrival.
std::vector<std::string> datagrams()
{
    auto cryptor = NAESCryptorCBC::create(kKey, 128, kNUDPPayloadIV);
    std::mt19937 engine(1);
    std::vector<std::string> out;
    for (size_t i = 0; i < 64; ++i) {
        NUDPPacket record;
        record.type = kNUDPData;
        record.payloadLength = kSegment;
        for (uint32_t at = 0; at < kSegment; ++at)
            record.payload[at] = uint8_t(engine());
        uint8_t buffer[kNUDPMaxDatagram];
        size_t length = 0;
        (void)NUDPPacket::packetizeEncrypted(record, buffer, &length, cryptor);
        out.emplace_back(reinterpret_cast<char*>(buffer), length);
    }
    return out;
}

// Arrival order of one batch: every 40th packet changes places with its successor (5 %).
std::vector<uint16_t> arrivalOrder(bool reordered)
{
    std::vector<uint16_t> order(kBatch);
    for (size_t i = 0; i < kBatch; ++i)
        order[i] = uint16_t(i);
    if (reordered) {
        for (size_t i = 0; i + 1 < kBatch; i += 40)
            std::swap(order[i], order[i + 1]);
    }
    return order;
}

// The reference: each datagram's payload through EVP AES-128-CBC from the fixed IV.
class RawAES {
public:
    RawAES()
        : m_context(EVP_CIPHER_CTX_new())
    {
        EVP_DecryptInit_ex(m_context, EVP_aes_128_cbc(), nullptr, kKey, kNUDPPayloadIV);
        EVP_CIPHER_CTX_set_padding(m_context, 0);
    }
    ~RawAES() { EVP_CIPHER_CTX_free(m_context); }
    RawAES(const RawAES&) = delete;
    RawAES& operator=(const RawAES&) = delete;

    void decrypt(const std::vector<std::string>& wire, size_t packets)
    {
        for (size_t i = 0; i < packets; ++i) {
            const std::string& datagram = wire[i % wire.size()];
            int produced = 0;
            EVP_DecryptInit_ex(m_context, nullptr, nullptr, nullptr, kNUDPPayloadIV);
            EVP_DecryptUpdate(m_context, m_out, &produced,
                reinterpret_cast<const unsigned char*>(datagram.data() + kNUDPDataHeader),
                int(datagram.size() - kNUDPDataHeader));
            benchmark::DoNotOptimize(m_out);
        }
    }

private:
    EVP_CIPHER_CTX* m_context;
    unsigned char m_out[2048];
};

// Seconds per packet of the reference, best of five rounds.
double rawAESSecondsPerPacket(const std::vector<std::string>& wire)
{
    RawAES raw;
    double best = 1e9;
    for (int round = 0; round < 5; ++round) {
        auto start = std::chrono::steady_clock::now();
        raw.decrypt(wire, kBatch * 4);
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best / double(kBatch * 4);
}

void receiveBatches(benchmark::State& state, bool reordered)
{
    std::vector<std::string> wire = datagrams();
    std::vector<uint16_t> order = arrivalOrder(reordered);
    auto queue = nMake<NUDPRecvQueue>(1372, kNUDPDefaultWindow);
    (void)queue->setKey(NData::dataWithBytes(kKey, sizeof kKey));
    std::string buffer(65536, '\0');
    uint16_t base = 1;
    uint16_t transmission = 0;
    NUDPPacket ack;
    double seconds = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        for (uint16_t index : order) {
            std::string& datagram = wire[index % wire.size()];
            auto* bytes = reinterpret_cast<uint8_t*>(datagram.data());
            NUDPWire::put16(bytes + 1, uint16_t(base + index));
            NUDPWire::put16(bytes + 3, ++transmission);
            NUDPPacket record;
            if (NUDPPacket::depacketize(&record, bytes, datagram.size(), 1500) != 0) {
                state.SkipWithError("depacketize failed");
                return;
            }
            bool readable = false, empty = false;
            queue->receivePacket(record, &readable, &ack, &empty);
            if (readable) {
                uint64_t count = 0;
                bool ackReady = false;
                queue->read(nullptr, buffer.data(), buffer.size(), &count, &ackReady, &ack);
                benchmark::DoNotOptimize(buffer.data());
            }
        }
        base = uint16_t(base + kBatch);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    if (queue->freeSpace() != kNUDPDefaultWindow)
        state.SkipWithError("bytes left unread");
    double packets = double(state.iterations()) * kBatch;
    state.SetItemsProcessed(int64_t(packets));
    state.SetBytesProcessed(int64_t(packets * kSegment));
    // How many times the raw cipher's time one packet takes through the whole path.
    state.counters["vs_raw_aes"] = seconds / packets / rawAESSecondsPerPacket(wire);
}

void BM_NUDPReceiveInOrder(benchmark::State& state)
{
    receiveBatches(state, false);
}
BENCHMARK(BM_NUDPReceiveInOrder);

void BM_NUDPReceiveReordered5Percent(benchmark::State& state)
{
    receiveBatches(state, true);
}
BENCHMARK(BM_NUDPReceiveReordered5Percent);

void BM_RawAES128CBCPerPacket(benchmark::State& state)
{
    std::vector<std::string> wire = datagrams();
    RawAES raw;
    for (auto _ : state)
        raw.decrypt(wire, kBatch);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kBatch));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBatch) * kSegment);
}
BENCHMARK(BM_RawAES128CBCPerPacket);

// Arrivals behind a missing packet: each one joins the waiting run, is acked and makes nothing
// readable; a shift past the run then empties the queue for the next round. The time per arrival
// must stay flat from 16 to 2000 waiting packets.
void BM_NUDPArrivalsBehindAGap(benchmark::State& state)
{
    const auto waiting = uint16_t(state.range(0));
    auto queue = nMake<NUDPRecvQueue>(1372, kNUDPDefaultWindow);
    NUDPPacket record;
    record.type = kNUDPData;
    record.payloadLength = 100;
    NUDPPacket shift;
    shift.type = kNUDPShiftSequence;
    NUDPPacket ack;
    bool readable = false, empty = false;
    uint16_t missing = 1;
    for (auto _ : state) {
        for (uint16_t i = 1; i <= waiting; ++i) {
            record.seq = uint16_t(missing + i);
            queue->receivePacket(record, &readable, &ack, &empty);
        }
        benchmark::DoNotOptimize(ack.payloadLength);
        shift.skipTo = uint16_t(missing + waiting);
        queue->shiftSequence(shift, &readable, &ack);
        missing = uint16_t(missing + waiting + 1);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * waiting);
}
BENCHMARK(BM_NUDPArrivalsBehindAGap)->Arg(16)->Arg(256)->Arg(2000);

} // namespace
