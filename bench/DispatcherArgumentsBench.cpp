// A 1000-word command line, half ".rdp" files and half connection URLs, through the application
// controller's argument processing (file test, import with the stored computer reused, URL settings,
// a record and an init dialog per computer) beside the bare importer and the URL settings generator on
// the same words. The computers are stored by a first run outside the timing, as on any later start;
// no protocol connection is registered, so every session ends at once without touching the network.
// The goal: the controller within 1.5 times the bare work.
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NData.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/platform/NAppSettings.h"
#include "CvShared/text/NURL.h"
#include "CvShared/threads/NMainThreadLoop.h"
#include "app/dispatcher/ZVDispatcher.h"
#include "app/preferences/ZVAppSettingsController.h"
#include "keychain/NKeychainMemory.h"
#include "serverlist/list/ZVServerList.h"
#include "settings/ZVSettingsFromURL.h"
#include "settings/protocols/RDPFileImport.h"

namespace {

constexpr int kWords = 1000;

struct Inputs {
    std::string folder;
    NSmartPtr<NMutableArray> words = NMutableArray::array();
};

Inputs& inputs()
{
    static Inputs made = [] {
        Inputs out;
        char scratch[] = "/tmp/zv-arguments-bench-XXXXXX";
        if (::mkdtemp(scratch) == nullptr)
            std::abort();
        out.folder = scratch;
        // Kept apart from `out`, which is gone by the time the handler runs.
        static const std::string* kept = new std::string(scratch);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(*kept, ignored);
        });
        for (int i = 0; i < kWords; ++i) {
            if (i % 2 == 0) {
                const std::string path = out.folder + "/Desk " + std::to_string(i) + ".rdp";
                std::ofstream(path) << "full address:s:desk-" << i << ".example.test:3389\r\nusername:s:ann\r\n"
                                    << "desktopwidth:i:1280\r\ndesktopheight:i:800\r\n";
                out.words->addObject(NString::stringWithStdString(path));
            } else {
                out.words->addObject(NString::stringWithStdString(
                    "vnc://host-" + std::to_string(i) + ".example.test:5901?fullscreen=yes"));
            }
        }
        return out;
    }();
    return made;
}

NSmartPtr<ZVDispatcher> dispatcher()
{
    static NSmartPtr<ZVDispatcher> made = [] {
        NClassFactory::shared()->setSingleton(kNClassFactoryById, NKeychain::kClassName, nMake<NKeychainMemory>());
        ZVAppSettingsController::registerDefaults();
        NAppSettings::shared()->setObjectForKey(NSTR("http://127.0.0.1:9/"), NSTR("gsURL"));
        ZVDispatcher::setDataFolder(NString::stringWithStdString(inputs().folder + "/data"));
        NSmartPtr<ZVDispatcher> controller = ZVDispatcher::instance();
        controller->setScannersEnabled(false);
        controller->init(0, nullptr);
        controller->start();
        return controller;
    }();
    return made;
}

void dropAll(ZVDispatcher* controller)
{
    NMainThreadLoop::mainRunLoop()->runForInterval(0.001);
    while (controller->connections()->count() > 0)
        controller->dropConnection(controller->connections()->objectAtIndex(0).as<ZVConnection>(), nullptr);
    NMainThreadLoop::mainRunLoop()->runForInterval(0.001);
}

void Dispatcher(benchmark::State& state)
{
    NSmartPtr<ZVDispatcher> controller = dispatcher();
    NSmartPtr<NMutableArray> words = inputs().words;
    // The first run stores the imported computers; later ones reuse them.
    (void)controller->processArguments(words);
    dropAll(controller);
    for (auto _ : state) {
        benchmark::DoNotOptimize(controller->processArguments(words));
        state.PauseTiming();
        dropAll(controller);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kWords);
}

void BareImporters(benchmark::State& state)
{
    NSmartPtr<NMutableArray> words = inputs().words;
    NSmartPtr<NKeychain> keychain = nMake<NKeychainMemory>();
    for (auto _ : state) {
        for (uint64_t i = 0; i < words->count(); ++i) {
            NSmartPtr<NString> word = words->objectAtIndex(i).as<NString>();
            NSmartPtr<RFBServerSettings> settings;
            if (i % 2 == 0) {
                NSmartPtr<NData> data = NData::dataWithContentsOfFile(word);
                benchmark::DoNotOptimize(RDPFileImport::importData(
                    word->lastPathComponent()->stringByDeletingPathExtension(), data, settings, keychain));
            } else {
                NSmartPtr<NError> error;
                uint32_t flags = 0;
                settings = ZVSettingsFromURL::settingsFromURL(NURL::URLWithString(word), error, flags, keychain);
            }
            benchmark::DoNotOptimize(settings.get());
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kWords);
}

BENCHMARK(Dispatcher)->Unit(benchmark::kMillisecond);
BENCHMARK(BareImporters)->Unit(benchmark::kMillisecond);

} // namespace
