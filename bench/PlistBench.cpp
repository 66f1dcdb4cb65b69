// Writing and parsing a binary property list of about 1 MiB and 8 MiB, side by side with libplist's
// C API (plist_from_bin, plist_to_bin) called in-process on the same bytes. Parse and write are timed
// apart, and two sizes show whether either side grows faster than the list. A second shape, many
// small records of many small objects, is timed as zvtool plist convert --to binary meets it: parse,
// write of the parsed tree, and the two together.
#include <benchmark/benchmark.h>
#include <cstdint>
#include <cstdio>
#include <map>
#include <plist/plist.h>
#include <string>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NData.h"
#include "CvShared/core/NDate.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/text/NPropertyList.h"
#include "CvShared/text/NPropertyListWriter.h"
#include "CvShared/text/NString.h"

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

// The timed loops, over either shape's fixture.
void zvWrite(benchmark::State& state, const Fixture& f)
{
    for (auto _ : state) {
        NSmartPtr<NMutableData> data = NPropertyListWriter::binaryData(f.tree);
        benchmark::DoNotOptimize(data.get());
    }
    reportBytes(state, f.bytes);
}

void zvParse(benchmark::State& state, const Fixture& f)
{
    for (auto _ : state) {
        NSmartPtr<NObject> root = NPropertyList::parseBinary(f.bytes->bytes(), f.bytes->length());
        benchmark::DoNotOptimize(root.get());
    }
    reportBytes(state, f.bytes);
}

// libplist parsing the very bytes we wrote, and freeing its tree (ours frees its tree too).
void libplistParse(benchmark::State& state, const Fixture& f)
{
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
void libplistWrite(benchmark::State& state, const Fixture& f)
{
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

void BM_ZvWrite(benchmark::State& state)
{
    zvWrite(state, fixture(int(state.range(0))));
}

void BM_ZvParse(benchmark::State& state)
{
    zvParse(state, fixture(int(state.range(0))));
}

void BM_LibplistParse(benchmark::State& state)
{
    libplistParse(state, fixture(int(state.range(0))));
}

void BM_LibplistWrite(benchmark::State& state)
{
    libplistWrite(state, fixture(int(state.range(0))));
}

// Records of 50 keys (the same names in each), every value an array of an integer, a short string, a
// real and a short data, none equal to another: about 7 MiB for 2000 records and half a million
// objects, nearly all of them distinct leaves.
NSmartPtr<NObject> makeRecords(int count)
{
    NSmartPtr<NMutableArray> records = NMutableArray::array();
    uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    for (int i = 0; i < count; ++i) {
        NSmartPtr<NMutableDictionary> record = NMutableDictionary::dictionary();
        for (int k = 0; k < 50; ++k) {
            char text[16];
            std::snprintf(text, sizeof text, "s%06u", unsigned(next() % 1000000));
            const uint64_t bytes = next();
            NSmartPtr<NMutableArray> value = NMutableArray::array();
            value->addObject(NNumber::numberWithInt64(int64_t(next() % 0x80000000u)));
            value->addObject(NString::stringWithUTF8String(text));
            value->addObject(NNumber::numberWithDouble(double(next() % 1000000) / 997.0));
            value->addObject(NData::dataWithBytes(&bytes, sizeof bytes));
            record->setObject(value, NString::stringWithStdString("key" + std::to_string(k)));
        }
        records->addObject(record);
    }
    return records;
}

// The records' bytes, and the tree parsing them gives (keys shared, as in the file).
const Fixture& records(int count)
{
    static std::map<int, Fixture> fixtures;
    auto [found, added] = fixtures.try_emplace(count);
    if (added) {
        found->second.bytes = NPropertyListWriter::binaryData(makeRecords(count));
        found->second.tree = NPropertyList::parseBinary(found->second.bytes->bytes(), found->second.bytes->length());
    }
    return found->second;
}

void BM_ZvRecordsParse(benchmark::State& state)
{
    zvParse(state, records(int(state.range(0))));
}

void BM_ZvRecordsWrite(benchmark::State& state)
{
    zvWrite(state, records(int(state.range(0))));
}

// Parse, write back and free: what plist convert --to binary does between reading and printing.
void BM_ZvRecordsRoundTrip(benchmark::State& state)
{
    const Fixture& f = records(int(state.range(0)));
    for (auto _ : state) {
        NSmartPtr<NObject> root = NPropertyList::parseBinary(f.bytes->bytes(), f.bytes->length());
        NSmartPtr<NMutableData> data = NPropertyListWriter::binaryData(root);
        benchmark::DoNotOptimize(data.get());
    }
    reportBytes(state, f.bytes);
}

void BM_LibplistRecordsParse(benchmark::State& state)
{
    libplistParse(state, records(int(state.range(0))));
}

void BM_LibplistRecordsWrite(benchmark::State& state)
{
    libplistWrite(state, records(int(state.range(0))));
}

void BM_LibplistRecordsRoundTrip(benchmark::State& state)
{
    const Fixture& f = records(int(state.range(0)));
    for (auto _ : state) {
        plist_t root = nullptr;
        plist_from_bin(reinterpret_cast<const char*>(f.bytes->bytes()), uint32_t(f.bytes->length()), &root);
        if (root == nullptr) {
            state.SkipWithError("libplist could not parse the list");
            break;
        }
        char* out = nullptr;
        uint32_t length = 0;
        plist_to_bin(root, &out, &length);
        benchmark::DoNotOptimize(out);
        plist_to_bin_free(out);
        plist_free(root);
    }
    reportBytes(state, f.bytes);
}

} // namespace

// About 1 MiB and 8 MiB of list (references widen past 65536 objects).
BENCHMARK(BM_ZvWrite)->Arg(7500)->Arg(47000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibplistWrite)->Arg(7500)->Arg(47000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZvParse)->Arg(7500)->Arg(47000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibplistParse)->Arg(7500)->Arg(47000)->Unit(benchmark::kMillisecond);

// 2000 records of 50 keys: about 7 MiB. libplist's writer takes seconds per list here.
BENCHMARK(BM_ZvRecordsParse)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibplistRecordsParse)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZvRecordsWrite)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibplistRecordsWrite)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ZvRecordsRoundTrip)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibplistRecordsRoundTrip)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(1);
