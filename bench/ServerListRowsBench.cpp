// The server list's rows: rebuilding 100, 1000 and 5000 rows whose computers have 30 KB thumbnails on disk (read
// through the thumbnail cache, as the list does) against the same rows without thumbnails, the rows' own cost.
// After the first build the cache looks at the folder once per rebuild, the files only when it changed.
#include <benchmark/benchmark.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <unistd.h>

#include "app/serverlistui/ZVServerListRows.h"
#include "app/serverlistui/ZVThumbnailCache.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kThumbnailBytes = 30 * 1024;

struct Thumbnails {
    fs::path folder;
    ~Thumbnails()
    {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

// 5000 files of 30 KB, made once and removed at exit.
const fs::path& thumbnailFolder()
{
    static Thumbnails made;
    if (!made.folder.empty())
        return made.folder;
    char pattern[] = "/tmp/zv-rows-bench-XXXXXX";
    made.folder = fs::path(::mkdtemp(pattern));
    std::string bytes(kThumbnailBytes, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 131 % 251);
    for (int i = 0; i < 5000; ++i)
        std::ofstream(made.folder / ("thumb_S" + std::to_string(i) + ".png"), std::ios::binary) << bytes;
    // Thumbnails of an earlier session: the folder last changed a minute ago.
    fs::last_write_time(made.folder, fs::last_write_time(made.folder) - std::chrono::minutes(1));
    return made.folder;
}

std::vector<ZVServerRowSource> sources(int64_t count)
{
    std::vector<ZVServerRowSource> out;
    for (int64_t i = 0; i < count; ++i) {
        ZVServerRowSource source;
        source.serverUid = "S" + std::to_string(i);
        source.name = "Computer " + std::to_string(i);
        source.address = "10.0." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256);
        source.os = "macos";
        source.osReadable = "macOS";
        source.protocols = { "VNC", "SSH" };
        source.username = "user";
        out.push_back(std::move(source));
    }
    return out;
}

// As the list looks its thumbnails up: one pass per rebuild over the folder, each file by the computer's uid.
ZVServerRowLookups lookups(ZVThumbnailCache* cache)
{
    ZVServerRowLookups found;
    found.isStored = [](const std::string&) { return true; };
    found.storedUsername = [](const std::string&) -> std::optional<std::string> { return std::string("user"); };
    const std::string folder = thumbnailFolder().string();
    if (cache != nullptr)
        cache->beginPass(folder);
    found.thumbnail = [cache, folder](const std::string& uid) -> std::shared_ptr<const std::string> {
        if (cache == nullptr)
            return nullptr;
        return cache->readKeyed(uid, [&] { return folder + "/thumb_" + uid + ".png"; });
    };
    return found;
}

void RebuildWithThumbnails(benchmark::State& state)
{
    const std::vector<ZVServerRowSource> rows = sources(state.range(0));
    ZVThumbnailCache cache;
    // The first build reads every file; the measured ones are the rebuilds after it.
    std::vector<ZVServerCellData> shown = ZVRebuildServerRows({}, rows, {}, lookups(&cache));
    for (auto _ : state) {
        shown = ZVRebuildServerRows(shown, rows, {}, lookups(&cache));
        benchmark::DoNotOptimize(shown.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void RebuildWithoutThumbnails(benchmark::State& state)
{
    const std::vector<ZVServerRowSource> rows = sources(state.range(0));
    std::vector<ZVServerCellData> shown = ZVRebuildServerRows({}, rows, {}, lookups(nullptr));
    for (auto _ : state) {
        shown = ZVRebuildServerRows(shown, rows, {}, lookups(nullptr));
        benchmark::DoNotOptimize(shown.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(RebuildWithThumbnails)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(RebuildWithoutThumbnails)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);

} // namespace
