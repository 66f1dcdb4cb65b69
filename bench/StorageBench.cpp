// Loading the server storage: loadItems of 1,000 and 10,000 generated computers (VNC, RDP and own
// protocol, five groups, a shared and a device half each) against reading and parsing the same
// files as bare binary property lists, with cat of the files as the I/O floor.
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "CvShared/io/NFileManager.h"
#include "CvShared/text/NPropertyList.h"
#include "CvShared/text/NString.h"
#include "keychain/NKeychainMemory.h"
#include "serverlist/storage/ZVServerStorage.h"
#include "settings/RFBServerSettings.h"

namespace {

namespace fs = std::filesystem;

// The stream is a temporary, so it is flushed and closed at the end of the statement and the file
// is complete when the function returns.
void writeFile(const fs::path& path, const NData* data)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data->bytes()), static_cast<std::streamsize>(data->length()));
}

// Maps a computer count to its generated folder. The object is static in rootFor, so its
// destructor runs at program exit.
struct Roots {
    std::map<int64_t, std::string> paths;
    ~Roots()
    {
        for (const auto& entry : paths) {
            std::error_code ignored;
            // The stored path ends in "/root", so its parent, the directory made by mkdtemp, is
            // removed with everything below it. The error_code overload reports failures without
            // throwing, which a destructor must not do.
            fs::remove_all(fs::path(entry.second).parent_path(), ignored);
        }
    }
};

// A root with `count` computers, made once per count and removed at exit.
const std::string& rootFor(int64_t count)
{
    static Roots roots;
    auto found = roots.paths.find(count);
    if (found != roots.paths.end())
        return found->second;
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/zv-storage-bench-XXXXXX";
    const fs::path root = fs::path(::mkdtemp(pattern)) / "root";
    fs::create_directories(root / "servers");
    fs::create_directories(root / "deviceSettings");
    NString* const types[] = { NSTR("connectionTypeVNC"), NSTR("connectionTypeRDP"), NSTR("connectionTypeZVP") };
    // Computers differ by index so that types and groups are mixed. Number 7, for example, gets
    // types[1], which is RDP, then group-2 and a visible local cursor.
    for (int64_t i = 0; i < count; ++i) {
        NSmartPtr<RFBServerSettings> settings = RFBServerSettings::createForConnectionType(types[i % 3],
            NString::stringWithStdString("Computer " + std::to_string(i)),
            NString::stringWithStdString("host-" + std::to_string(i) + ".example"), nullptr);
        // The uid has to exist before the file name is built from it below.
        settings->generateServerUid();
        settings->setCategories(
            NArray::arrayWithObject(NString::stringWithStdString("group-" + std::to_string(i % 5))));
        settings->setNotes(NSTR("notes of a computer"));
        settings->setHideLocalCursor(i % 2 == 0);
        // Both halves get the same file name in their two folders, so the uid in the name ties
        // them together.
        const std::string name = settings->serverUid()->stdString() + ".zvserver";
        writeFile(root / "servers" / name, settings->sharedValuesData());
        writeFile(root / "deviceSettings" / name, settings->localValuesData());
    }
    // References to std::map values stay valid when other counts are inserted, so callers may hold
    // the returned reference.
    return roots.paths[count] = root.string();
}

void LoadItems(benchmark::State& state)
{
    // The files are made here, before the timed loop. The first benchmark to ask for a count
    // creates them and later ones with that count reuse them.
    const std::string& root = rootFor(state.range(0));
    NSmartPtr<NKeychainMemory> keychain = nMake<NKeychainMemory>();
    ZVServerStorageNames names;
    names.items = NSTR("servers");
    names.thumbnails = NSTR("screenshots");
    names.legacyKeys = NSTR("sshKeys");
    names.device = NSTR("deviceSettings");
    for (auto _ : state) {
        // A new storage per iteration, so that nothing kept in an earlier one shortens the load.
        // Its destruction at the end of the loop body is part of the measured time.
        auto storage = nMake<ZVServerStorage>();
        storage->initWithFolder(NString::stringWithStdString(root), names, keychain, nullptr);
        storage->connectFileStorage(0, false);
        NSmartPtr<NMutableArray> servers = NMutableArray::array();
        NSmartPtr<NMutableSet> touched;
        storage->loadItems(servers, touched);
        // A load that skipped computers would look faster than it is, so the count is compared
        // with the number generated.
        if (servers->count() != static_cast<uint64_t>(state.range(0)))
            state.SkipWithError("not every computer loaded");
        benchmark::DoNotOptimize(servers.get());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The same files, listed, read and parsed as property lists, nothing more.
void BareParse(benchmark::State& state)
{
    const std::string& root = rootFor(state.range(0));
    NSmartPtr<NFileManager> manager = NFileManager::defaultManager();
    for (auto _ : state) {
        uint64_t parsed = 0;
        for (const char* folder : { "servers", "deviceSettings" }) {
            NSmartPtr<NString> path = NString::stringWithStdString(root + "/" + folder);
            NSmartPtr<NMutableArray> files = manager->contentsOfDirectoryAtPath(path, nullptr);
            for (uint64_t i = 0; i < files->count(); ++i) {
                NSmartPtr<NString> file
                    = path->stringByAppendingPathComponent(queryInterfaceAs<NString>(files->rawObjectAtIndex(i)));
                // This root is the parsed property list and hides the outer root, the folder path,
                // which was already used to build path.
                NSmartPtr<NObject> root = NPropertyList::read(manager->contentsAtPath(file));
                // Adds 1 for a file that parsed, so 1000 computers give 2000 when both halves of
                // every one are readable.
                parsed += root != nullptr;
            }
        }
        benchmark::DoNotOptimize(parsed);
    }
    // Counted per computer and not per file, although two files are read for each, so that the
    // rate compares directly with LoadItems.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// cat of every file: what reading them costs at least.
void CatFiles(benchmark::State& state)
{
    const std::string& root = rootFor(state.range(0));
    // The "+" form passes many files to one cat, so there is no process per file. The time still
    // includes starting the shell, find and cat.
    const std::string command = "find '" + root + "' -type f -exec cat {} + > /dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("cat failed");
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The argument is the number of computers and arrives as state.range(0).
BENCHMARK(LoadItems)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BareParse)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(CatFiles)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace
