// Writing and parsing a property-list tree of about 1 MiB, side by side with libplist's plistutil
// converting the same file (binary in, binary out) in the same run. plistutil is a separate process,
// so its start-up is measured on its own (an empty dictionary) and can be taken off.
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// Server entries much like the stored ones: names, hosts, ports, flags, dates, a little data.
NSmartPtr<NObject> makeTree()
{
    NSmartPtr<NMutableArray> entries = NMutableArray::array();
    for (int i = 0; i < 7500; ++i) {
        NSmartPtr<NMutableDictionary> entry = NMutableDictionary::dictionary();
        std::string index = std::to_string(i);
        entry->setObject(NString::stringWithStdString("Computer " + index), NSTR("name"));
        entry->setObject(NString::stringWithStdString("host-" + index + ".example.net"), NSTR("host"));
        entry->setObject(NNumber::numberWithInt(5900 + i % 10), NSTR("port"));
        entry->setObject(NNumber::numberWithBool(i % 2), NSTR("viewOnly"));
        entry->setObject(NNumber::numberWithDouble(i * 0.75), NSTR("scale"));
        entry->setObject(NDate::dateWithTimeIntervalSinceReferenceDate(600000000.0 + i), NSTR("lastConnected"));
        std::string guid = "GUID-" + std::to_string(i * 7919) + "-" + std::to_string(i * 104729);
        entry->setObject(NData::dataWithBytes(guid.data(), guid.size()), NSTR("identifier"));
        entry->setObject(NString::stringWithUTF8String("Bür\xC3\xB6 \xE2\x82\xAC"), NSTR("group"));
        entries->addObject(entry);
    }
    NSmartPtr<NMutableDictionary> root = NMutableDictionary::dictionary();
    root->setObject(entries, NSTR("servers"));
    return root;
}

NSmartPtr<NObject>& tree()
{
    static NSmartPtr<NObject> instance = makeTree();
    return instance;
}

NSmartPtr<NMutableData>& treeBytes()
{
    static NSmartPtr<NMutableData> bytes = NPropertyListWriter::binaryData(tree());
    return bytes;
}

std::string writeScratchFile(const std::string& name, const NData* data)
{
    std::string path = (std::filesystem::temp_directory_path() / name).string();
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data->bytes()), std::streamsize(data->length()));
    return path;
}

void BM_WriteTree(benchmark::State& state)
{
    for (auto _ : state) {
        NSmartPtr<NMutableData> data = NPropertyListWriter::binaryData(tree());
        benchmark::DoNotOptimize(data.get());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * treeBytes()->length()));
    state.counters["listBytes"] = double(treeBytes()->length());
}

void BM_ParseTree(benchmark::State& state)
{
    const NData* data = treeBytes();
    for (auto _ : state) {
        NSmartPtr<NObject> root = NPropertyList::parseBinary(data->bytes(), data->length());
        benchmark::DoNotOptimize(root.get());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * data->length()));
}

// What plistutil does for a binary-to-binary conversion: parse, then write.
void BM_ParseAndWriteTree(benchmark::State& state)
{
    const NData* data = treeBytes();
    for (auto _ : state) {
        NSmartPtr<NObject> root = NPropertyList::parseBinary(data->bytes(), data->length());
        NSmartPtr<NMutableData> written = NPropertyListWriter::binaryData(root);
        benchmark::DoNotOptimize(written.get());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * data->length()));
}

void runPlistutil(benchmark::State& state, const std::string& input)
{
    std::string output = input + ".out";
    std::string command = "plistutil -f bin -i " + input + " -o " + output;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        int status = std::system(command.c_str());
        auto elapsed = std::chrono::steady_clock::now() - start;
        if (status != 0) {
            state.SkipWithError("plistutil failed (is libplist-utils installed?)");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    }
    std::filesystem::remove(output);
}

void BM_PlistutilConvertTree(benchmark::State& state)
{
    std::string input = writeScratchFile("zv-plist-bench-tree.plist", treeBytes());
    runPlistutil(state, input);
    state.SetBytesProcessed(int64_t(state.iterations() * treeBytes()->length()));
    std::filesystem::remove(input);
}

void BM_PlistutilStartup(benchmark::State& state)
{
    NSmartPtr<NMutableData> empty = NPropertyListWriter::binaryData(NMutableDictionary::dictionary());
    std::string input = writeScratchFile("zv-plist-bench-empty.plist", empty);
    runPlistutil(state, input);
    std::filesystem::remove(input);
}

} // namespace

BENCHMARK(BM_WriteTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseAndWriteTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlistutilConvertTree)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlistutilStartup)->UseManualTime()->Unit(benchmark::kMillisecond);
