// The keymap beside the bare structure it stands for: 100 keymap constructions (the tables are
// built once and shared), and the key sequences of 10 kB of mixed text against one
// std::unordered_map lookup per character.
#include <benchmark/benchmark.h>
#include <string>
#include <unordered_map>
#include <vector>

#include "CvShared/core/NNumber.h"
#include "session/ZVKeymap.h"

namespace {

// Whole pieces are appended in turn until at least 10,240 UTF-16 units are there, so the text ends
// a little over that size. One round of the six pieces is 72 units: 142 rounds give 10,224, the
// next piece makes 10,238 and the one after stops the loop at 10,253.
NSmartPtr<NString> mixedText()
{
    std::u16string units;
    const std::u16string pieces[] = { u"Hello, World! ", u"Gr\u00fc\u00dfe aus K\u00f6ln ", u"\u20ac 42 @home ",
        u"\u0436\u0443\u0440\u043d\u0430\u043b ", u"caf\u00e9 na\u00efve ", u"{[(x)]} \\ | ~ " };
    for (size_t i = 0; units.size() < 10 * 1024; ++i)
        units += pieces[i % std::size(pieces)];
    return NString::stringWithUTF16(units);
}

void BM_KeymapConstruction(benchmark::State& state)
{
    // Made before the loop so that building the shared tables is not timed, and held until the
    // end.
    NSmartPtr<ZVKeymap> warm = ZVKeymap::create();
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i) {
            NSmartPtr<ZVKeymap> keymap = ZVKeymap::create();
            benchmark::DoNotOptimize(keymap.get());
        }
    }
    // The rate is inverted, which gives elapsed time over keymaps made: 1,000 iterations in 0.1 s
    // are 100,000 keymaps, or 1 microsecond each.
    state.counters["per_keymap_ns"] = benchmark::Counter(
        double(state.iterations()) * 100, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_SequencesForText(benchmark::State& state)
{
    NSmartPtr<ZVKeymap> keymap = ZVKeymap::create();
    NSmartPtr<NString> text = mixedText();
    NSmartPtr<NString> layout = NString::stringWithUTF8String("de_DE");
    for (auto _ : state) {
        NSmartPtr<NArray> sequences = keymap->sequencesForText(text, layout, kZVKeymapPlatformMac);
        benchmark::DoNotOptimize(sequences.get());
    }
    // Items are UTF-16 units, counted as in the reference below, so the two items-per-second
    // figures compare directly.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(text->length()));
}

// The reference: one hash lookup per character into a map of key sequences, collected in order.
void BM_UnorderedMapPerCharacter(benchmark::State& state)
{
    NSmartPtr<ZVKeymap> keymap = ZVKeymap::create();
    NSmartPtr<NString> text = mixedText();
    std::unordered_map<uint32_t, NSmartPtr<NArray>> map;
    // Filled outside the timing. A unit that comes again overwrites its own entry, so the map
    // holds one entry per distinct unit and the timed look-ups all hit.
    for (char16_t unit : text->view()) {
        char16_t one[] = { unit };
        map[unit] = keymap->sequenceForName(
            NString::stringWithCharacters(one, 1), NString::stringWithUTF8String("de_DE"), kZVKeymapPlatformMac);
    }
    for (auto _ : state) {
        // Plain pointers suffice, as the map keeps the arrays alive.
        std::vector<NArray*> sequences;
        sequences.reserve(text->length());
        for (char16_t unit : text->view()) {
            auto found = map.find(unit);
            if (found != map.end())
                sequences.push_back(found->second.get());
        }
        benchmark::DoNotOptimize(sequences.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(text->length()));
}

} // namespace

BENCHMARK(BM_KeymapConstruction);
BENCHMARK(BM_SequencesForText);
BENCHMARK(BM_UnorderedMapPerCharacter);
