// Dynamic channel messages of 64 KiB to 8 MiB: reassembled from the server's 1600-byte DATA_FIRST and DATA PDUs
// into one message for a listener, and written by writeData as 1600-byte PDUs into a host that counts them;
// beside memcpy of the same bytes, in the same run. Bytes per second; goal within 2x of memcpy.
#include <benchmark/benchmark.h>
#include <cstring>
#include <vector>

#include "rdp/channels/RDPDynVC.h"
#include "tests/rdp/RdpDvcTestListener.h"

namespace {

// The handler with a host that only counts what it is handed.
class CountingDynVC : public RDPDynVC {
    N_CLASS_NAME(CountingDynVC)
public:
    N_QUERY_INTERFACE(RDPDynVC)
    CountingDynVC()
        : RDPDynVC(nullptr, nullptr)
    {
    }
    size_t bytes = 0;

protected:
    int32_t send(NSmartPtr<wStream> stream) override
    {
        bytes += stream->position();
        return 0;
    }
    ~CountingDynVC() override = default;
};

std::vector<uint8_t> payload(size_t size)
{
    std::vector<uint8_t> data(size);
    for (size_t k = 0; k < size; ++k)
        data[k] = uint8_t(k * 131 + 7);
    return data;
}

// The server's PDUs of one message on channel 3, each in its own stream as the static channel hands them over.
std::vector<std::vector<uint8_t>> serverPdus(const std::vector<uint8_t>& data)
{
    std::vector<std::vector<uint8_t>> pdus;
    const uint32_t size = uint32_t(data.size());
    std::vector<uint8_t> first
        = { 0x28, 0x03, uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16), uint8_t(size >> 24) };
    size_t at = std::min(data.size(), size_t(1600 - first.size()));
    first.insert(first.end(), data.begin(), data.begin() + long(at));
    pdus.push_back(first);
    while (at < data.size()) {
        const size_t n = std::min(data.size() - at, size_t(1598));
        std::vector<uint8_t> pdu = { 0x30, 0x03 };
        pdu.insert(pdu.end(), data.begin() + long(at), data.begin() + long(at + n));
        pdus.push_back(std::move(pdu));
        at += n;
    }
    return pdus;
}

void BM_Reassembly(benchmark::State& state)
{
    const std::vector<uint8_t> data = payload(size_t(state.range(0)));
    const auto pdus = serverPdus(data);
    auto dvc = nMake<CountingDynVC>();
    auto listener = nMake<RdpDvcTestListener>("Bench", false);
    size_t delivered = 0;
    listener->onData = [&](uint32_t, const uint8_t*, uint32_t size) { delivered += size; };
    auto plugins = NMutableArray::array();
    plugins->addObject(listener.get());
    dvc->registerPlugins(plugins.get());
    dvc->start();
    static const uint8_t create[] = { 0x10, 0x03, 'B', 'e', 'n', 'c', 'h', 0 };
    dvc->processPDU(wStream::wStreamWithBuffer(const_cast<uint8_t*>(create), sizeof create, false));
    for (auto _ : state)
        for (const auto& pdu : pdus)
            dvc->processPDU(wStream::wStreamWithBuffer(const_cast<uint8_t*>(pdu.data()), pdu.size(), false));
    if (delivered != data.size() * state.iterations())
        state.SkipWithError("messages lost");
    dvc->terminate();
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

void BM_WriteData(benchmark::State& state)
{
    const std::vector<uint8_t> data = payload(size_t(state.range(0)));
    auto dvc = nMake<CountingDynVC>();
    for (auto _ : state)
        benchmark::DoNotOptimize(dvc->writeData(3, data.data(), uint32_t(data.size())));
    if (dvc->bytes < data.size() * state.iterations())
        state.SkipWithError("bytes lost");
    dvc->terminate();
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

void BM_Memcpy(benchmark::State& state)
{
    const std::vector<uint8_t> data = payload(size_t(state.range(0)));
    std::vector<uint8_t> copy(data.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), data.data(), data.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

} // namespace

BENCHMARK(BM_Reassembly)->Arg(64 << 10)->Arg(1 << 20)->Arg(8 << 20);
BENCHMARK(BM_WriteData)->Arg(64 << 10)->Arg(1 << 20)->Arg(8 << 20);
BENCHMARK(BM_Memcpy)->Arg(64 << 10)->Arg(1 << 20)->Arg(8 << 20);
