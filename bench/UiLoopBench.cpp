// The main run loop carried by Qt's event loop against the same loop running by itself: the latency of work
// posted from another thread to the main thread, and the wake-ups of an idle main thread.
#include <QApplication>
#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <memory>
#include <sys/resource.h>
#include <thread>

#include "CvShared/threads/NMainThread.h"
#include "CvShared/threads/NMainThreadLoop.h"
#include "CvShared/threads/NSync.h"
#include "ui-platform/CvMainLoopQt.h"

namespace {

constexpr int kPostsPerIteration = 2000;

QApplication* application()
{
    static std::unique_ptr<QApplication> shared = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "UiLoopBench";
        static char* argv[] = { name, nullptr };
        auto made = std::make_unique<QApplication>(argc, argv);
        CvMainLoopQt::attach();
        return made;
    }();
    return shared.get();
}

// A thread posts to the main thread one at a time and waits for each to run; the main thread runs its loop
// (Qt's, or the run loop by itself) until the thread is done. Returns the mean latency in seconds.
double meanPerformLatency(bool underQt)
{
    std::atomic<bool> ran { false };
    std::atomic<double> ranAt { 0 };
    bool finished = false;
    double total = 0;
    std::thread poster([&] {
        for (int i = 0; i < kPostsPerIteration; ++i) {
            ran.store(false, std::memory_order_release);
            const double posted = NMonotonicSeconds();
            NSelector::performOnMainThread(NSelector::withFunction([&] {
                ranAt.store(NMonotonicSeconds(), std::memory_order_release);
                ran.store(true, std::memory_order_release);
                ran.notify_one();
            }),
                false);
            ran.wait(false, std::memory_order_acquire);
            total += ranAt.load(std::memory_order_acquire) - posted;
        }
        NSelector::performOnMainThread(NSelector::withFunction([&finished, underQt] {
            finished = true;
            if (underQt)
                QCoreApplication::exit(0);
        }),
            false);
    });
    if (underQt) {
        QApplication::exec();
    } else {
        // The loop runs in slices: it returns at once when nothing of its own is registered.
        while (!finished)
            NMainThreadLoop::mainRunLoop()->runForInterval(0.5);
    }
    poster.join();
    return total / kPostsPerIteration;
}

void BM_PerformOnMainThreadFromAnotherThread(benchmark::State& state)
{
    const bool underQt = state.range(0) == 1;
    if (underQt)
        application();
    double latency = 0;
    for (auto _ : state)
        latency += meanPerformLatency(underQt);
    state.SetLabel(underQt ? "under Qt" : "run loop alone (reference)");
    state.counters["latency_us"] = benchmark::Counter(latency * 1e6 / double(state.iterations()));
}
BENCHMARK(BM_PerformOnMainThreadFromAnotherThread)->Arg(0)->Arg(1)->Iterations(5)->UseRealTime();

long contextSwitchesOfThisThread()
{
    rusage usage {};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw + usage.ru_nivcsw;
}

// One idle second of the main thread per iteration; the delayed perform that ends it is the one wake-up
// expected.
void BM_IdleMainThreadWakeUpsPerSecond(benchmark::State& state)
{
    const bool underQt = state.range(0) == 1;
    if (underQt)
        application();
    long switches = 0;
    double seconds = 0;
    for (auto _ : state) {
        const long before = contextSwitchesOfThisThread();
        const double start = NMonotonicSeconds();
        if (underQt) {
            NSelector::performAfterDelay(NSelector::withFunction([] { QCoreApplication::exit(0); }), 1.0);
            QApplication::exec();
        } else {
            NMainThreadLoop::mainRunLoop()->runForInterval(1.0);
        }
        seconds += NMonotonicSeconds() - start;
        switches += contextSwitchesOfThisThread() - before;
    }
    state.SetLabel(underQt ? "under Qt" : "run loop alone (reference)");
    state.counters["wakeups_per_s"] = benchmark::Counter(double(switches) / seconds);
}
BENCHMARK(BM_IdleMainThreadWakeUpsPerSecond)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
