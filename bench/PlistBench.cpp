// Writing and parsing a binary property list of about 1 MiB and 8 MiB, side by side with libplist's
// C API (plist_from_bin, plist_to_bin) called in-process on the same bytes. Parse and write are timed
// apart, and two sizes show whether either side grows faster than the list.
#include <benchmark/benchmark.h>
#include <cstdint>
#include <map>
#include <plist/plist.h>
#include <string>

#include "CvShared/NArray.h"
#include "CvShared/NData.h"
#include "CvShared/NDate.h"
#include "CvShared/NDictionary.h"
#include "CvShared/NNumber.h"
#include "CvShared/NPropertyList.h"
#include "CvShared/NPropertyListWriter.h"
#include "CvShared/NString.h"

namespace {

// Server entries much like the stored ones: names, hosts, ports, flags, dates, a little data. 7500
// entries write about 1 MiB.
NSmartPtr<NObject> makeTree(int count)
{
    NSmartPtr<NMutableArray> entries = NMutableArray::array();
    for (int i = 0; i < count; ++i) {
        NSmartPtr<NMutableDictionary> entry = NMutableDictionary::dictionary();
        std::string index = std::to_string(i);
        entry->setObject(NString::stringWithStdString("Computer " + index), NSTR("name"));
        entry->setObject(NString::stringWithStdString("host-" + index + ".example.net"), NSTR("host"));
        entry->setObject(NNumber::numberWithInt(5900 + i % 10), NSTR("port"));
        entry->setObject(NNumber::numberWithBool(i % 2), NSTR("viewOnly"));
        entry->setObject(NNumber::numberWithDouble(i * 0.75), NSTR("scale"));
        entry->setObject(NDate::dateWithTimeIntervalSinceReferenceDate(600000000.0 + i), NSTR("lastConnected"));
        std::string guid = "GUID-" + std::to_string(int64_t(i) * 7919) + "-" + std::to_string(int64_t(i) * 104729);
        entry->setObject(NData::dataWithBytes(guid.data(), guid.size()), NSTR("identifier"));
        entry->setObject(NString::stringWithUTF8String("Bür\xC3\xB6 \xE2\x82\xAC"), NSTR("group"));
        entries->addObject(entry);
    }
    NSmartPtr<NMutableDictionary> root = NMutableDictionary::dictionary();
    root->setObject(entries, NSTR("servers"));
    return root;
}

struct Fixture {
    NSmartPtr<NObject> tree;
    NSmartPtr<NMutableData> bytes;
};

// range(0) is the number of entries; built once per size.
const Fixture& fixture(int count)
{
    static std::map<int, Fixture> fixtures;
    auto [found, added] = fixtures.try_emplace(count);
    if (added) {
        found->second.tree = makeTree(count);
        found->second.bytes = NPropertyListWriter::binaryData(found->second.tree);
    }
    return found->second;
}

void reportBytes(benchmark::State& state, const NData* bytes)
{
    state.SetBytesProcessed(int64_t(state.iterations() * bytes->length()));
    state.counters["listBytes"] = double(bytes->length());
}

void BM_ZvWrite(benchmark::State& state)
{
    const Fixture& f = fixture(int(state.range(0)));
    for (auto _ : state) {
        NSmartPtr<NMutableData> data = NPropertyListWriter::binaryData(f.tree);
        benchmark::DoNotOptimize(data.get());
    }
    reportBytes(state, f.bytes);
}

void BM_ZvParse(benchmark::State& state)
{
    const Fixture& f = fixture(int(state.range(0)));
    for (auto _ : state) {
        NSmartPtr<NObject> root = NPropertyList::parseBinary(f.bytes->bytes(), f.bytes->length());
        benchmark::DoNotOptimize(root.get());
    }
    reportBytes(state, f.bytes);
}

// libplist parsing the very bytes we wrote, and freeing its tree (ours frees its tree too).
void BM_LibplistParse(benchmark::State& state)
{
    const Fixture& f = fixture(int(state.range(0)));
    for (auto _ : state) {
        plist_t root = nullptr;
        plist_from_bin(reinterpret_cast<const char*>(f.bytes->bytes()), uint32_t(f.bytes->length()), &root);
        if (root == nullptr) {
            state.SkipWithError("libplist could not parse the list");
            break;
        }
        plist_free(root);
    }
    reportBytes(state, f.bytes);
}

// libplist writing the same tree, parsed once outside the timed loop.
void BM_LibplistWrite(benchmark::State& state)
{
    const Fixture& f = fixture(int(state.range(0)));
    plist_t root = nullptr;
    plist_from_bin(reinterpret_cast<const char*>(f.bytes->bytes()), uint32_t(f.bytes->length()), &root);
    if (root == nullptr) {
        state.SkipWithError("libplist could not parse the list");
        return;
    }
    for (auto _ : state) {
        char* out = nullptr;
        uint32_t length = 0;
        plist_to_bin(root, &out, &length);
        benchmark::DoNotOptimize(out);
        plist_to_bin_free(out);
    }
    plist_free(root);
    reportBytes(state, f.bytes);
}

} // namespace

// About 1 MiB and 8 MiB of list (references widen past 65536 objects).
BENCHMARK(BM_ZvWrite)->Arg(7500)->Arg(47000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibplistWrite)->Arg(7500)->Arg(47000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZvParse)->Arg(7500)->Arg(47000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibplistParse)->Arg(7500)->Arg(47000)->Unit(benchmark::kMillisecond);
