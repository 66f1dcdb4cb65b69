// The key mapper's look-up on "winOMRA" beside a linear scan of six plain structs holding the same rules, with every
// allocation made during the measured loops counted by a replaced global operator new.
#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <unistd.h>
#include <vector>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/platform/posix/NAppSettingsLocalXDG.h"
#include "CvShared/text/NString.h"
#include "app/preferences/ZVKeyMapper.h"
#include "app/preferences/ZVShortcutMapping.h"

namespace {

std::atomic<uint64_t> gAllocations { 0 };

} // namespace

// The counting operator new hands out malloc's blocks, which the matching deletes free; inlined into one function,
// GCC 12 takes that pairing for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size)
{
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* block = std::malloc(size != 0 ? size : 1))
        return block;
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept
{
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept
{
    std::free(block);
}

namespace {

struct PlainRule {
    uint16_t fromModifiers, fromXKeysym, toModifiers, toXKeysym;
    bool isEnabled;
};
constexpr PlainRule kPlainRules[] = { { 8, 0x61, 4, 0x61, true }, { 8, 0x63, 4, 0x63, true },
    { 8, 0x76, 4, 0x76, true }, { 8, 0x78, 4, 0x78, true }, { 8, 0x7a, 4, 0x7a, true }, { 9, 0x7a, 4, 0x79, true } };

// Hits on the first and last rules, a rule in the middle, a miss by modifiers and a plain key.
constexpr struct {
    uint16_t modifiers;
    uint32_t keysym;
} kQueries[]
    = { { 8, 0x61 }, { 9, 0x7a }, { 8, 0x76 }, { 10, 0x63 }, { 0, 0x65 }, { 8, 0x63 }, { 1, 0x41 }, { 8, 0x7a } };
constexpr int kQueryCount = int(std::size(kQueries));

NSmartPtr<ZVKeyMapper> mapperOnScratchStore()
{
    static NSmartPtr<ZVKeyMapper> mapper = [] {
        auto path = std::filesystem::temp_directory_path() / ("zv-keymapper-bench-" + std::to_string(::getpid()));
        std::filesystem::remove(path);
        NClassFactory::shared()->setSingleton(
            kNClassFactoryById, NAppSettings::kClassName, nMake<NAppSettingsLocalXDG>(path.string()));
        auto made = nMake<ZVKeyMapper>();
        std::filesystem::remove(path);
        return made;
    }();
    return mapper;
}

void BM_FindMapping(benchmark::State& state)
{
    auto mapper = mapperOnScratchStore();
    NString* profile = NSTR("winOMRA");
    uint64_t before = gAllocations.load();
    for (auto _ : state) {
        for (const auto& query : kQueries) {
            auto rule = mapper->findMapping(profile, query.modifiers, query.keysym);
            benchmark::DoNotOptimize(rule.get());
        }
    }
    state.counters["allocations_per_call"]
        = double(gAllocations.load() - before) / double(state.iterations() * kQueryCount);
    state.counters["per_call_ns"] = benchmark::Counter(
        double(state.iterations()) * kQueryCount, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_PlainLinearScan(benchmark::State& state)
{
    // Built at run time and hidden from the optimiser, so that the scan is not folded into constants.
    std::vector<PlainRule> rules(std::begin(kPlainRules), std::end(kPlainRules));
    benchmark::DoNotOptimize(rules.data());
    benchmark::ClobberMemory();
    uint64_t before = gAllocations.load();
    for (auto _ : state) {
        benchmark::ClobberMemory();
        for (const auto& query : kQueries) {
            const PlainRule* found = nullptr;
            for (const auto& rule : rules) {
                if (rule.isEnabled && rule.fromModifiers == query.modifiers && rule.fromXKeysym == query.keysym) {
                    found = &rule;
                    break;
                }
            }
            benchmark::DoNotOptimize(found);
        }
    }
    state.counters["allocations_per_call"]
        = double(gAllocations.load() - before) / double(state.iterations() * kQueryCount);
    state.counters["per_call_ns"] = benchmark::Counter(
        double(state.iterations()) * kQueryCount, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The same scan handing back the found rule retained, as findMapping must: the floor of any look-up that returns
// a retained object, whatever its search.
void BM_PlainLinearScanRetained(benchmark::State& state)
{
    struct HeldRule {
        PlainRule plain;
        NSmartPtr<ZVShortcutMapping> object;
    };
    std::vector<HeldRule> rules;
    for (const auto& rule : kPlainRules)
        rules.push_back({ rule,
            nMake<ZVShortcutMapping>(rule.fromModifiers, rule.fromXKeysym, rule.toModifiers, rule.toXKeysym,
                rule.isEnabled) });
    benchmark::DoNotOptimize(rules.data());
    benchmark::ClobberMemory();
    uint64_t before = gAllocations.load();
    for (auto _ : state) {
        benchmark::ClobberMemory();
        for (const auto& query : kQueries) {
            NSmartPtr<ZVShortcutMapping> found;
            for (const auto& rule : rules) {
                if (rule.plain.isEnabled && rule.plain.fromModifiers == query.modifiers
                    && rule.plain.fromXKeysym == query.keysym) {
                    found = rule.object;
                    break;
                }
            }
            benchmark::DoNotOptimize(found.get());
        }
    }
    state.counters["allocations_per_call"]
        = double(gAllocations.load() - before) / double(state.iterations() * kQueryCount);
    state.counters["per_call_ns"] = benchmark::Counter(
        double(state.iterations()) * kQueryCount, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_FindMapping);
BENCHMARK(BM_PlainLinearScan);
BENCHMARK(BM_PlainLinearScanRetained);

} // namespace
