// The union of scanners over three reports of 2001 hosts: fed one host at a time, as address-range
// scanners report (every update rebuilds the merged list), against one merge of the final lists.
#include <benchmark/benchmark.h>

#include "serverlist/netscan/NNetScannerUnion.h"

namespace {

constexpr int kHosts = 2001;

class ReportingScanner final : public NNetScanner {
public:
    bool isAvailable() override { return true; }
    void start() override { }
    bool isScanning() override { return false; }
    void stop() override { }
    void restart() override { }
    void report(NArray* hosts) { onServersUpdated.invokeAll(this, hosts); }
};

// Three scanners' lists over the same 2001 addresses of 10.0.0.0/16, each with one service.
std::vector<NSmartPtr<NMutableArray>> finalLists()
{
    std::vector<NSmartPtr<NMutableArray>> lists;
    for (uint32_t scanner = 0; scanner < 3; ++scanner) {
        NSmartPtr<NMutableArray> hosts = NMutableArray::array();
        for (uint32_t i = 0; i < kHosts; ++i) {
            uint32_t host = (i * 7 + scanner * 13) % kHosts;
            uint8_t bytes[4] = { 10, 0, static_cast<uint8_t>(host >> 8), static_cast<uint8_t>(host) };
            uint32_t value = 0;
            __builtin_memcpy(&value, bytes, 4);
            auto record = nMake<NNetScannerServer>(NSocketAddress::addressWithIPv4(value).get());
            record->addService(NNetScannerService::create(scanner, 5900 + scanner, true, 3, 8));
            hosts->addObject(record);
        }
        lists.push_back(hosts);
    }
    return lists;
}

void BM_UnionIncremental(benchmark::State& state)
{
    std::vector<NSmartPtr<NMutableArray>> lists = finalLists();
    for (auto _ : state) {
        NSmartPtr<NMutableArray> scanners = NMutableArray::array();
        std::vector<NSmartPtr<ReportingScanner>> reporting;
        for (int i = 0; i < 3; ++i) {
            reporting.push_back(nMake<ReportingScanner>());
            scanners->addObject(reporting.back());
        }
        auto merged = nMake<NNetScannerUnion>(scanners.get());
        std::vector<NSmartPtr<NMutableArray>> growing(3);
        for (auto& list : growing)
            list = NMutableArray::array();
        for (int i = 0; i < kHosts; ++i) {
            for (int s = 0; s < 3; ++s) {
                growing[s]->addObject(lists[s]->rawObjectAtIndex(i));
                NSmartPtr<NArray> snapshot = NArray::arrayWithArray(growing[s]);
                reporting[s]->report(snapshot);
            }
        }
        benchmark::DoNotOptimize(merged->servers()->count());
    }
    state.counters["updates"] = 3 * kHosts;
}
BENCHMARK(BM_UnionIncremental)->Unit(benchmark::kMillisecond);

void BM_UnionFinalMerge(benchmark::State& state)
{
    std::vector<NSmartPtr<NMutableArray>> lists = finalLists();
    NSmartPtr<NMutableArray> results = NMutableArray::array();
    for (const auto& list : lists)
        results->addObject(list);
    for (auto _ : state)
        benchmark::DoNotOptimize(NNetScannerUnion::merge(results, { false, false, false })->count());
}
BENCHMARK(BM_UnionFinalMerge)->Unit(benchmark::kMillisecond);

} // namespace
