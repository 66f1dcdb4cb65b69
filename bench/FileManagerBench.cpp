// The file manager controller beside its reference in the same run: a listing of 100,000 entries applied as
// rows and sorted by name, against Python listing and sorting the same folder case-insensitively (goal: within
// 2x; each side's best of three runs); the same folder through the local file manager from the disk (local_disk_s);
// then an icon arriving for one row, which must redraw that row only. Counters: controller_s, reference_s, ratio,
// local_disk_s, rows, row_redraws, table_redraws.
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "CvShared/core/NDate.h"
#include "CvShared/core/NNumber.h"
#include "bench/FXBenchSupport.h"
#include "settings/RFBServerSettings.h"
#include "tests/features/FXControllerSupport.h"

namespace {

constexpr int kRuns = 3;

using Clock = std::chrono::steady_clock;

// Seconds Python spends listing and sorting, timed inside the interpreter so that its start-up is left out.
double pythonSeconds(const std::string& folder)
{
    const std::string command = "/usr/bin/python3 -c 'import os, sys, time; t = time.perf_counter(); "
                                "sorted(os.listdir(sys.argv[1]), key=str.casefold); print(time.perf_counter() - t)' '"
        + folder + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    double seconds = 0;
    if (pipe == nullptr || std::fscanf(pipe, "%lf", &seconds) != 1)
        seconds = 0;
    if (pipe)
        ::pclose(pipe);
    return seconds;
}

struct Counts {
    int rowRedraws = 0;
    int tableRedraws = 0;
};

void BM_ListingAppliedAndSortedAgainstPython(benchmark::State& state)
{
    const std::filesystem::path& top = benchFolder();
    ::setenv("XDG_RUNTIME_DIR", top.c_str(), 1);
    for (auto _ : state) {
        auto remote = nMake<ListingClient>(entriesOf(top / "many").get());
        auto settings = nMake<RFBServerSettings>();
        settings->setServerUid(NSTR("bench"));
        auto volume = NMutableDictionary::dictionary();
        volume->setObject(NString::stringWithStdString(top.string()).get(), NSTR("path"));
        volume->setObject(NNumber::trueNumber().get(), NSTR("isReadCapable"));
        auto volumes = NArray::arrayWithObject(volume.get());
        Counts counts;
        auto controller = nMake<ZVFXController>(nullptr, remote.get(), settings.get(), [&](ZVFXController* c) {
            return std::make_unique<fxscript::RecordingCompanion>(c, volumes.get(), [&counts](const std::string& line) {
                if (line.rfind("item remote ", 0) == 0)
                    ++counts.rowRedraws;
                if (line.rfind("items remote ", 0) == 0)
                    ++counts.tableRedraws;
            });
        });
        serveUntil([&] { return controller->remoteIdle(); });
        // The listing applied and sorted by name: the entries come from memory, the rows are the controller's.
        // Each side's best of a few runs, so that a busy machine disturbs the ratio less.
        double seconds = 1e9;
        double reference = 1e9;
        for (int run = 0; run < kRuns; ++run) {
            const auto start = Clock::now();
            if (run == 0)
                controller->remoteDown(0);
            else
                controller->remoteReload();
            serveUntil([&] { return controller->remoteIdle(); }, 600);
            seconds = std::min(seconds, std::chrono::duration<double>(Clock::now() - start).count());
            reference = std::min(reference, pythonSeconds((top / "many").string()));
        }

        // The same folder through the local file manager, for the whole path from the disk.
        controller->localDown(0);
        serveUntil([&] { return controller->localInFolder() && controller->localIdle(); });
        const auto start = Clock::now();
        controller->localDown(0);
        serveUntil([&] { return controller->localIdle(); }, 600);
        const double local = std::chrono::duration<double>(Clock::now() - start).count();

        counts = {};
        controller->requestIcon(kEntries / 2, false);
        serveUntil([&] { return controller->tasks()->count() == 0; });
        state.counters["controller_s"] = seconds;
        state.counters["reference_s"] = reference;
        state.counters["ratio"] = reference > 0 ? seconds / reference : 0;
        state.counters["local_disk_s"] = local;
        state.counters["rows"] = static_cast<double>(controller->remoteItems()->count());
        state.counters["row_redraws"] = counts.rowRedraws;
        state.counters["table_redraws"] = counts.tableRedraws;
        controller->cleanup();
    }
    std::error_code ignored;
    std::filesystem::remove_all(top, ignored);
}

BENCHMARK(BM_ListingAppliedAndSortedAgainstPython)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
