// The server list with 10,000 stored computers in 20 groups: start (storage, groups, computers and
// one list view over them) against reading and parsing the same files as bare binary property
// lists; and a search keystroke and each sort key over the list view.
#include <benchmark/benchmark.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/io/NFileManager.h"
#include "CvShared/text/NPropertyList.h"
#include "keychain/NKeychainMemory.h"
#include "serverlist/list/ZVNetScannerStored.h"
#include "serverlist/list/ZVServerList.h"
#include "serverlist/list/ZVServerListView.h"
#include "settings/RFBServerSettings.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t kComputers = 10000;
constexpr int kGroups = 20;

void writeFile(const fs::path& path, const NData* data)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data->bytes()), static_cast<std::streamsize>(data->length()));
}

ZVServerStorageNames storageNames()
{
    ZVServerStorageNames names;
    names.items = NSTR("servers");
    names.thumbnails = NSTR("screenshots");
    names.legacyKeys = NSTR("sshKeys");
    names.device = NSTR("deviceSettings");
    return names;
}

struct Root {
    fs::path path;
    ~Root()
    {
        std::error_code ignored;
        fs::remove_all(path.parent_path(), ignored);
    }
};

// The computers (VNC, RDP and own protocol, IPv4 and host-name addresses, each in one group) and
// the group file, made once and removed at exit.
const std::string& root()
{
    static Root made;
    static std::string text;
    if (!text.empty())
        return text;
    NClassFactory::shared()->setSingleton(kNClassFactoryById, NKeychain::kClassName, nMake<NKeychainMemory>());
    char pattern[] = "/tmp/zv-serverlist-bench-XXXXXX";
    made.path = fs::path(::mkdtemp(pattern)) / "root";
    fs::create_directories(made.path / "servers");
    fs::create_directories(made.path / "deviceSettings");
    NString* const types[] = { NSTR("connectionTypeVNC"), NSTR("connectionTypeRDP"), NSTR("connectionTypeZVP") };
    for (int64_t i = 0; i < kComputers; ++i) {
        const std::string address = i % 2 == 0
            ? "10." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256) + ".1"
            : "host-" + std::to_string(i) + ".example";
        NSmartPtr<RFBServerSettings> settings = RFBServerSettings::createForConnectionType(types[i % 3],
            NString::stringWithStdString("Computer " + std::to_string(i * 7919 % kComputers)),
            NString::stringWithStdString(address), nullptr);
        settings->generateServerUid();
        settings->setCategories(
            NArray::arrayWithObject(NString::stringWithStdString("group-" + std::to_string(i % kGroups))));
        settings->setNotes(NSTR("notes of a computer"));
        const std::string name = settings->serverUid()->stdString() + ".zvserver";
        writeFile(made.path / "servers" / name, settings->sharedValuesData());
        writeFile(made.path / "deviceSettings" / name, settings->localValuesData());
    }
    auto storage = nMake<ZVServerStorage>();
    storage->initWithFolder(NString::stringWithStdString(made.path.string()), storageNames(), nullptr, nullptr);
    NSmartPtr<NMutableArray> records = NMutableArray::array();
    for (int g = 0; g < kGroups; ++g) {
        NSmartPtr<NString> uid = NString::stringWithStdString("group-" + std::to_string(g));
        records->addObject(ZVNetScannerStored::create(uid, uid, nullptr)->settingsDictionary());
    }
    storage->saveCategories(records);
    text = made.path.string();
    return text;
}

struct Started {
    NSmartPtr<ZVServerList> list;
    NSmartPtr<ZVServerListView> view;
    ~Started()
    {
        view = nullptr;
        if (list != nullptr)
            list->stop();
    }
};

void startList(Started& started)
{
    started.list = nMake<ZVServerList>();
    started.list->init(
        NString::stringWithStdString(root()), storageNames(), nullptr, nullptr, nullptr, nullptr, nullptr);
    // The built-in gateway is the product's: a loopback port nobody serves.
    started.list->setCloudServerURL(NSTR("http://127.0.0.1:9/"));
    started.list->start();
    started.view = nMake<ZVServerListView>(started.list);
}

void Start(benchmark::State& state)
{
    root();
    for (auto _ : state) {
        Started started;
        startList(started);
        if (started.list->storedServers()->count() != uint64_t(kComputers)
            || started.list->storedScanners()->count() != uint64_t(kGroups + 1))
            state.SkipWithError("not every computer or group loaded");
        benchmark::DoNotOptimize(started.view.get());
    }
    state.SetItemsProcessed(state.iterations() * kComputers);
}

// The same files, listed, read and parsed as property lists, nothing more.
void BareParse(benchmark::State& state)
{
    const std::string& path = root();
    NSmartPtr<NFileManager> manager = NFileManager::defaultManager();
    for (auto _ : state) {
        uint64_t parsed = 0;
        for (const char* folder : { "servers", "deviceSettings" }) {
            NSmartPtr<NString> folderPath = NString::stringWithStdString(path + "/" + folder);
            NSmartPtr<NMutableArray> files = manager->contentsOfDirectoryAtPath(folderPath, nullptr);
            for (uint64_t i = 0; i < files->count(); ++i) {
                NSmartPtr<NString> file
                    = folderPath->stringByAppendingPathComponent(queryInterfaceAs<NString>(files->rawObjectAtIndex(i)));
                parsed += NPropertyList::read(manager->contentsAtPath(file)) != nullptr;
            }
        }
        benchmark::DoNotOptimize(parsed);
    }
    state.SetItemsProcessed(state.iterations() * kComputers);
}

// One keystroke of the search field: every view filtered again and sorted.
void FilterKeystroke(benchmark::State& state)
{
    Started started;
    startList(started);
    bool longer = false;
    for (auto _ : state) {
        started.view->setFilter(longer ? NSTR("computer 1") : NSTR("computer "));
        longer = !longer;
    }
    state.SetItemsProcessed(state.iterations() * kComputers);
}

// A change of sort key or direction: every view sorted again in place. The key's values are read
// before (FirstSort measures that read).
void SortChange(benchmark::State& state)
{
    Started started;
    startList(started);
    const uint32_t key = uint32_t(state.range(0));
    started.view->setSorting(key, true);
    bool descending = true;
    for (auto _ : state) {
        descending = !descending;
        started.view->setSorting(key, descending);
    }
    state.SetItemsProcessed(state.iterations() * kComputers);
}

// The first sort by a key after start: the key's values are read from every computer (user names
// come from the keychain).
void FirstSort(benchmark::State& state)
{
    const uint32_t key = uint32_t(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        {
            Started started;
            startList(started);
            state.ResumeTiming();
            started.view->setSorting(key, true);
            state.PauseTiming();
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kComputers);
}

BENCHMARK(Start)->Unit(benchmark::kMillisecond);
BENCHMARK(BareParse)->Unit(benchmark::kMillisecond);
BENCHMARK(FilterKeystroke)->Unit(benchmark::kMillisecond);
BENCHMARK(SortChange)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);
BENCHMARK(FirstSort)->DenseRange(0, 5)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
